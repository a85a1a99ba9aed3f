// Sources of instance UIDs handed to the metadata-model library.
#pragma once

#include <memory>

#include "MXFAPI/MXFUID.h"
#include "util/rng_vector.h"
#include "util/uniform_smallint.h"

class MXFUIDGenerator {
public:
    virtual ~MXFUIDGenerator() = default;
    virtual MXFUID create() = 0;
};

// Fresh system UUIDs.
class VKITDefaultUIDGenerator : public MXFUIDGenerator {
public:
    MXFUID create() override { return MXFUID(); }
};

// UIDs drawn from a generator: each UID is the seed UID XORed with 16 drawn bytes, marked as a
// version 4, RFC 4122 variant UUID. Reseed generator() to repeat a sequence.
template <class Generator>
class VKITRandomUIDGeneratorBase : public MXFUIDGenerator {
public:
    explicit VKITRandomUIDGeneratorBase(const MXFUID& seed)
        : m_seedUID(seed), m_generator(std::make_shared<Generator>()), m_generatorRef(m_generator.get()),
          m_byteDistribution(0, 255)
    {
    }

    MXFUID create() override
    {
        MXFUID::bytes_type out{};
        unsigned char r = m_byteDistribution(*m_generatorRef);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<unsigned char>(m_seedUID[i] ^ r);
            r = m_byteDistribution(*m_generatorRef);
        }
        out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);
        out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);
        return MXFUID(out);
    }

    Generator& generator() { return *m_generatorRef; }
    const MXFUID& seedUID() const { return m_seedUID; }

private:
    MXFUID m_seedUID;
    std::shared_ptr<Generator> m_generator;
    Generator* m_generatorRef;
    util::uniform_smallint<unsigned char> m_byteDistribution;
};
