/*
 * Keeps a map from handle number to HandleStruct and a hash table with one entry per open clip
 * path, which lists the handles that have it open. createHandle makes the HandleStruct that
 * addOpenFile lists; decrement takes it out again and reports when the entry is empty and can go
 * to delOpenFile. The lists hold plain pointers that deleteHandle does not touch, so a listed
 * handle has to leave its entry before it is freed. Nothing here takes a lock, so callers must
 * serialise their calls.
 */
#include "HandleControl.h"

#include <algorithm>

#include "DODILogger.h"

namespace {
const wchar_t* const kLogFile = L"OpenFileControl";
const unsigned kBuckets = 512;
} // namespace

HandleControl::~HandleControl()
{
    for (auto& entry : m_handles)
        delete entry.second;
}

std::pair<long, HandleStruct*> HandleControl::createHandle()
{
    long handle = m_next++;
    HandleStruct* h = new HandleStruct;
    m_handles[handle] = h;
    return {handle, h};
}

HandleStruct* HandleControl::getHandle(long handle) const
{
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : it->second;
}

void HandleControl::deleteHandle(long handle)
{
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return;
    delete it->second;
    m_handles.erase(it);
}

// A handle that is not listed is only logged, and a type other than read or write removes nothing;
// the result still tells whether both lists are empty.
bool OpenFileControl::OpenFileStruct::decrement(OpenType type, HandleStruct* handle)
{
    std::vector<HandleStruct*>* list = type == OPEN_READ ? &readHandles : type == OPEN_WRITE ? &writeHandles : nullptr;
    if (list) {
        auto it = std::find(list->begin(), list->end(), handle);
        if (it != list->end())
            list->erase(it);
        else
            DODILogger::WriteLog(1, DODILogger::LOG_DEBUG, DODILogger::TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                                 type == OPEN_READ ? L"OpenFileStruct::decrement Read Handle not found\n"
                                                   : L"OpenFileStruct::decrement Write Handle not found\n");
    }
    return readHandles.empty() && writeHandles.empty();
}

size_t OpenFileControl::OpenFileStruct::getNum(OpenType type) const
{
    return type == OPEN_READ ? readHandles.size() : type == OPEN_WRITE ? writeHandles.size() : 0;
}

bool OpenFileControl::OpenFileStruct::check(OpenType type, unsigned long limit) const
{
    if (type != OPEN_READ && type != OPEN_WRITE)
        return false;
    return getNum(type) >= limit;
}

// True at the first read handle whose shareMode lacks bit 2 or bit 4. Handles with both bits, such
// as shareMode 6, are appended to denied, which therefore may hold some entries even when the
// result is true.
bool OpenFileControl::OpenFileStruct::checkSharedRead(std::vector<HandleStruct*>& denied) const
{
    for (HandleStruct* h : readHandles) {
        if ((h->shareMode & 2) && (h->shareMode & 4))
            denied.push_back(h);
        else
            return true;
    }
    return false;
}

// The trailing () sets each bucket to null, which findList needs to end its walk. The mask works
// only for a power of two: 512 buckets give 511, so each bucket can be reached.
OpenFileControl::HashTabel::HashTabel(HashFunction hash, unsigned buckets)
    : m_hash(hash), m_buckets(new OpenFileStruct*[buckets]()), m_mask(buckets - 1), m_count(buckets)
{
}

OpenFileControl::HashTabel::~HashTabel()
{
    for (unsigned i = 0; i < m_count; ++i) {
        OpenFileStruct* e = m_buckets[i];
        while (e) {
            OpenFileStruct* next = e->next;
            delete e;
            e = next;
        }
    }
    delete[] m_buckets;
}

