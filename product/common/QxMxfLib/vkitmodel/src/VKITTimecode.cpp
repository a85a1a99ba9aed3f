#include "VKITMetadataModel.h"
#include "util/assertion.h"

namespace {

// Non-drop: every address counts. Drop frame (bases that are multiples of 30): the first
// base / 15 frame numbers of every minute not divisible by ten are skipped.
class TimecodeCalculator final : public VKITTimecodeCalculator {
public:
    TimecodeCalculator(unsigned base, bool drop, unsigned multiplier)
        : m_base(base), m_dropPerMinute(drop && base % 30 == 0 ? base / 15 : 0), m_multiplier(multiplier)
    {
    }

    std::uint32_t getFrameNumber(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                 std::uint8_t frames, bool pair) const override
    {
        const std::uint32_t totalMinutes = hours * 60u + minutes;
        std::uint32_t n = (totalMinutes * 60u + seconds) * m_base + frames;
        n -= m_dropPerMinute * (totalMinutes - totalMinutes / 10);
        return n * m_multiplier + (m_multiplier > 1 && pair ? 1 : 0);
    }

private:
    std::uint32_t m_base;
    std::uint32_t m_dropPerMinute;
    std::uint32_t m_multiplier;
};

} // namespace

VKITTimecodeCalculator* createTimecodeCalculator(unsigned char base, bool drop, unsigned char multiplier)
{
    util::assertion_check(base != 0 && multiplier != 0, "valid timecode base");
    return new TimecodeCalculator(base, drop, multiplier);
}
