// Sizes of recordings and virtual files, and the timecode arithmetic of the recordings.
#include "clip.h"
#include "layout.h"

#include <gtest/gtest.h>

using namespace qxcard;

namespace {

LayoutInput input(Codec codec, uint32_t rate, uint32_t scan, uint32_t pixel, uint32_t bitrate, uint32_t ch,
                  uint32_t frames, bool eye = false)
{
    LayoutInput in;
    in.codec = codec;
    in.rateType = rate;
    in.scanning = scan;
    in.pixel = pixel;
    in.bitrate = bitrate;
    in.channels = ch;
    in.frameNum = frames;
    in.eye3d = eye;
    return in;
}

TEST(Layout, WorkedExampleSStP)
{
    Layout l = computeLayout(input(Codec::SStP, 3, 1, 1, 0, 8, 100));
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.audioUnit, 4806u);
    EXPECT_EQ(l.pictureMax, 3750000u);
    EXPECT_EQ(l.frameSlotSize, 3809280u);
    EXPECT_EQ(l.framesPerSegment, 10u);
    EXPECT_EQ(l.metadataAreaSize, 122880u);
    EXPECT_EQ(l.audioAreaSize, 983040u);
    EXPECT_EQ(l.videoAreaSize, 38092800u);
    EXPECT_EQ(l.segmentSize, 39198720u);
    EXPECT_EQ(l.segmentCount, 10u);
    EXPECT_EQ(l.headerPartitionSize, 14336u);
    EXPECT_EQ(l.headerLength, 15360u);
    EXPECT_EQ(l.footerLength, 14896u);
    EXPECT_EQ(l.soundElementSize, 5120u);
    EXPECT_EQ(l.pictureElementSize, 3750400u);
    EXPECT_EQ(l.editUnitSize, 3803648u);
    EXPECT_EQ(l.bodyLength, 380364800u);
    EXPECT_EQ(l.fileSize, 380395056u);
    EXPECT_EQ(l.rawFileSize, 2048u + 10u * 39198720u);
}

TEST(Layout, WorkedExampleQxRaw)
{
    Layout l = computeLayout(input(Codec::QxRaw2, 2, 1, 4, 0, 4, 50));
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.audioUnit, 5760u);
    EXPECT_EQ(qxrawPictureKlv(Codec::QxRaw2, 0), 20381696u);
    EXPECT_EQ(l.frameSlotSize, 20389888u);
    EXPECT_EQ(l.videoAreaSize, 203898880u);
    EXPECT_EQ(l.segmentSize, 205004800u);
    EXPECT_EQ(l.soundElementSize, 6144u);
    EXPECT_EQ(l.editUnitSize, 20418560u);
    EXPECT_EQ(l.fileSize, 1020950064u);
}

