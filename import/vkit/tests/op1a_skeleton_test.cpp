// A small OP1a file written with the kit is read by ffprobe and MediaInfo; what they print about
// its partitions, primer and index must match what the kit wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "op1a_skeleton.h"
#include "qxtest.h"

namespace {

// Every test gets a newly written skeleton in its own temporary directory, and compares tool
// output with the numbers kept in m_skeleton.
class Op1aSkeletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = std::filesystem::path(m_dir.path) / "skeleton.mxf";
        m_skeleton = writeOp1aSkeleton();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before another process opens the file.
        std::ofstream(m_file, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_skeleton.bytes.data()),
                   static_cast<std::streamsize>(m_skeleton.bytes.size()));
    }

    // Everything the command prints (stdout and stderr); the file path is our own.
    std::string run(const std::string& command) const
    {
        // Only the output is kept, so a command that fails shows up as missing text in the
        // expectations.
        return qxtest::RunCommand(command + " " + qxtest::Quote(m_file.string())).output;
    }

    // Lower case without padding, matching ffprobe's offsets: 3072 becomes "c00".
    static std::string hex(std::uint64_t v)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
        return b;
    }
    // The width is a minimum, filled with zeros: at width 3, 0 becomes "000", 3072 "C00" and 4096
    // "1000".
    static std::string upperHex(std::uint64_t v, int width)
    {
        char b[32];
        std::snprintf(b, sizeof b, "%0*llX", width, static_cast<unsigned long long>(v));
        return b;
    }

    // The lines of text that contain `marker`.
    static std::vector<std::string> linesWith(const std::string& text, const std::string& marker)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find(marker) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // "name: value" fields of MediaInfo's detail lines ("<offset>  name:   value (hex)").
    static std::vector<std::string> fieldsNamed(const std::string& text, const std::vector<std::string>& names)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string offset, name, value;
            // Names of several words drop out here, because their second token has no colon. A
            // line such as "018 IndexSID: 1 (0x1)" passes and yields "IndexSID=1".
            if (!(words >> offset >> name >> value) || name.empty() || name.back() != ':')
                continue;
            name.pop_back();
            // Results follow the order of the text, not of the wanted names, and repeats are kept,
            // so callers can compare whole sequences.
            for (const auto& wanted : names)
                if (name == wanted)
                    out.push_back(name + "=" + value);
        }
        return out;
    }

    qxtest::TempDir m_dir{"vkit-op1a"};
    std::filesystem::path m_file;
    Op1aSkeleton m_skeleton;
};

} // namespace

TEST_F(Op1aSkeletonTest, LayoutAsWritten)
{
    const Op1aSkeleton& s = m_skeleton;
    // After the 512-byte footer pack comes the random index pack: 16 key bytes, 4 length bytes,
    // two 12-byte entries and a 4-byte total make 48.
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
    // The partition, primer and index lines are printed only at trace level.
    const std::string out = run("ffprobe -v trace");
    ASSERT_NE(out.find("Format mxf probed"), std::string::npos) << out;

    const std::string footer = hex(s.footerOffset);
    std::vector<std::string> partitions;
    for (const std::string& line : linesWith(out, "PartitionPack: "))
        partitions.push_back(line.substr(line.find("PartitionPack: ")));
    // Comparing the whole list also proves that there are exactly two partitions, in file order.
    EXPECT_EQ(partitions,
              (std::vector<std::string>{
                  "PartitionPack: ThisPartition = 0x0, PreviousPartition = 0x0, FooterPartition = 0x" + footer +
                      ", IndexSID = 1, BodySID = 2",
                  "PartitionPack: ThisPartition = 0x" + footer + ", PreviousPartition = 0x0, FooterPartition = 0x" +
                      footer + ", IndexSID = 0, BodySID = 0"}));

    // The primer pack: its value length, at the first byte after the header partition pack.
    EXPECT_NE(out.find("size " + std::to_string(s.primerLength) + " offset 0x200\n"), std::string::npos) << out;

    // The newline in each pattern pins the full number; without it "BodySID 2" would also match
    // 20.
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
    const std::vector<std::string> fields = fieldsNamed(
        out, {"ThisPartition", "FooterPartition", "HeaderByteCount", "IndexByteCount", "IndexSID", "BodySID"});
    const std::string f = std::to_string(s.footerOffset);
    // Six fields for the header pack, six for the footer pack. The last two BodySID values come
    // from the two random index pack entries.
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "ThisPartition=0", "FooterPartition=" + f,
                          "HeaderByteCount=" + std::to_string(s.headerByteCount),
                          "IndexByteCount=" + std::to_string(s.indexByteCount), "IndexSID=1", "BodySID=2",
                          "ThisPartition=" + f, "FooterPartition=" + f, "HeaderByteCount=0", "IndexByteCount=0",
                          "IndexSID=0", "BodySID=0", "BodySID=2", "BodySID=0"}));

    // MediaInfo counts key and length too, hence 20 more than the value length; 200 is the
    // hexadecimal offset 512.
    EXPECT_NE(out.find("200 Primer (" + std::to_string(20 + s.primerLength) + " bytes)"), std::string::npos);
    EXPECT_NE(out.find("Count:                                 " + std::to_string(s.primerEntries) + " "),
              std::string::npos);

    const std::size_t rateAt = out.find("Index Edit Rate (12 bytes)");
    ASSERT_NE(rateAt, std::string::npos);
    // The search is limited to the text between the two index labels, so that numerators of other
    // rates cannot slip in.
    const std::vector<std::string> rate =
        fieldsNamed(out.substr(rateAt, out.find("Index Start Position", rateAt) - rateAt), {"Numerator", "Denominator"});
    EXPECT_EQ(rate, (std::vector<std::string>{"Numerator=25", "Denominator=1"}));
    EXPECT_NE(out.find("IndexSID - 1 (0x1)"), std::string::npos);
    EXPECT_NE(out.find("BodySID - 2 (0x2)"), std::string::npos);

    // The random index pack directly follows the 512 bytes of the footer pack.
    EXPECT_NE(out.find(upperHex(s.footerOffset + 512, 3) + " Random Index Pack (48 bytes)"), std::string::npos);
    EXPECT_NE(out.find("ByteOffset:                           " + f + " "), std::string::npos);
}
