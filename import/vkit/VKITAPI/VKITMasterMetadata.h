// The clip description that the metadata-model library builds a header metadata tree from.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "MXFAES3Metadata/AES3ChannelStatusData.h"
#include "MXFAPI/MXFRational.h"
#include "MXFAPI/MXFValueTypes.h"
#include "VKITAPI/UMID.h"
#include "VKITAPI/VKITEssenceFormat.h"
#include "VKITAPI/VKITProductIdentification.h"

// Declares the read-only view through which a clip description is handed over, so that the code
// reading it does not depend on how the values are stored. It has no state and no setters. Results
// come back by value, so a caller may keep or change them without affecting the source. Every
// getter is pure virtual, so a new one must be implemented in each concrete description before
// that class can be instantiated again.
class VKITMasterMetadata {
public:
    // Virtual so that a description deleted through a pointer to this base also destroys the
    // strings, vectors and identifiers of the derived object.
    virtual ~VKITMasterMetadata() = default;

    virtual std::uint16_t getVersion() const = 0;
    virtual VKITProductIdentification getProductIdentification() const = 0;
    virtual MXFTimestamp getCreationDate() const = 0;
    virtual MXFTimestamp getLastModifiedDate() const = 0;
    virtual VKITEssenceFormat::Enum getEssenceFormat() const = 0;
    virtual UMID getMaterialPackageUID() const = 0;
    virtual UMID getSourcePackageUID() const = 0;
    virtual std::wstring getSourcePackageName() const = 0;
    virtual MXFRational getEditRate() const = 0;
    virtual std::uint32_t getBitRate() const = 0;
    virtual bool isProgressive() const = 0;
    // width, height
    virtual std::pair<std::uint32_t, std::uint32_t> getDisplaySize() const = 0;
    // first field, second field
    virtual std::pair<std::int32_t, std::int32_t> getVideoLineMap() const = 0;
    virtual MXFRational getAspectRatio() const = 0;
    virtual bool isRGBPictureEssence() const = 0;
    virtual bool isXYZPictureEssence() const = 0;
    virtual std::uint32_t getComponentDepth() const = 0;
    // horizontal, vertical
    virtual std::pair<std::uint32_t, std::uint32_t> getSubsampling() const = 0;
    virtual bool isMPEG4StudioProfile() const = 0;
    virtual bool isSingleSequence() const = 0;
    virtual bool isConstantBFrames() const = 0;
    virtual bool isLowDelay() const = 0;
    virtual bool isClosedGOP() const = 0;
    virtual bool isIdenticalGOP() const = 0;
    virtual std::uint16_t getMaxGOP() const = 0;
    virtual std::uint16_t getBPictureCount() const = 0;
    virtual std::uint8_t getProfileAndLevel() const = 0;
    virtual bool isHalfVerticalResolution() const = 0;
    virtual std::uint32_t getChannelCount() const = 0;
    virtual std::uint32_t getQuantizationBits() const = 0;
    // Channels are numbered from 0. There is no way to report a failure other than by the value
    // returned, so an implementation has to choose a result for a channel it does not know.
    virtual MXFRational getAudioSamplingRate(unsigned channel) const = 0;
    virtual AES3ChannelStatusData getFixedChannelStatusData(unsigned channel) const = 0;
    virtual bool hasANCData() const = 0;
    virtual bool isDropFrame() const = 0;
    virtual std::int64_t getStartTimecode() const = 0;
    virtual std::int64_t getOrigin() const = 0;
    virtual std::int64_t getDuration() const = 0;
    virtual std::uint32_t getIndexSID() const = 0;
    virtual std::uint32_t getBodySID() const = 0;
};
