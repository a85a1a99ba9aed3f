// What the engine opens on a card image: nothing outside the volume root, only regular files, a
// catalogue no larger than a card can need. Each refusal is the engine's open error at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CatalogueFixture.h"
#include "HeaderInfoProvider.h"

namespace fs = std::filesystem;

namespace {

// A tool that hangs is stopped after 60 s (status 124).
qxtest::Run qxmxf(const std::string& args)
{
    return qxtest::RunCommand("timeout 60 " + qxtest::Quote(qxtest::ToolPath("qxmxf")) + " " + args);
}

struct PlantedCard : ::testing::Test {
    qxtest::TempDir dir{"qxmxf-planted"};
    std::string card = dir.path + "/card";
    std::string files = card + "/files";
    std::vector<uint8_t> catalogue = qxtest::catalogueBytes({qxtest::sstpRecord("C0001")});
    void SetUp() override { qxtest::writeCardImage(card, catalogue); }
};

// A recording moved out of the card and linked back in is not read: cat gives the open error
// and not one byte of the file.
TEST(PlantedRecording, ARecordingLinkedOutsideIsAnOpenErrorAndNoOutsideByte)
{
    qxtest::TempDir dir("qxmxf-planted");
    const std::string card = dir.path + "/card";
    qxtest::MakeCard(card, "--clip name=C1,frames=2 --pictures pattern");
    const std::string cat = "cat " + qxtest::Quote(card) + " /Clip/C1.MXF";
    qxtest::Run whole = qxmxf(cat);
    ASSERT_EQ(whole.status, 0) << whole.output.substr(0, 300);

    fs::rename(card + "/files/Clip/C1.stp", dir.path + "/C1.stp");
    fs::create_symlink("../../../C1.stp", card + "/files/Clip/C1.stp");
    ASSERT_TRUE(fs::is_regular_file(card + "/files/Clip/C1.stp")) << "the link resolves";
    qxtest::Run r = qxmxf(cat);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("qxmxf: /Clip/C1.MXF: ", 0), 0u) << r.output.substr(0, 300);
    EXPECT_NE(r.output.find("error -1100:  (file open error"), std::string::npos) << r.output.substr(0, 300);
    EXPECT_LT(r.output.size(), 300u) << "bytes of the virtual file were written";
}

// ls, size and cat over a catalogue that is a link out of the card, a FIFO (which no one ever
// writes), a folder, or a sparse file larger than a card can need: each stops at once with the
// catalogue's error.
TEST_F(PlantedCard, ACatalogueThatIsNotAPlainFileOfTheCardIsRefusedAtOnce)
{
    const std::string catalogue = files + "/FileEntries.bin";
    const auto plant = [&](const std::string& what) {
        fs::remove_all(catalogue);
        if (what == "link out") {
            qxtest::writeFile(dir.path + "/outside.bin", this->catalogue);
            fs::create_symlink("../../outside.bin", catalogue);
        } else if (what == "fifo") {
            ASSERT_EQ(::mkfifo(catalogue.c_str(), 0600), 0);
        } else if (what == "folder") {
            fs::create_directory(catalogue);
        } else if (what == "sparse 2 GiB") {
            qxtest::writeFile(catalogue, this->catalogue);
            ASSERT_EQ(::truncate(catalogue.c_str(), 2ll << 30), 0);
        }
    };
    for (const char* what : {"link out", "fifo", "folder", "sparse 2 GiB"}) {
        for (const std::string& command : {"ls " + qxtest::Quote(card), "size " + qxtest::Quote(card) + " /Clip/C0001.MXF",
                                          "cat " + qxtest::Quote(card) + " /Clip/C0001.MXF"}) {
            SCOPED_TRACE(std::string(what) + ": " + command);
            plant(what);
            qxtest::Run r = qxmxf(command);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("cannot create a volume"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("error -1:"), std::string::npos) << r.output;
        }
    }
    // The largest catalogue a card can need is still read.
    qxtest::writeFile(catalogue, this->catalogue);
    ASSERT_EQ(::truncate(catalogue.c_str(), off_t(VFAMCORE::HeaderInfoProvider::kMaxCatalogueSize)), 0);
    qxtest::Run r = qxmxf("size " + qxtest::Quote(card) + " /Clip/C0001.MXF");
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
