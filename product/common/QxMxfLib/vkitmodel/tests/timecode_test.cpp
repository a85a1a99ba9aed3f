#include <memory>

#include <gtest/gtest.h>

#include "VKITMetadataModel.h"
#include "util/assertion.h"

namespace {

struct Case {
    unsigned base;
    bool drop;
    unsigned multiplier;
    unsigned h, m, s, f;
    bool pair;
    std::uint32_t frame;
};

TEST(TimecodeCalculator, FrameNumbers)
{
    const Case cases[] = {
        {30, true, 1, 1, 0, 0, 0, false, 107892},   // 01:00:00;00 at 29.97
        {30, false, 1, 1, 0, 0, 0, false, 108000},  // 01:00:00:00 at 30
        {30, true, 1, 0, 0, 59, 29, false, 1799},   // the last address before the first drop
        {30, true, 1, 0, 1, 0, 2, false, 1800},     // 00:00:59;29 + 1: 00:01:00;02
        {30, true, 1, 0, 10, 0, 0, false, 17982},   // every tenth minute keeps its frames
        {30, true, 1, 23, 59, 59, 29, false, 2589407},
        {25, false, 1, 10, 0, 0, 0, false, 900000},
        {25, true, 1, 0, 1, 0, 0, false, 1500},     // no drop frame counting at 25
        {24, false, 1, 0, 0, 1, 0, false, 24},
        {30, false, 2, 0, 0, 1, 0, false, 60},      // 60 frame/s: pairs of frames
        {30, false, 2, 0, 0, 1, 0, true, 61},
        {30, true, 2, 1, 0, 0, 0, false, 215784},   // 59.94 drop frame: 4 frames a minute
        {25, false, 2, 0, 0, 0, 12, true, 25},      // 50 frame/s
        {30, false, 1, 0, 0, 0, 0, true, 0},        // no pair at a multiplier of 1
    };
    for (const Case& c : cases) {
        std::unique_ptr<VKITTimecodeCalculator> calc(
            createTimecodeCalculator(static_cast<unsigned char>(c.base), c.drop, static_cast<unsigned char>(c.multiplier)));
        EXPECT_EQ(calc->getFrameNumber(c.h, c.m, c.s, c.f, c.pair), c.frame)
            << c.base << (c.drop ? " drop " : " ") << c.multiplier << " " << c.h << ":" << c.m << ":" << c.s << ":"
            << c.f << (c.pair ? " pair" : "");
    }
}

TEST(TimecodeCalculator, RefusesZeroBase)
{
    EXPECT_THROW(createTimecodeCalculator(0, false, 1), util::assertion_failure);
    EXPECT_THROW(createTimecodeCalculator(30, false, 0), util::assertion_failure);
}

} // namespace
