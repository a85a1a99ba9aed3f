// The command record is byte-exact: the same 100 bytes on the 64-bit host, for 32-bit programs
// and for the 64-bit Mac kernel layout.
#include "scsireq.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ScsiReq, FieldsLandAtTheirBytesLittleEndian)
{
    scsireq_t r;
    std::memset(&r, 0, sizeof r);
    r.flags = SCCMD_READ;
    r.timeout = 0x01020304;
    for (int i = 0; i < 16; ++i)
        r.cmd[i] = static_cast<uint8_t>(0xC0 + i);
    r.cmdlen = 12;
    r.databuf = 0x1122334455667788ull;
    r.datalen = 0xA0B0C0D0;
    r.datalen_used = 0x0000FFEE;
    for (int i = 0; i < 48; ++i)
        r.sense[i] = static_cast<uint8_t>(i + 1);
    r.senselen = 24;
    r.senselen_used = 18;
    r.status = 2;
    r.retsts = SCCMD_SENSE;
    r.error = -2;

    std::vector<uint8_t> want(100, 0);
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            want[at++] = b;
    };
    put(0, {0x01, 0, 0, 0});
    put(4, {0x04, 0x03, 0x02, 0x01});
    for (int i = 0; i < 16; ++i)
        want[8 + i] = static_cast<uint8_t>(0xC0 + i);
    put(24, {12, 0, 0, 0}); // cmdlen and three zero padding bytes
    put(28, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    put(36, {0xD0, 0xC0, 0xB0, 0xA0});
    put(40, {0xEE, 0xFF, 0, 0});
    for (int i = 0; i < 48; ++i)
        want[44 + i] = static_cast<uint8_t>(i + 1);
    put(92, {24, 18, 2, 3});
    put(96, {0xFE, 0xFF, 0xFF, 0xFF});

    std::vector<uint8_t> got(100);
    std::memcpy(got.data(), &r, sizeof r);
    EXPECT_EQ(got, want);
}

TEST(ScsiReq, RetstsAndFlagValues)
{
    EXPECT_EQ(SCCMD_READ, 1u);
    EXPECT_EQ(SCCMD_WRITE, 2u);
    EXPECT_EQ(SCCMD_OK, 0);
    EXPECT_EQ(SCCMD_TIMEOUT, 1);
    EXPECT_EQ(SCCMD_BUSY, 2);
    EXPECT_EQ(SCCMD_SENSE, 3);
    EXPECT_EQ(SCCMD_UNKNOWN, 4);
    EXPECT_EQ(SCSIREQ_DEFAULT_TIMEOUT_MS, 120000u);
}

// The header's own static_asserts hold for the 32-bit and the 64-bit Mac programs and for 32-bit
// Linux: compile it for those targets (syntax only, freestanding, so no target libraries are
// needed), as C and as C++.
TEST(ScsiReq, LayoutHoldsForThirtyTwoAndSixtyFourBitTargets)
{
    if (std::system("command -v clang >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "clang is not installed";
    const char* src = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string header = std::string(src) + "/product/mac/QXMem/scsireq.h";
    for (const char* target : {"i386-apple-macosx10.6", "x86_64-apple-macosx10.6", "i386-pc-linux-gnu"}) {
        for (const char* lang : {"c", "c++"}) {
            const std::string cmd = std::string("clang --target=") + target +
                                    " -ffreestanding -fsyntax-only -Wno-pragma-once-outside-header -x " + lang +
                                    " " + qxtest::Quote(header);
            const qxtest::Run r = qxtest::RunCommand(cmd);
            EXPECT_EQ(r.status, 0) << target << " " << lang << ":\n" << r.output;
        }
    }
}

} // namespace
