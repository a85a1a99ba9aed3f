// The clip description as plain fields; the engine writes them directly.
#pragma once

#include <vector>

#include "VKITAPI/VKITMasterMetadata.h"

// Keeps a clip description in public fields and answers the getters of the base interface from
// them, returning copies. The writer of the fields works on this type, while the reader needs only
// a reference to the base. A getter reads its field at the moment of the call and stores nothing,
// so fields have to be filled in before the object is read, and a later change shows up in the
// next call. The two per-channel getters look up a vector and fall back to a default value beyond
// its end. Nothing here checks that the fields agree with one another.
class VKITDefaultMetadata : public VKITMasterMetadata {
public:
    // UMID has no default constructor, so both packages must be built here. Each call draws its
    // own material number, so the two identifiers differ even though their type and size are the
    // same, and a new object gets new ones.
    VKITDefaultMetadata() : materialPackageUID(13, UMID::basic), sourcePackageUID(13, UMID::basic) {}

    std::uint16_t getVersion() const override { return version; }
    VKITProductIdentification getProductIdentification() const override { return productIdentification; }
    MXFTimestamp getCreationDate() const override { return creationDate; }
    MXFTimestamp getLastModifiedDate() const override { return lastModifiedDate; }
    VKITEssenceFormat::Enum getEssenceFormat() const override { return essenceFormat; }
    // The result carries its own byte vector, so editing it leaves the field unchanged; to alter
    // the identifier, write to the field itself.
    UMID getMaterialPackageUID() const override { return materialPackageUID; }
    UMID getSourcePackageUID() const override { return sourcePackageUID; }
    std::wstring getSourcePackageName() const override { return sourcePackageName; }
    MXFRational getEditRate() const override { return editRate; }
    std::uint32_t getBitRate() const override { return bitRate; }
    bool isProgressive() const override { return progressive; }
    std::pair<std::uint32_t, std::uint32_t> getDisplaySize() const override { return displaySize; }
    std::pair<std::int32_t, std::int32_t> getVideoLineMap() const override { return videoLineMap; }
    MXFRational getAspectRatio() const override { return aspectRatio; }
    bool isRGBPictureEssence() const override { return rgbPictureEssence; }
    bool isXYZPictureEssence() const override { return xyzPictureEssence; }
    std::uint32_t getComponentDepth() const override { return componentDepth; }
    std::pair<std::uint32_t, std::uint32_t> getSubsampling() const override { return subsampling; }
    bool isMPEG4StudioProfile() const override { return mpeg4StudioProfile; }
    bool isSingleSequence() const override { return singleSequence; }
    bool isConstantBFrames() const override { return constantBFrames; }
    bool isLowDelay() const override { return lowDelay; }
    bool isClosedGOP() const override { return closedGOP; }
    bool isIdenticalGOP() const override { return identicalGOP; }
    std::uint16_t getMaxGOP() const override { return maxGOP; }
    std::uint16_t getBPictureCount() const override { return bPictureCount; }
    std::uint8_t getProfileAndLevel() const override { return profileAndLevel; }
    bool isHalfVerticalResolution() const override { return halfVerticalResolution; }
    std::uint32_t getChannelCount() const override { return channelCount; }
    std::uint32_t getQuantizationBits() const override { return quantizationBits; }
    MXFRational getAudioSamplingRate(unsigned channel) const override
    {
        // A channel without an entry reports 0/1 instead of reading past the end. With two rates
        // stored, channels 0 and 1 give those rates and channel 2 gives 0/1, so a zero numerator
        // means that no rate was set.
        return channel < audioSamplingRates.size() ? audioSamplingRates[channel] : MXFRational(0, 1);
    }
    AES3ChannelStatusData getFixedChannelStatusData(unsigned channel) const override
    {
        // The same bound applies here: a channel past the end gets default-constructed status
        // data.
        return channel < fixedChannelStatusData.size() ? fixedChannelStatusData[channel] : AES3ChannelStatusData();
    }
    bool hasANCData() const override { return ancData; }
    bool isDropFrame() const override { return dropFrame; }
    std::int64_t getStartTimecode() const override { return startTimecode; }
    std::int64_t getOrigin() const override { return origin; }
    std::int64_t getDuration() const override { return duration; }
    std::uint32_t getIndexSID() const override { return indexSID; }
    std::uint32_t getBodySID() const override { return bodySID; }

    std::uint16_t version = 0;
    VKITProductIdentification productIdentification;
    MXFTimestamp creationDate;
    MXFTimestamp lastModifiedDate;
    VKITEssenceFormat::Enum essenceFormat = VKITEssenceFormat::UNSET;
    UMID materialPackageUID;
    UMID sourcePackageUID;
    std::wstring sourcePackageName;
    MXFRational editRate;
    std::uint32_t bitRate = 0;
    bool progressive = false;
    std::pair<std::uint32_t, std::uint32_t> displaySize{0, 0};
    std::pair<std::int32_t, std::int32_t> videoLineMap{0, 0};
    MXFRational aspectRatio;
    bool rgbPictureEssence = false;
    bool xyzPictureEssence = false;
    std::uint32_t componentDepth = 0;
    std::pair<std::uint32_t, std::uint32_t> subsampling{0, 0};
    bool mpeg4StudioProfile = false;
    bool singleSequence = false;
    bool constantBFrames = false;
    bool lowDelay = false;
    bool closedGOP = false;
    bool identicalGOP = false;
    std::uint16_t maxGOP = 0;
    std::uint16_t bPictureCount = 0;
    std::uint8_t profileAndLevel = 0;
    bool halfVerticalResolution = false;
    // Not tied to the lengths of the two vectors below: with a count of 4 and two sampling rates,
    // channels 2 and 3 still report 0/1.
    std::uint32_t channelCount = 0;
    std::uint32_t quantizationBits = 0;
    std::vector<MXFRational> audioSamplingRates;
    std::vector<AES3ChannelStatusData> fixedChannelStatusData;
    bool ancData = false;
    bool dropFrame = false;
    std::int64_t startTimecode = 0;
    std::int64_t origin = 0;
    // Starts at -1, which no real length can be, so a duration that was never set stays distinct
    // from an empty clip of length 0.
    std::int64_t duration = -1;
    // Index and body streams need different nonzero IDs within one MXF file, since 0 stands for no
    // stream; the defaults 1 and 2 keep to that.
    std::uint32_t indexSID = 1;
    std::uint32_t bodySID = 2;
};
