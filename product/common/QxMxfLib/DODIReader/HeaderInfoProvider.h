// The clip catalogue: reads "FileEntries.bin" once per volume into one HEADER_INFO per virtual
// MXF file, keyed by the upper-case virtual path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeaderInfo.h"
#include "VolumeParam.h"

namespace VFAMCORE {

class HeaderInfoProvider {
public:
    static constexpr size_t kHeaderSize = 1024;
    static constexpr size_t kBlockSize = 8192;
    static constexpr size_t kRecordsPerBlock = 25;
    // A card holds at most 51,200 objects, so no more recordings than that: a larger catalogue
    // (a sparse 2 GiB file, say) is refused at its open rather than read for minutes.
    static constexpr uint64_t kMaxCatalogueSize =
        kHeaderSize + (51200 + kRecordsPerBlock - 1) / kRecordsPerBlock * kBlockSize;

    static std::shared_ptr<HeaderInfoProvider> create(const std::wstring& rootPath, const _SystemProf_Param& param);

    // Empty when the catalogue has no such file.
    std::shared_ptr<HEADER_INFO> getHeaderInfo(const std::wstring& name) const;
    const std::map<std::wstring, std::shared_ptr<HEADER_INFO>>& files() const { return m_files; }

    DODI_BOOL parseHeaderInfo(RAW_FILE_ENTRY* fe, HEADER_INFO* header_info, DODI_BOOL* right_eye_pending) const;
    static DODI_BOOL checkFormatTypeSSTP(RAW_FILE_ENTRY* fe);
    static DODI_BOOL checkFormatTypeQXRAW(RAW_FILE_ENTRY* fe);
    static void setRAWFileStructureInfoSSTP(HEADER_INFO* header_info, RAW_FILE_ENTRY* fe);
    static void setRAWFileStructureInfoQXRAW(HEADER_INFO* header_info, RAW_FILE_ENTRY* fe);

    // Parses catalogue bytes (the 1024-byte header, then blocks) as read from a file; used by
    // create and by tests that have no file.
    void parseCatalogue(const uint8_t* data, size_t size);

    HeaderInfoProvider(const std::wstring& rootPath, const _SystemProf_Param& param);

private:
    void parseBlock(const uint8_t* block, size_t bytes);

    std::wstring m_rootPath;
    std::map<std::wstring, std::shared_ptr<HEADER_INFO>> m_files;
    _SystemProf_Param m_param;
};

// The format checks, also handing back the warning lines they log.
DODI_BOOL checkFormatTypeSSTPMessages(RAW_FILE_ENTRY* fe, std::vector<std::wstring>* messages);
DODI_BOOL checkFormatTypeQXRAWMessages(RAW_FILE_ENTRY* fe, std::vector<std::wstring>* messages);

} // namespace VFAMCORE
