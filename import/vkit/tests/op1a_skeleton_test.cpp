// A small OP1a file written with the kit is read by ffprobe and MediaInfo; what they print about
// its partitions, primer and index must match what the kit wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "op1a_skeleton.h"

namespace {

class Op1aSkeletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vkit-op1a.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_file = m_dir / "skeleton.mxf";
        m_skeleton = writeOp1aSkeleton();
        std::ofstream(m_file, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_skeleton.bytes.data()),
                   static_cast<std::streamsize>(m_skeleton.bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Everything the command prints (stdout and stderr); the file path is our own.
    std::string run(const std::string& command) const
    {
        const std::string line = command + " '" + m_file.string() + "' 2>&1";
        FILE* pipe = popen(line.c_str(), "r");
        if (pipe == nullptr)
            return {};
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    static std::string hex(std::uint64_t v)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
        return b;
    }
    static std::string upperHex(std::uint64_t v, int width)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%0*llX", width, static_cast<unsigned long long>(v));
        return b;
    }

    std::filesystem::path m_dir, m_file;
    Op1aSkeleton m_skeleton;
};

} // namespace

TEST_F(Op1aSkeletonTest, LayoutAsWritten)
{
    const Op1aSkeleton& s = m_skeleton;
    EXPECT_EQ(s.bytes.size(), s.footerOffset + 512 + 48);
    EXPECT_EQ(s.headerByteCount % 512, 0u);
    EXPECT_EQ(s.indexByteCount, 512u);
    EXPECT_EQ(s.primerLength, 8 + 18 * s.primerEntries);
    // The Preface follows the primer on the 512-byte grid (version 1.3).
    EXPECT_EQ(s.bytes[512 + 512 + 14], 0x2F);
}

TEST_F(Op1aSkeletonTest, FfprobeReadsPartitionsPrimerAndIndex)
{
    const Op1aSkeleton& s = m_skeleton;
    const std::string out = run("ffprobe -v trace");
    ASSERT_NE(out.find("Format mxf probed"), std::string::npos) << out;

    std::vector<std::string> partitions;
    const std::regex partition(R"(PartitionPack: ThisPartition = 0x([0-9a-f]+), PreviousPartition = 0x([0-9a-f]+), )"
                               R"(FooterPartition = 0x([0-9a-f]+), IndexSID = (\d+), BodySID = (\d+))");
    for (std::sregex_iterator i(out.begin(), out.end(), partition), end; i != end; ++i)
        partitions.push_back((*i)[1].str() + " " + (*i)[2].str() + " " + (*i)[3].str() + " " + (*i)[4].str() + " " +
                             (*i)[5].str());
    const std::string footer = hex(s.footerOffset);
    EXPECT_EQ(partitions, (std::vector<std::string>{"0 0 " + footer + " 1 2", footer + " 0 " + footer + " 0 0"}));

    // The primer pack: its value length, at the first byte after the header partition pack.
    EXPECT_NE(out.find("size " + std::to_string(s.primerLength) + " offset 0x200\n"), std::string::npos) << out;

    EXPECT_NE(out.find("IndexEditRate 25/1\n"), std::string::npos);
    EXPECT_NE(out.find("IndexSID " + std::to_string(s.indexSID) + "\n"), std::string::npos);
    EXPECT_NE(out.find("BodySID " + std::to_string(s.bodySID) + "\n"), std::string::npos);
    EXPECT_NE(out.find("EditUnitByteCount 4096\n"), std::string::npos);
}

TEST_F(Op1aSkeletonTest, MediaInfoReadsPartitionsPrimerAndIndex)
{
    const Op1aSkeleton& s = m_skeleton;
    const std::string out = run("mediainfo --Details=1");
    const std::string footerAt = upperHex(s.footerOffset, 3);

    EXPECT_NE(out.find("000 Closed and Complete Header Partition Pack"), std::string::npos) << out;
    EXPECT_NE(out.find(footerAt + " Closed and Complete Footer Partition Pack"), std::string::npos);
    const std::regex field(R"(\n[0-9A-F]+ +(ThisPartition|FooterPartition|HeaderByteCount|IndexByteCount|IndexSID|BodySID): +(\d+))");
    std::vector<std::string> fields;
    for (std::sregex_iterator i(out.begin(), out.end(), field), end; i != end; ++i)
        fields.push_back((*i)[1].str() + "=" + (*i)[2].str());
    const std::string f = std::to_string(s.footerOffset);
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "ThisPartition=0", "FooterPartition=" + f,
                          "HeaderByteCount=" + std::to_string(s.headerByteCount),
                          "IndexByteCount=" + std::to_string(s.indexByteCount), "IndexSID=1", "BodySID=2",
                          "ThisPartition=" + f, "FooterPartition=" + f, "HeaderByteCount=0", "IndexByteCount=0",
                          "IndexSID=0", "BodySID=0", "BodySID=2", "BodySID=0"}));

    EXPECT_NE(out.find("200 Primer (" + std::to_string(20 + s.primerLength) + " bytes)"), std::string::npos);
    EXPECT_NE(out.find("Count:                                 " + std::to_string(s.primerEntries) + " "),
              std::string::npos);

    const std::regex editRate(R"(Index Edit Rate \(12 bytes\)[\s\S]*?Numerator: +(\d+)[\s\S]*?Denominator: +(\d+))");
    std::smatch rate;
    ASSERT_TRUE(std::regex_search(out, rate, editRate));
    EXPECT_EQ(rate[1].str() + "/" + rate[2].str(), "25/1");
    EXPECT_NE(out.find("IndexSID - 1 (0x1)"), std::string::npos);
    EXPECT_NE(out.find("BodySID - 2 (0x2)"), std::string::npos);

    EXPECT_NE(out.find(upperHex(s.footerOffset + 512, 3) + " Random Index Pack (48 bytes)"), std::string::npos);
    EXPECT_NE(out.find("ByteOffset:                           " + f + " "), std::string::npos);
}
