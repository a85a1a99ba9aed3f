/*
 * Keeps the engine's objects under numeric handles. insert stores a shared pointer and issues the
 * handle, find lends out a further reference, and erase gives the entry up only when no such
 * reference is left. Every access to the map is made under its mutex, which also guards the handle
 * counter. The GenericReaderWriter operations here are refusals that throw
 * DODI_ERROR_UNSUPPORTED_OPERATION.
 */
#include "object.h"

#include <iostream>

namespace VFAMCORE {

object::~object() = default;

int64_t GenericReaderWriter::GetClipId() const
{
    SDK_THROW(DODI_ERROR_UNSUPPORTED_OPERATION, "GetClipId");
}

uint64_t GenericReaderWriter::GetFileSize()
{
    SDK_THROW(DODI_ERROR_UNSUPPORTED_OPERATION, "GetFileSize");
}

DODI_BOOL GenericReaderWriter::Read(void*, uint32_t, uint32_t*)
{
    SDK_THROW(DODI_ERROR_UNSUPPORTED_OPERATION, "Read");
}

int64_t GenericReaderWriter::Seek(int64_t, int64_t*, _DODI_WHENCE)
{
    SDK_THROW(DODI_ERROR_UNSUPPORTED_OPERATION, "Seek");
}

DODI_BOOL GenericReaderWriter::Write(const void*, uint32_t, uint32_t*)
{
    SDK_THROW(DODI_ERROR_UNSUPPORTED_OPERATION, "Write");
}

object_map::~object_map()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries still here were never erased or cleared; they are reported and then released.
    if (!m_map.empty()) {
        size_t n = m_map.size();
        std::cerr << "Warning: " << n << " object" << (n > 1 ? "s were" : " was") << " not explicitly released"
                  << std::endl;
    }
    m_map.clear();
}

long object_map::insert(std::shared_ptr<object> obj)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SDK_CHECK_SHARED(obj, "obj");
    // -1 marks an object without a handle. Removal does not reset it, so an object can be inserted
    // only once.
    if (obj->m_handle != -1)
        SDK_THROW(DODI_ERROR_INTERNAL, "cannot insert an object that already has a handle");
    std::lock_guard<std::mutex> objectLock(obj->m_mutex);
    // The counter only goes up, so a handle is not given out again after its object is erased.
    obj->m_handle = m_nextHandle++;
    m_map[obj->m_handle] = obj;
    return obj->m_handle;
}

std::shared_ptr<object> object_map::find(long handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(handle);
    if (it == m_map.end())
        SDK_THROW(DODI_ERROR_INVALID_HANDLE, "handle not found");
    if (!it->second)
        SDK_THROW(DODI_ERROR_INVALID_HANDLE, "handle specifies invalid object");
    // The returned copy raises the use count, which blocks erase until the caller drops it.
    return it->second;
}

void object_map::erase(long handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(handle);
    if (it == m_map.end())
        SDK_THROW(DODI_ERROR_INVALID_HANDLE, "handle not found");
    // A count of 1 means the map is the sole owner. find needs the same mutex, so it cannot hand
    // out a new reference between this test and the erase.
    if (it->second && it->second.use_count() != 1)
        SDK_THROW(DODI_ERROR_OPERATION_IN_PROGRESS, "handle in use");
    m_map.erase(it);
}

void object_map::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map.clear();
}

void object_map::clean()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Like clear, this ignores the use count; objects still referenced elsewhere live on without a
    // handle. Destructors run here with the mutex held, so they must not call back into this map.
    while (!m_map.empty())
        m_map.erase(m_map.begin());
}

size_t object_map::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.size();
}

bool object_map::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.empty();
}

} // namespace VFAMCORE
