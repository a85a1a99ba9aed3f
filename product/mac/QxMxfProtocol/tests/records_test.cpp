/*
 * Pins the byte layout of the protocol's request and answer records and the values of its
 * constants. One test copies hand-written bytes into the request struct, another compares a filled
 * answer struct with expected bytes, and the last checks codes, body sizes and buffer limits as
 * plain numbers. A reordered field, added padding or a changed constant therefore fails here.
 */
#include "dodi_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Records, RequestHeaderDecodesFromItsWireBytes)
{
    // seq 0x01020304, req 7, payload 16, pid -1, little-endian, then a read body.
    const uint8_t wire[] = {0x04, 0x03, 0x02, 0x01, 0x07, 0, 0, 0, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                            0x78, 0x56, 0x34, 0x12,                                  // handle
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,          // offset (unaligned)
                            0x00, 0x00, 0x10, 0x00};                                 // length 1 MiB
    dodi_req_header_t h;
    // Copied rather than cast, because a byte array need not be aligned for the struct.
    std::memcpy(&h, wire, sizeof(h));
    EXPECT_EQ(h.seq_id, 0x01020304u);
    EXPECT_EQ(h.req_id, DODI_REQ_READ);
    EXPECT_EQ(h.payload_size, DODI_READ_BODY_SIZE);
    EXPECT_EQ(h.pid, -1);
    const uint8_t* body = wire + sizeof(h);
    uint32_t handle, length;
    uint64_t offset;
    std::memcpy(&handle, body + DODI_READ_HANDLE_OFFSET, 4);
    // The offset field starts 4 bytes into the body, after the handle, so a direct 64-bit load
    // could be misaligned.
    std::memcpy(&offset, body + DODI_READ_OFFSET_OFFSET, 8);
    std::memcpy(&length, body + DODI_READ_LENGTH_OFFSET, 4);
    EXPECT_EQ(handle, 0x12345678u);
    EXPECT_EQ(offset, 0x0102030405060708ull);
    EXPECT_EQ(length, DODI_MAX_READ_DATA);
}

TEST(Records, AnswerHeaderEncodesToItsWireBytes)
{
    dodi_ans_header_t a{};
    a.seq_id = 0x11223344;
    a.req_id = DODI_REQ_GET_FILE_SIZE;
    a.life = 0x0102030405060708ull;
    a.payload_size = 8;
    a.err = -2;
    const uint8_t expected[24] = {0x44, 0x33, 0x22, 0x11, 19, 0, 0, 0, 0x08, 0x07, 0x06, 0x05,
                                  0x04, 0x03, 0x02, 0x01, 8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    // The fields take 4 + 4 + 8 + 4 + 4 = 24 bytes with no gaps; err -2 becomes FE FF FF FF.
    EXPECT_EQ(std::memcmp(&a, expected, sizeof(expected)), 0);
}

TEST(Records, CodesBodiesAndLimits)
{
    EXPECT_EQ(DODI_REQ_OPEN, 2u);
    EXPECT_EQ(DODI_REQ_CLOSE, 3u);
    EXPECT_EQ(DODI_REQ_READ, 7u);
    EXPECT_EQ(DODI_REQ_GET_FILE_SIZE, 19u);
    EXPECT_EQ(DODI_REQ_UNMOUNT, 0x8FFFFFFFu);
    EXPECT_EQ(DODI_OPEN_BODY_SIZE, 1027u);
    EXPECT_EQ(DODI_OPEN_MODE_OFFSET, 1025u);
    EXPECT_EQ(DODI_GETSIZE_BODY_SIZE, 1025u);
    EXPECT_EQ(DODI_MAX_REQUEST_SIZE, 1048612u);
    EXPECT_EQ(DODI_REQUEST_BUFFER_SIZE, 1048628u);
    // 1048636 less the 24-byte answer header and 1048576 data bytes leaves 36 bytes for the read
    // answer's head.
    EXPECT_EQ(DODI_ANSWER_BUFFER_SIZE, 1048636u);
    // The largest read answer fits the answer buffer.
    EXPECT_LE(sizeof(dodi_ans_header_t) + DODI_READ_ANSWER_HEAD + DODI_MAX_READ_DATA, DODI_ANSWER_BUFFER_SIZE);
}

} // namespace
