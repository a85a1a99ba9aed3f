#include "layout.h"

namespace qxcard {

namespace {

uint64_t roundup(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }
uint64_t ceilDiv(uint64_t x, uint64_t a) { return (x + a - 1) / a; }

const uint32_t kSeq29[5] = {1602, 1601, 1602, 1601, 1602};
const uint32_t kSeq59[5] = {801, 801, 800, 801, 801};
const uint32_t kType29[5] = {1, 4, 2, 0, 3};
const uint32_t kType59[5] = {2, 0, 3, 1, 4};

uint64_t samplesPerFrameTimes(uint32_t rateType, uint64_t perSecond)
{
    RateInfo r = rateInfo(rateType);
    if (!r.known)
        return 0;
    if (!r.ntsc)
        return perSecond / r.nominal;
    return perSecond / r.nominal * 1001 / 1000;
}

} // namespace

RateInfo rateInfo(uint32_t t)
{
    static const uint32_t nominal[17] = {24, 24, 25, 30, 30, 48, 48, 50, 60, 60, 90, 100, 120, 0, 180, 0, 240};
    static const bool ntsc[17] = {true,  false, false, true, false, true, false, false, true,
                                  false, true,  false, true, false, true, false, true};
    RateInfo r;
    if (t > 16 || nominal[t] == 0)
        return r;
    r.known = true;
    r.nominal = nominal[t];
    r.ntsc = ntsc[t];
    r.num = r.ntsc ? r.nominal * 1000 : r.nominal;
    r.den = r.ntsc ? 1001 : 1;
    return r;
}

uint32_t framesPerSegment(uint32_t t)
{
    if (t <= 4)
        return 10;
    if (t <= 9)
        return 20;
    if (t <= 12)
        return 40;
    if (t == 14 || t == 16)
        return 80;
    return 0;
}

uint64_t audioUnitSize(uint32_t rateType, uint32_t position, uint32_t startSequence)
{
    if (rateType > 9)
        return 0;
    if (rateType == 3)
        return 3ull * kSeq29[(position + startSequence) % 5];
    if (rateType == 8)
        return 3ull * kSeq59[(position + startSequence) % 5];
    return samplesPerFrameTimes(rateType, 144000);
}

uint32_t convertStartSequence(uint32_t sequence, uint32_t rateType)
{
    if (rateType == 3)
        return kType29[sequence % 5];
    if (rateType == 8)
        return kType59[sequence % 5];
    return sequence;
}

uint64_t sstpPictureMax(uint32_t pixel, uint32_t bitrate)
{
    static const uint64_t table[4][3] = {
        {0, 937500, 468750}, {3750000, 1875000, 937500}, {3750000, 1875000, 937500}, {0, 0, 0}};
    if (pixel > 3 || bitrate > 2)
        return 0;
    return table[pixel][bitrate];
}

uint64_t qxrawPictureKlv(Codec codec, uint32_t bitrate)
{
    if (codec == Codec::QxRaw2) {
        static const uint64_t v[3] = {0x1370000, 0x9B8000, 0x5BC000};
        return bitrate <= 2 ? v[bitrate] : 0;
    }
    if (codec == Codec::QxRaw3 && bitrate == 1)
        return 0x4DB000;
    return 0;
}

Layout computeLayout(const LayoutInput& in)
{
    Layout l;
    l.framesPerSegment = framesPerSegment(in.rateType);
    if (l.framesPerSegment == 0)
        return l;
    l.valid = true;
    const uint64_t A = audioUnitSize(in.rateType, 0, 0);
    const uint64_t ch = in.channels;
    l.audioUnit = A;
    l.audioAreaSize = ceilDiv(A, kAudioBlockSize) * 16 * kAudioBlockSize;

    uint64_t pictureElement = 0;
    if (in.codec == Codec::SStP) {
        const uint64_t F = sstpPictureMax(in.pixel, in.bitrate);
        l.pictureMax = F;
        l.pictureData = (in.scanning == 1 || in.scanning == 2) ? F : F / 2;
        if (in.scanning == 0) {
            l.frameMetadataSize = 11776;
            l.pictureOffsetInSlot = 1024;
            l.secondPictureOffsetInSlot = roundup(F / 2 + 1044, 61440);
            l.frameSlotSize = roundup(l.secondPictureOffsetInSlot + F / 2, 61440);
        } else if (in.scanning == 1) {
            l.frameMetadataSize = 11776;
            l.pictureOffsetInSlot = 1024;
            l.frameSlotSize = roundup(F + 1044, 61440);
        } else if (in.pixel != 0) {
            l.frameMetadataSize = 6144;
            l.pictureOffsetInSlot = 512;
            l.frameSlotSize = roundup(F + 532, 61440);
        } else {
            l.pairedSlots = true;
            l.frameMetadataSize = 4096;
            l.pictureOffsetInSlot = 1024;
            l.secondPictureOffsetInSlot = roundup(F + 1044, 61440);
            l.frameSlotSize = roundup(l.secondPictureOffsetInSlot + F + 20, 61440);
        }
        l.metadataAreaSize = roundup(uint64_t(l.framesPerSegment) * l.frameMetadataSize * (in.eye3d ? 2 : 1), 122880);
        l.videoAreaSize = uint64_t(l.framesPerSegment) * l.frameSlotSize;
        if (l.pairedSlots)
            l.videoAreaSize /= 2;
        pictureElement = ((F + 40) / 512 + 1) * 512;
    } else {
        const uint64_t V = qxrawPictureKlv(in.codec, in.bitrate);
        l.pictureMax = l.pictureData = V ? V - 20 : 0;
        l.frameMetadataSize = 11776;
        l.pictureOffsetInSlot = 8192;
        l.frameSlotSize = l.pictureMax + 8212;
        l.metadataAreaSize = roundup(uint64_t(l.framesPerSegment) * 11776, 122880);
        l.videoAreaSize = uint64_t(l.framesPerSegment) * l.frameSlotSize;
        pictureElement = l.pictureMax + 20;
    }
    l.pictureElementSize = pictureElement;
    l.pictureItemSize = pictureElement + 512;
    l.segmentSize = l.metadataAreaSize + l.audioAreaSize + l.videoAreaSize;
    l.segmentCount = uint32_t(ceilDiv(in.frameNum, l.framesPerSegment));

    l.headerPartitionSize = ch * 1024 + 6144;
    l.headerLength = l.headerPartitionSize + 1024;
    l.footerLength = l.headerPartitionSize + 560;
    const uint64_t kl = A <= 0x0FFFFFFF ? 20 : 24;
    l.soundElementSize = ((A + kl + 20) / 512 + 1) * 512;
    l.editUnitSize = 512 + l.frameMetadataSize + ch * l.soundElementSize + pictureElement;
    l.bodyLength = uint64_t(in.frameNum) * l.editUnitSize;
    l.fileSize = l.headerLength + l.bodyLength + l.footerLength;

    const uint64_t rawFrames = uint64_t(in.frameNum) + in.invalidFrames;
    l.rawFileSize = kRawHeaderSize + ceilDiv(rawFrames, l.framesPerSegment) * l.segmentSize;
    return l;
}

} // namespace qxcard
