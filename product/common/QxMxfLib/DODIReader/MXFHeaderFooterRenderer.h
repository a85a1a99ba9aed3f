// The header partition (partition pack, header metadata, index table segment) and the footer
// partition (partition pack, header metadata, random index pack) of one virtual MXF file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HeaderInfo.h"
#include "MXFHeaderMetadata.h"
#include "VKITAPI/MXFUIDGenerator.h"
#include "VolumeParam.h"

namespace VFAMCORE {

class MXFHeaderFooterRenderer {
public:
    // Builds the header metadata, the index table segment and the random index pack; a failure
    // leaves nothing behind.
    static std::shared_ptr<MXFHeaderFooterRenderer> create(std::shared_ptr<HEADER_INFO> HeaderInfo_,
                                                           const _SystemProf_Param& profile);
    ~MXFHeaderFooterRenderer();
    MXFHeaderFooterRenderer(const MXFHeaderFooterRenderer&) = delete;
    MXFHeaderFooterRenderer& operator=(const MXFHeaderFooterRenderer&) = delete;

    // 0 header, 1 footer: the partition pack and its fill item, 512 bytes.
    std::shared_ptr<std::vector<uint8_t>> getPartitionPack(uint32_t partitionNumber_) const;

    const std::vector<uint8_t>& headerMetadata() const { return m_headerMetadata; }
    const std::vector<uint8_t>& indexTable() const { return m_indexTable; }
    const std::vector<uint8_t>& randomIndexPack() const { return m_randomIndexPack; }

    // The product UID of a recorder model code; DODI_ERROR_INTERNAL "Unknown Model Type" otherwise.
    static MXFUID GetProductIdentification(uint32_t model);

    void generateHeaderMetadata();
    void generateIndexTable();
    void generateRandomIndexPack();

private:
    MXFHeaderFooterRenderer(std::shared_ptr<HEADER_INFO> info, const _SystemProf_Param& profile,
                            std::shared_ptr<InstanceUIDGenerator> instanceUIDs);

    std::vector<uint8_t> m_headerMetadata;
    std::vector<uint8_t> m_indexTable;
    std::vector<uint8_t> m_randomIndexPack;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
    _SystemProf_Param m_systemProfile;
    std::shared_ptr<InstanceUIDGenerator> m_instanceUIDGenerator;
    std::shared_ptr<MXFUIDGenerator> m_uidGenerator;
};

} // namespace VFAMCORE
