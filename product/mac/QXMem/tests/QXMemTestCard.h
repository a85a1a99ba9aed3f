// Test helpers: a card image with known files, and the command blocks of the file commands.
#pragma once

#include "cardimage.h"
#include "scsireq.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qxmem_test {

// Deterministic bytes of a file: differ per seed and offset.
inline std::vector<uint8_t> fileBytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> b(size);
    // Adding 1 to the seed keeps the starting state from being 0 for seed 0. Unsigned arithmetic
    // wraps, so tests can compute the same bytes again instead of reading the file.
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after very few
        // steps.
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// A card image at DIR with "Clip/BIG.bin" (1.5 MiB) and "small.txt" (100 bytes).
inline void makeCard(const std::string& dir, const std::string& serial = "QXT7TEST")
{
    qx::CardImage card;
    card.serialNumber = serial;
    card.save(dir);
    std::filesystem::create_directories(dir + "/files/Clip");
    auto write = [](const std::string& path, const std::vector<uint8_t>& b) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a drive opens the card.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    };
    write(dir + "/files/Clip/BIG.bin", fileBytes(0x180000, 1));
    write(dir + "/files/small.txt", fileBytes(100, 2));
}

// DATA is stored as a plain address, so the buffer must outlive the record. Tests of the user
// doors pass nullptr and set databuf to a mapped user address afterwards.
inline scsireq_t request(std::vector<uint8_t> cdb, uint32_t flags, void* data, uint32_t length)
{
    scsireq_t r;
    std::memset(&r, 0, sizeof r);
    r.flags = flags;
    std::memcpy(r.cmd, cdb.data(), std::min<size_t>(cdb.size(), 16));
    // The length is 12 even for a shorter block: {0xC2, 3} goes out as those two bytes and ten
    // zeros from the memset.
    r.cmdlen = 12;
    r.databuf = reinterpret_cast<uintptr_t>(data);
    r.datalen = length;
    r.senselen = 24;
    return r;
}

// FILE_OPEN's parameter: length, path, NUL, padded to 4.
inline std::vector<uint8_t> pathParameter(const std::string& path)
{
    // "/small.txt" has 10 characters: 2 + 10 + 1 = 13 bytes, rounded up to 16, with 00 0A in
    // front.
    std::vector<uint8_t> p(2 + path.size() + 1, 0);
    p[0] = uint8_t(path.size() >> 8);
    p[1] = uint8_t(path.size());
    std::memcpy(p.data() + 2, path.data(), path.size());
    p.resize((p.size() + 3) & ~size_t(3), 0);
    return p;
}
inline std::vector<uint8_t> fileOpenCdb(size_t parameterLength)
{
    return {0xC0, 0x01, 0, 0, 0, 0, 0, uint8_t(parameterLength >> 8), uint8_t(parameterLength), 0, 0, 0};
}
inline std::vector<uint8_t> fileReadCdb(uint8_t handle, uint32_t n)
{
    // The count is big-endian in bytes 4 to 7: 0x100000 becomes 00 10 00 00.
    return {0xC3, handle, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0};
}
inline std::vector<uint8_t> fileCloseCdb(uint8_t handle) { return {0xC1, handle, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> inquiryCdb(uint8_t length) { return {0x12, 0, 0, 0, length, 0, 0, 0, 0, 0, 0, 0}; }
inline std::vector<uint8_t> formatCdb(uint8_t length) { return {0xF5, 1, 0, length, 0, 0, 0, 0, 0, 0, 0, 0}; }

} // namespace qxmem_test
