// The file handles of one volume (1, 2, 3, ... never given twice by one table) and the table of
// open clips with the open-clip limit.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DODITypes.h"
#include "FileNameManage.h"
#include "VFAMCOREAPI_LOG.h"

// Declared ahead because the two structs point at each other, and the nested OpenFileStruct cannot
// be declared outside its class.
struct HandleStruct;

class OpenFileControl {
public:
    enum OpenType { OPEN_READ = 0, OPEN_WRITE = 1 };

    // One open clip path with its handles, linked into a bucket's chain. The table owns the entry;
    // the handles in it belong to HandleControl.
    struct OpenFileStruct {
        VFAMCOREAPI_LOG::OpenTypeForLog openType = VFAMCOREAPI_LOG::OPEN_TYPE_NONE;
        std::shared_ptr<FileNameManage> name;
        std::vector<HandleStruct*> readHandles;
        std::vector<HandleStruct*> writeHandles;
        OpenFileStruct* next = nullptr;
        // Address of the pointer that leads to this entry. It stays valid because entries are
        // allocated one by one and the bucket array never grows.
        OpenFileStruct** backLink = nullptr;

        // Removes the handle; true when no read and no write handle is left.
        bool decrement(OpenType type, HandleStruct* handle);
        size_t getNum(OpenType type) const;
        // True when the count has reached the limit, not only when it exceeds it: with limit 2,
        // two handles already give true.
        bool check(OpenType type, unsigned long limit) const;
        bool checkSharedRead(std::vector<HandleStruct*>& denied) const;
        bool operator==(const FileNameManage& other) const { return name->m_strOrgName == other.m_strOrgName; }
    };

    class HashTabel {
    public:
        typedef unsigned (*HashFunction)(const FileNameManage&);
        HashTabel(HashFunction hash, unsigned buckets);
        ~HashTabel();
        HashTabel(const HashTabel&) = delete;
        HashTabel& operator=(const HashTabel&) = delete;

        bool findList(const FileNameManage& name, OpenFileStruct**& slot) const;
        OpenFileStruct* set(const std::shared_ptr<FileNameManage>& name);
        OpenFileStruct* find(const FileNameManage& name) const;
        bool checkAll(OpenType type, unsigned long limit) const;
        bool checkSharedReadAll(std::vector<HandleStruct*>& denied) const;

    private:
        HashFunction m_hash;
        OpenFileStruct** m_buckets;
        // Bucket count minus one, so the count has to be a power of two.
        unsigned m_mask;
        unsigned m_count;
    };

    OpenFileControl();

    OpenFileStruct* addOpenFile(OpenType type, std::shared_ptr<FileNameManage> name, HandleStruct* handle);
    // With a name, compares that clip's own handle count with the limit; with null, the total over
    // all clips. A clip that has no entry gives false whatever the limit.
    bool checkOpenFile(OpenType type, FileNameManage::FileType fileType, const FileNameManage* name,
                       unsigned long limit) const;
    // Frees the entry, so pointers to it, such as a handle's openFile, must not be used
    // afterwards. Null is ignored.
    void delOpenFile(OpenFileStruct* entry);
    void getTable(FileNameManage::FileType fileType, HashTabel*& table);

    static unsigned hashArbitrary(const FileNameManage& name);

private:
    HashTabel m_clips;
};

struct HandleStruct {
    int type = 0;                // 2: a clip file opened through the engine
    long objectId = -1;          // the clip reader's id in the object map
    // Not owned: the entry lives in the table of OpenFileControl and can be freed before this
    // struct.
    OpenFileControl::OpenFileStruct* openFile = nullptr;
    uint32_t shareMode = 0;
    bool closed = false;
    bool notifyOnFailedClose = false;
    DODI_BOOL closeResult = DODI_FALSE;
    DODI_ERROR closeError = 0;
    std::wstring closeMessage;
};

class HandleControl {
public:
    HandleControl() = default;
    ~HandleControl();
    HandleControl(const HandleControl&) = delete;
    HandleControl& operator=(const HandleControl&) = delete;

    std::pair<long, HandleStruct*> createHandle();
    HandleStruct* getHandle(long handle) const;
    void deleteHandle(long handle);
    const std::map<long, HandleStruct*>& handles() const { return m_handles; }

private:
    // Owns the structs: deleteHandle and the destructor free them, so pointers from getHandle end
    // there.
    std::map<long, HandleStruct*> m_handles;
    long m_next = 1;
};
