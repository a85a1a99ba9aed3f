// Engine objects that a handle can name, open virtual files, and the process-wide handle table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "SDKException.h"

namespace VFAMCORE {

class FileStructureManager;

class object {
public:
    virtual ~object();
    virtual long handle() const { return m_handle; }
    virtual std::mutex& mutex() const { return m_mutex; }

    std::shared_ptr<object> self() const { return m_self.lock(); }

protected:
    object() = default;
    // Every object is made inside a shared pointer by a static create(); this ties the weak self.
    template <class T>
    static std::shared_ptr<T> adopt(T* raw)
    {
        std::shared_ptr<T> p(raw);
        p->m_self = p;
        return p;
    }

private:
    friend class object_map;
    std::weak_ptr<object> m_self;
    long m_handle = -1;
    mutable std::mutex m_mutex;
};

// Any int is a _DODI_WHENCE (the fixed type); Seek refuses the unknown ones.
enum _DODI_WHENCE : int { DODI_SEEK_SET = 0, DODI_SEEK_CUR = 1, DODI_SEEK_END = 2 };

class GenericReaderWriter : public object {
public:
    virtual void Close() {}
    virtual int64_t GetClipId() const;
    virtual uint64_t GetFileSize();
    virtual int GetFileType() { return 1; }
    virtual DODI_BOOL Read(void* buffer, uint32_t length, uint32_t* done);
    virtual int64_t Seek(int64_t offset, int64_t* newPosition, _DODI_WHENCE whence);
    virtual DODI_BOOL Write(const void* buffer, uint32_t length, uint32_t* done);
    virtual std::shared_ptr<FileStructureManager> getParent() const { return m_parent.lock(); }

protected:
    explicit GenericReaderWriter(std::weak_ptr<FileStructureManager> parent) : m_parent(std::move(parent)) {}

private:
    std::weak_ptr<FileStructureManager> m_parent;
};

class object_map {
public:
    object_map() = default;
    object_map(const object_map&) = delete;
    object_map& operator=(const object_map&) = delete;
    virtual ~object_map();

    virtual long insert(std::shared_ptr<object> obj);
    virtual std::shared_ptr<object> find(long handle) const;
    virtual void erase(long handle);
    virtual void clear();
    virtual void clean();
    virtual size_t size() const;
    virtual bool empty() const;

private:
    std::map<long, std::shared_ptr<object>> m_map;
    mutable std::mutex m_mutex;
    long m_nextHandle = 0;
};

// Dynamic cast of an engine object; a mismatch is an invalid handle.
template <class To, class From, size_t N>
std::shared_ptr<To> cast(const std::shared_ptr<From>& from, const char (&message)[N], const char* file,
                         unsigned long line)
{
    std::shared_ptr<To> to = std::dynamic_pointer_cast<To>(from);
    if (!to)
        throw SDKException(file, line, DODI_ERROR_INVALID_HANDLE, std::string(message));
    return to;
}

} // namespace VFAMCORE
