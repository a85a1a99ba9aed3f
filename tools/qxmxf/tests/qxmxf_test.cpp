// qxmxf ls and size over card images.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "CatalogueFixture.h"

namespace {

// Runs the qxmxf program as a child process against card images built in temporary folders, then
// compares its exit status and printed text. The ToolCard fixture writes a catalogue of four
// records together with tiny recordings, and its tests check the listing, single sizes and
// failures over that card. The last test builds its own card, so that the catalogue file can be
// taken away.
qxtest::Run run(const std::string& args)
{
    return qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxmxf")) + " " + args);
}

struct ToolCard : ::testing::Test {
    qxtest::TempDir dir;
    void SetUp() override
    {
        VFAMCORE::RAW_FILE_ENTRY eye = qxtest::sstpRecord("C0002");
        // With this flag set, one record stands for two virtual files, C0002_L.mxf and
        // C0002_R.mxf, so both recordings are written below.
        eye.bytes[VFAMCORE::RAW_FILE_ENTRY::FLAGS_3D] = 0x40;
        VFAMCORE::RAW_FILE_ENTRY sub = qxtest::qxrawRecord("A001");
        qxtest::setFolder(sub, "SUB");
        VFAMCORE::RAW_FILE_ENTRY bad = qxtest::sstpRecord("BAD");
        // This value makes the clip unsupported, which gives the tests their error -8 case.
        bad.bytes[VFAMCORE::RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE] = 7;
        qxtest::writeCardImage(dir.path, qxtest::catalogueBytes({qxtest::sstpRecord("C0001"), eye, sub, bad}));
        // NOTE.txt has no catalogue record; the exact comparison of the listing would fail if it
        // showed up. Three bytes per recording are enough, because the expected sizes do not come
        // from these files.
        for (const char* raw : {"C0001.stp", "C0002_L.stp", "C0002_R.stp", "SUB/A001.s8r", "BAD.stp", "NOTE.txt"})
            qxtest::writeFile(dir.path + "/files/Clip/" + raw, {1, 2, 3});
    }
};

} // namespace

TEST_F(ToolCard, LsListsEveryVirtualFileWithItsSize)
{
    qxtest::Run r = run("ls " + dir.path);
    EXPECT_EQ(r.status, 0) << r.output;
    size_t firstEnd = r.output.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << r.output;
    // An unsupported clip is listed with the engine's error instead of a size.
    const std::string unsupported =
        "           -  /Clip/BAD.mxf  (error -8:  (file name \"/Clip/BAD.mxf\"(/Clip/BAD.stp) is not supported)";
    // Only the start of the first line is compared, while everything after its newline must match
    // exactly, so an extra or missing line fails.
    EXPECT_EQ(r.output.substr(0, unsupported.size()), unsupported);
    EXPECT_EQ(r.output.substr(firstEnd + 1),
              "   380395056  /Clip/C0001.mxf\n"
              "   380395056  /Clip/C0002_L.mxf\n"
              "   380395056  /Clip/C0002_R.mxf\n"
              "  1020950064  /Clip/SUB/A001.mxf\n");
}

TEST_F(ToolCard, SizeAndItsFailures)
{
    // Status 1 marks a request that failed on the card, 2 a wrong command line. The first two rows
    // also show that lookup ignores case.
    struct Case {
        std::string args;
        int status;
        std::string out; // start of the output
    } cases[] = {
        {"size " + dir.path + " /Clip/C0001.MXF", 0, "380395056\n"},
        {"size " + dir.path + " /clip/sub/a001.mxf", 0, "1020950064\n"},
        {"size " + dir.path + " /Clip/NOPE.MXF", 1, "qxmxf: /Clip/NOPE.MXF: error 1000:  (file name \"/Clip/NOPE.MXF\" is not registed on FileEntries)"},
        {"size " + dir.path + " /Clip/BAD.MXF", 1, "qxmxf: /Clip/BAD.MXF: error -8:"},
        {"ls " + dir.path + "/files", 1, "qxmxf: cannot create a volume over " + dir.path + "/files: error -5: API call was passed some other invalid parameter."},
        {"size " + dir.path, 2, "usage: qxmxf"},
        {"frob " + dir.path, 2, "usage: qxmxf"},
        {"--max-open x ls " + dir.path, 2, "qxmxf: --max-open needs a number"},
        {"--help", 0, "usage: qxmxf"},
    };
    for (const Case& c : cases) {
        qxtest::Run r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.substr(0, c.out.size()), c.out) << c.args;
    }
}

TEST(Tool, CardWithoutCatalogue)
{
    qxtest::TempDir dir;
    qxtest::writeCardImage(dir.path, {});
    // The image is written whole first, so the catalogue is the only thing missing.
    std::remove((dir.path + "/files/FileEntries.bin").c_str());
    qxtest::Run r = run("ls " + dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("error -1:"), std::string::npos) << r.output;
}
