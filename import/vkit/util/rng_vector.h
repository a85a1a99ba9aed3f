// A round-robin vector of random engines (used with the minimal-standard generator).
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

namespace util {

template <class Engine>
class rng_vector {
public:
    using result_type = std::uint32_t;

    rng_vector() { seed(); }

    // One engine of state 1.
    void seed()
    {
        m_engines.assign(1, Engine(1));
        m_index = 0;
    }

    // One engine per word, state word mod 2147483647 (0 becoming 1); an empty range acts as seed().
    template <class It>
    void seed(It first, It last)
    {
        if (first == last) {
            seed();
            return;
        }
        m_engines.clear();
        for (; first != last; ++first) {
            std::uint32_t state = static_cast<std::uint32_t>(*first) % 2147483647u;
            m_engines.push_back(Engine(state == 0 ? 1 : state));
        }
        m_index = 0;
    }

    // Visits the engines in turn, beginning with the first, and returns the stepped state.
    result_type operator()()
    {
        Engine& engine = m_engines.at(m_index);
        m_index = m_index + 1 == m_engines.size() ? 0 : m_index + 1;
        return static_cast<result_type>(engine());
    }

    result_type min() const { return static_cast<result_type>(m_engines.at(0).min()); }
    result_type max() const { return static_cast<result_type>(m_engines.at(0).max()); }
    std::size_t size() const { return m_engines.size(); }

private:
    std::vector<Engine> m_engines;
    std::uint32_t m_index = 0;
};

} // namespace util
