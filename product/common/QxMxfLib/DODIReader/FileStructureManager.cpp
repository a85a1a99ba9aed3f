/*
 * Turns clip names into open readers and keeps the rendered partitions those readers share. A name
 * is looked up in the catalogue, refused if unknown or unsupported, and otherwise handed to a
 * ClipReader together with this volume. On its first read the reader comes back through
 * partitions(), which has its own mutex, so rendering does not need the lock held while files are
 * opened or closed. Seek only moves the position that the next Read starts from.
 */
#include "FileStructureManager.h"

#include "MXFByteRangeCaches.h"
#include "MXFHeaderFooterRenderer.h"
#include "xercesc_x/xstring.h"

namespace VFAMCORE {

namespace {
std::wstring quoted(const std::wstring& name)
{
    return L"\"" + name + L"\"";
}
} // namespace

FileStructureManager::FileStructureManager(const std::wstring& rootPath, const _SystemProf_Param& param)
    : m_rootPath(rootPath), m_param(param)
{
}

std::shared_ptr<FileStructureManager> FileStructureManager::create(const std::wstring& rootPath,
                                                                   const _SystemProf_Param& param)
{
    SDK_CHECK_LENGTH(rootPath, "rootPath_");
    std::shared_ptr<FileStructureManager> manager = adopt(new FileStructureManager(rootPath, param));
    // An exception while the catalogue is loaded leaves create without handing out a manager.
    manager->m_provider = HeaderInfoProvider::create(rootPath, param);
    return manager;
}

// Takes no lock itself: createFile and GetFileSize already hold the manager's mutex, and a
// std::mutex cannot be locked twice by one thread.
std::shared_ptr<HEADER_INFO> FileStructureManager::supportedHeaderInfo(const std::wstring& name) const
{
    std::shared_ptr<HEADER_INFO> info = m_provider->getHeaderInfo(name);
    if (!info) {
        std::wstring text = L"file name " + quoted(name) + L" is not registed on FileEntries";
        DODI_LOG(LOG_ERROR, L"%ls", text.c_str());
        SDK_THROW(DODI_ERROR_NOT_FOUND, text);
    }
    // Records that failed the format check stay in the catalogue, so they give access denied here
    // rather than not found.
    if (!info->is_supported) {
        std::wstring text = L"file name " + quoted(name) + L"(" + info->raw_file_path + L") is not supported";
        DODI_LOG(LOG_ERROR, L"%ls", text.c_str());
        SDK_THROW(DODI_ERROR_ACCESS_DENIED, text);
    }
    return info;
}

std::shared_ptr<GenericReaderWriter> FileStructureManager::createFile(const std::wstring& name)
{
    std::lock_guard<std::mutex> lock(mutex());
    SDK_CHECK_LENGTH(name, "filename_");
    // The lookup is by exact path, so a pattern is reported as a bad parameter and not as a
    // missing file.
    if (name.find_first_of(L"*?") != std::wstring::npos) {
        std::wstring text = L"file name " + quoted(name) + L" includes wild card character";
        DODI_LOG(LOG_ERROR, L"%ls", text.c_str());
        SDK_THROW(DODI_ERROR_INVALID_PARAMETER, text);
    }
    std::shared_ptr<HEADER_INFO> info = supportedHeaderInfo(name);
    auto self = std::static_pointer_cast<FileStructureManager>(object::self());
    return ClipReader::create(self, m_rootPath, name, info, m_param);
}

void FileStructureManager::GetFileSize(const std::wstring& name, uint64_t* size)
{
    std::lock_guard<std::mutex> lock(mutex());
    SDK_CHECK_LENGTH(name, "filename_");
    SDK_CHECK_POINTER(size, "filesize");
    *size = supportedHeaderInfo(name)->file_size;
}

FileStructureManager::Partitions FileStructureManager::partitions(const std::shared_ptr<HEADER_INFO>& info)
{
    SDK_CHECK_SHARED(info, "HeaderInfo_");
    // Held through the rendering too, so two readers of one clip cannot both render it; readers of
    // other clips wait meanwhile.
    std::lock_guard<std::mutex> lock(m_partitionsMutex);
    for (auto it = m_partitions.begin(); it != m_partitions.end(); ++it) {
        if (it->first == info.get()) {
            // splice relinks the node without copying it and leaves the iterator valid, so
            // it->second can still be read below.
            m_partitions.splice(m_partitions.begin(), m_partitions, it);
            return it->second;
        }
    }
    // The list and the byte total change only after rendering has succeeded, so a throw here
    // leaves the cache as it was.
    auto renderer = MXFHeaderFooterRenderer::create(info, m_param);
    Partitions made;
    made.header = MXFHeaderCache::create(renderer, info);
    made.footer = MXFFooterCache::create(renderer, info);
    ++m_partitionRenders;
    m_partitions.emplace_front(info.get(), made);
    m_partitionBytes += made.header->bytes().size() + made.footer->bytes().size();
    // Drops the least recently asked clips, but not the last one left, so a clip larger than the
    // limit is still kept. With 40 MiB as the oldest, 20 MiB cached and 10 MiB new, 70 exceeds 64
    // and dropping the oldest leaves 30.
    while (m_partitionBytes > kMaxPartitionBytes && m_partitions.size() > 1) {
        const Partitions& old = m_partitions.back().second;
        m_partitionBytes -= old.header->bytes().size() + old.footer->bytes().size();
        // Must follow the subtraction, since old refers into this node. Readers that hold the
        // shared pointers keep the dropped partitions alive.
        m_partitions.pop_back();
    }
    return made;
}

uint64_t FileStructureManager::partitionRenders() const
{
    std::lock_guard<std::mutex> lock(m_partitionsMutex);
    return m_partitionRenders;
}

void FileStructureManager::CloseHandle(std::shared_ptr<GenericReaderWriter> reader)
{
    std::lock_guard<std::mutex> lock(mutex());
    SDK_CHECK_SHARED(reader, "obj_");
    // Runs under the manager's mutex, so opens and size queries on this volume wait until the
    // reader has closed.
    reader->Close();
}

// Members are initialised in declaration order, and m_fileSize is declared before m_headerInfo.
// The size is therefore read before headerInfo is moved from; reversing the declarations would
// read through an empty pointer.
ClipReader::ClipReader(std::shared_ptr<FileStructureManager> parent, const std::wstring& rootPath,
                       const std::wstring& fileName, std::shared_ptr<HEADER_INFO> headerInfo,
                       const _SystemProf_Param& param)
    : GenericReaderWriter(parent), m_rootPath(rootPath), m_fileName(fileName),
      m_fileSize(static_cast<int64_t>(headerInfo->file_size)), m_headerInfo(std::move(headerInfo)), m_param(param)
{
}

std::shared_ptr<ClipReader> ClipReader::create(std::shared_ptr<FileStructureManager> parent,
                                               const std::wstring& rootPath, const std::wstring& fileName,
                                               std::shared_ptr<HEADER_INFO> headerInfo, const _SystemProf_Param& param)
{
    SDK_CHECK_SHARED(parent, "parent_");
    SDK_CHECK_LENGTH(rootPath, "rootPath_");
    SDK_CHECK_LENGTH(fileName, "fileName_");
    SDK_CHECK_SHARED(headerInfo, "HeaderInfo_");
    return adopt(new ClipReader(parent, rootPath, fileName, headerInfo, param));
}

// Stores a position that is never negative but may lie past the end, where Read succeeds with 0
// bytes. In a file of 1000 bytes, -1200 from the end gives 0 and +50 gives 1050. An unknown whence
// leaves the position unchanged.
int64_t ClipReader::Seek(int64_t offset, int64_t* newPosition, _DODI_WHENCE whence)
{
    int64_t position = m_position;
    switch (whence) {
    case DODI_SEEK_SET: position = offset; break;
    case DODI_SEEK_CUR:
        // On overflow the builtin still stores the wrapped sum, so it is replaced by the limit in
        // the direction of the offset.
        if (__builtin_add_overflow(m_position, offset, &position))
            position = offset < 0 ? 0 : INT64_MAX;
        break;
    case DODI_SEEK_END:
        if (__builtin_add_overflow(m_fileSize, offset, &position))
            position = offset < 0 ? 0 : INT64_MAX;
        break;
    default: break;
    }
    m_position = position < 0 ? 0 : position;
    if (newPosition)
        *newPosition = m_position;
    return m_position;
}

} // namespace VFAMCORE
