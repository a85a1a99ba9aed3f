// The metadata-model library: the model factories of its set classes, the timecode calculator and
// the builder of a clip's OP1a header metadata tree. The engine loads it from its own folder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MXFMetadata/MXFMetadataFactory.h"
#include "MXFMetadata/MetadataRoot.h"
#include "VKITAPI/MXFUIDGenerator.h"
#include "VKITAPI/VKITMasterMetadata.h"

// Codes the structural sets, the multiple descriptor and the picture descriptors.
class MXFFormatMetadataModelFactory;
// Codes the AES3 sound descriptor.
class MXFAES3MetadataModelFactory;
// Codes the MPEG-4 visual sub-descriptor.
class MXFMPEGMetadataModelFactory;
// Codes the ANC data descriptor.
class MXFVBIANCMetadataModelFactory;

// One table-driven factory: a set class -> its set key, coded from the object's own properties.
class VKITSetFactory : public MXFMetadataFactory {
public:
    void setErrorHandler(std::shared_ptr<ErrorHandler> handler) override { m_errorHandler = handler; }
    // The library builds trees; it reads none back: nothing is parsed.
    bool canParse(const KLVKey&) override { return false; }
    ParseResult parse(const MXFPrimedSet&) override;
    const std::type_info& getType(const KLVKey& setKey) override;
    bool canCode(const std::type_info& type) override;
    CodeResult code(std::shared_ptr<const MetadataRoot> object) override;
    const SetPrimer& getSetPrimer(const std::type_info& type) override;
    const KLVKey& getSetKey(const std::type_info& type) override;

protected:
    struct Entry {
        const std::type_info* type;
        KLVKey key;
    };
    explicit VKITSetFactory(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

private:
    const Entry& find(const std::type_info& type) const;

    std::vector<Entry> m_entries;
    std::weak_ptr<ErrorHandler> m_errorHandler;
};

class MXFFormatMetadataModelFactory : public VKITSetFactory {
public:
    MXFFormatMetadataModelFactory();
};

class MXFAES3MetadataModelFactory : public VKITSetFactory {
public:
    MXFAES3MetadataModelFactory();
};

class MXFMPEGMetadataModelFactory : public VKITSetFactory {
public:
    MXFMPEGMetadataModelFactory();
};

class MXFVBIANCMetadataModelFactory : public VKITSetFactory {
public:
    MXFVBIANCMetadataModelFactory();
};

// Frame numbers of SMPTE time addresses at base x multiplier frames per second.
class VKITTimecodeCalculator {
public:
    virtual ~VKITTimecodeCalculator() = default;
    // Frames from 00:00:00:00 to the time address; frames counts in units of the base rate, and
    // with a multiplier above 1 the pair flag selects the second frame of the pair.
    virtual std::uint32_t getFrameNumber(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                         std::uint8_t frames, bool pair) const = 0;
};

// The caller owns the calculator. Asserts "valid timecode base" (base and multiplier not 0).
VKITTimecodeCalculator* createTimecodeCalculator(unsigned char base, bool drop, unsigned char multiplier);

// The OP1a tree of one clip, the Preface as root, every generated UID drawn from uids in a fixed
// order. Asserts "valid clip description" and "valid essence format" (2 or 4).
std::shared_ptr<MetadataRoot> createVKITMetadataModel(std::shared_ptr<VKITMasterMetadata> clip,
                                                      std::shared_ptr<MXFUIDGenerator> uids);
// The same with fresh system UUIDs.
std::shared_ptr<MetadataRoot> createVKITMetadataModel(std::shared_ptr<VKITMasterMetadata> clip);