// On a hit, slot is the link that points to the entry; on a miss, it is the null link at the end
// of the chain, where set hangs the new entry. The bucket comes from the upper-case ID but
// equality from the path as given, so "/Clip/a.mxf" and "/clip/A.MXF" share a bucket and are two
// entries.
bool OpenFileControl::HashTabel::findList(const FileNameManage& name, OpenFileStruct**& slot) const
{
    slot = &m_buckets[m_hash(name) & m_mask];
    while (*slot) {
        if (**slot == name)
            return true;
        slot = &(*slot)->next;
    }
    return false;
}

OpenFileControl::OpenFileStruct* OpenFileControl::HashTabel::set(const std::shared_ptr<FileNameManage>& name)
{
    OpenFileStruct** slot = nullptr;
    if (findList(*name, slot))
        return *slot;
    OpenFileStruct* entry = new OpenFileStruct;
    entry->name = name;
    entry->backLink = slot;
    *slot = entry;
    return entry;
}

OpenFileControl::OpenFileStruct* OpenFileControl::HashTabel::find(const FileNameManage& name) const
{
    OpenFileStruct** slot = nullptr;
    return findList(name, slot) ? *slot : nullptr;
}

// Sums the handles of one type over the whole table and stops once the limit is reached. The
// comparison is made per entry, so an empty table gives false even for limit 0.
bool OpenFileControl::HashTabel::checkAll(OpenType type, unsigned long limit) const
{
    unsigned long sum = 0;
    for (unsigned i = 0; i < m_count; ++i)
        for (OpenFileStruct* e = m_buckets[i]; e; e = e->next) {
            sum += e->getNum(type);
            if (sum >= limit)
                return true;
        }
    return false;
}

bool OpenFileControl::HashTabel::checkSharedReadAll(std::vector<HandleStruct*>& denied) const
{
    for (unsigned i = 0; i < m_count; ++i)
        for (OpenFileStruct* e = m_buckets[i]; e; e = e->next)
            if (e->checkSharedRead(denied))
                return true;
    return false;
}

OpenFileControl::OpenFileControl() : m_clips(&OpenFileControl::hashArbitrary, kBuckets) {}

unsigned OpenFileControl::hashArbitrary(const FileNameManage& name)
{
    // Unsigned arithmetic wraps on long IDs without harm. "AB" gives 65 * 17 + 66 = 1171, which
    // the mask 511 turns into bucket 147.
    uint32_t h = 0;
    for (wchar_t c : name.m_strID)
        h = h * 17 + static_cast<uint32_t>(c);
    return h;
}

OpenFileControl::OpenFileStruct* OpenFileControl::addOpenFile(OpenType type, std::shared_ptr<FileNameManage> name,
                                                              HandleStruct* handle)
{
    if (!name || name->fileType() != FileNameManage::FILE_TYPE_CLIP)
        return nullptr;
    OpenFileStruct* entry = m_clips.set(name);
    if (type == OPEN_READ)
        entry->readHandles.push_back(handle);
    else if (type == OPEN_WRITE)
        entry->writeHandles.push_back(handle);
    return entry;
}

bool OpenFileControl::checkOpenFile(OpenType type, FileNameManage::FileType fileType, const FileNameManage* name,
                                    unsigned long limit) const
{
    if (fileType != FileNameManage::FILE_TYPE_CLIP)
        return false;
    if (name) {
        OpenFileStruct* entry = m_clips.find(*name);
        return entry && entry->check(type, limit);
    }
    return m_clips.checkAll(type, limit);
}

// Unlinks in constant time: backLink is the bucket or the previous entry's next, so both cases
// need the same store. The successor must take over backLink, or its own removal would write into
// freed memory. The handle lists are not checked here.
void OpenFileControl::delOpenFile(OpenFileStruct* entry)
{
    if (!entry || !entry->backLink)
        return;
    *entry->backLink = entry->next;
    if (entry->next)
        entry->next->backLink = entry->backLink;
    delete entry;
}

void OpenFileControl::getTable(FileNameManage::FileType fileType, HashTabel*& table)
{
    table = fileType == FileNameManage::FILE_TYPE_CLIP ? &m_clips : nullptr;
}