TEST(Layout, SlotArrangements)
{
    struct Case {
        uint32_t scan, pixel, bitrate;
        uint64_t meta, first, second, slot, video;
        bool paired;
    };
    // 25 frames a second: 10 frames a segment.
    const Case cases[] = {
        // interlaced: two halves of F/2
        {0, 1, 0, 11776, 1024, 1904640, 3809280, 38092800, false},
        {1, 0, 1, 11776, 1024, 0, 983040, 9830400, false},
        // progressive segmented with its own slot
        {2, 2, 2, 6144, 512, 0, 983040, 9830400, false},
        // paired slots: two frames a slot, half as many slots
        {2, 0, 2, 4096, 1024, 491520, 983040, 4915200, true},
        // no picture at all
        {1, 3, 0, 11776, 1024, 0, 61440, 614400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan " << c.scan << " pixel " << c.pixel << " bitrate " << c.bitrate);
        Layout l = computeLayout(input(Codec::SStP, 2, c.scan, c.pixel, c.bitrate, 2, 10));
        EXPECT_EQ(l.frameMetadataSize, c.meta);
        EXPECT_EQ(l.pictureOffsetInSlot, c.first);
        EXPECT_EQ(l.secondPictureOffsetInSlot, c.second);
        EXPECT_EQ(l.frameSlotSize, c.slot);
        EXPECT_EQ(l.videoAreaSize, c.video);
        EXPECT_EQ(l.pairedSlots, c.paired);
    }
}

TEST(Layout, EdgeCases)
{
    // No channels: the smallest header and footer.
    Layout none = computeLayout(input(Codec::SStP, 2, 1, 1, 0, 0, 1));
    EXPECT_EQ(none.headerPartitionSize, 6144u);
    EXPECT_EQ(none.headerLength, 7168u);
    EXPECT_EQ(none.footerLength, 6704u);
    // Rates above 60 carry no audio, but each channel keeps a 512-byte element.
    Layout fast = computeLayout(input(Codec::SStP, 11, 1, 1, 0, 2, 40));
    EXPECT_EQ(fast.audioAreaSize, 0u);
    EXPECT_EQ(fast.soundElementSize, 512u);
    EXPECT_EQ(fast.framesPerSegment, 40u);
    // One eye of a 3D clip doubles only the metadata area.
    Layout flat = computeLayout(input(Codec::SStP, 2, 1, 1, 1, 2, 10));
    Layout eye = computeLayout(input(Codec::SStP, 2, 1, 1, 1, 2, 10, true));
    EXPECT_EQ(eye.metadataAreaSize, 2 * 122880u);
    EXPECT_EQ(flat.metadataAreaSize, 122880u);
    EXPECT_EQ(eye.videoAreaSize, flat.videoAreaSize);
    EXPECT_EQ(eye.editUnitSize, flat.editUnitSize);
    // Rates without a segment length have no layout.
    for (uint32_t rate : {13u, 15u, 17u, 63u})
        EXPECT_FALSE(computeLayout(input(Codec::SStP, rate, 1, 1, 0, 2, 10)).valid) << rate;
    // The raw file counts the invalid frames too.
    LayoutInput in = input(Codec::SStP, 2, 1, 1, 0, 2, 10);
    in.invalidFrames = 1;
    Layout more = computeLayout(in);
    EXPECT_EQ(more.segmentCount, 1u);
    EXPECT_EQ(more.rawFileSize, 2048 + 2 * more.segmentSize);
}

TEST(Layout, AudioUnits)
{
    // 29.97 at phase 0: 1602, 1601, 1602, 1601, 1602 samples.
    const uint64_t at29[5] = {4806, 4803, 4806, 4803, 4806};
    for (uint32_t p = 0; p < 5; ++p)
        EXPECT_EQ(audioUnitSize(3, p, 0), at29[p]);
    EXPECT_EQ(audioUnitSize(8, 2, 0), 2400u);
    EXPECT_EQ(audioUnitSize(0, 0, 0), 6006u);
    EXPECT_EQ(audioUnitSize(5, 0, 0), 3003u);
    EXPECT_EQ(audioUnitSize(2, 7, 0), 5760u);
    EXPECT_EQ(audioUnitSize(9, 0, 0), 2400u);
    EXPECT_EQ(audioUnitSize(10, 0, 0), 0u);
    // The catalogue's start-sequence byte names a phase.
    EXPECT_EQ(convertStartSequence(0, 3), 1u);
    EXPECT_EQ(convertStartSequence(3, 3), 0u);
    EXPECT_EQ(convertStartSequence(1, 8), 0u);
    EXPECT_EQ(convertStartSequence(3, 2), 3u);
}

std::string tc(const char* text, const char* start, int64_t offset, bool pair = true)
{
    Clip c = parseClip(text);
    c.tc1 = parseClip(std::string("tc=") + start).tc1;
    return timecodeText(timecodeBytes(c, c.tc1, offset, pair));
}

TEST(Timecode, CountsAtTheClipRate)
{
    EXPECT_EQ(tc("fps=25", "01:00:00:00", 25), "01:00:01:00");
    EXPECT_EQ(tc("fps=25", "00:00:00:00", -1), "23:59:59:24"); // before midnight wraps
    EXPECT_EQ(tc("fps=29.97,df", "01:00:59;29", 1), "01:01:00;02");
    EXPECT_EQ(tc("fps=29.97,df", "01:00:00;00", 17982), "01:10:00;00");
    EXPECT_EQ(tc("fps=29.97", "01:00:59:29", 1), "01:01:00:00");
    // Two frames an address: the second of a pair carries the pair flag.
    EXPECT_EQ(tc("fps=50", "01:00:00:00", 3), "01:00:00:01.1");
    EXPECT_EQ(tc("fps=50", "01:00:00:00", 3, false), "01:00:00:01");
    EXPECT_EQ(tc("fps=59.94,df", "00:00:59;28", 4), "00:01:00;02");

    Clip c50 = parseClip("fps=50");
    EXPECT_EQ(timecodeBytes(c50, c50.tc1, 1, true)[0], 0x81);  // hours byte, bit 7
    Clip c60 = parseClip("fps=60");
    EXPECT_EQ(timecodeBytes(c60, c60.tc1, 1, true)[2], 0x80);  // seconds byte, bit 7
    Clip df = parseClip("fps=29.97,df");
    EXPECT_EQ(timecodeBytes(df, df.tc1, 0, true)[3], 0x40);    // drop-frame flag
}

} // namespace
