// The kit's mapping of generator output onto a small inclusive range: for a range that does not
// divide the generator's span, the draw is taken from higher bits of x - min.
#pragma once

#include <cstdint>

namespace util {

template <class T>
class uniform_smallint {
public:
    uniform_smallint(T lower, T upper) : m_lower(lower), m_upper(upper) {}

    template <class Rng>
    T operator()(Rng& rng) const
    {
        const std::uint64_t range = static_cast<std::uint64_t>(m_upper) - m_lower + 1;
        std::uint64_t base = static_cast<std::uint64_t>(rng.max()) - rng.min() + 1;
        std::uint64_t factor = 1;
        if (base % range == 0) {
            factor = base / range;
        } else {
            while (base / range / 32 >= range) {
                base /= 2;
                factor *= 2;
            }
        }
        const std::uint64_t x = static_cast<std::uint64_t>(rng()) - rng.min();
        return static_cast<T>((x / factor) % range + m_lower);
    }

    T lower() const { return m_lower; }
    T upper() const { return m_upper; }

private:
    T m_lower;
    T m_upper;
};

} // namespace util
