// Over the sample card that `qxcard make` writes: the catalogue yields one virtual file per raw
// recording (two for a 3D clip, one recording per eye) with the layout's sizes, and `qxmxf ls`
// lists them with those sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "CatalogueFixture.h"
#include "HeaderInfoProvider.h"
#include "xercesc_x/xstring.h"

namespace fs = std::filesystem;

namespace {

// Runs qxmxf; `out` gets what it printed.
int qxmxf(const std::string& args, std::string* out)
{
    qxtest::Run r = qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxmxf")) + " " + args);
    *out = r.output;
    return r.status;
}

struct SampleCard : ::testing::Test {
    qxtest::TempDir dir;
    std::string card;
    std::map<std::string, uint64_t> raw; // "/Clip/..." path of every raw recording, its size
    void SetUp() override
    {
        card = dir.path + "/card";
        qxtest::MakeCard(card);
        fs::path files = fs::path(card) / "files";
        for (const auto& e : fs::recursive_directory_iterator(files)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".stp" || ext == ".s8r"))
                raw["/" + fs::relative(e.path(), files).generic_string()] = e.file_size();
        }
        ASSERT_FALSE(raw.empty());
    }
};

} // namespace

TEST_F(SampleCard, CatalogueYieldsOneVirtualFilePerRawRecording)
{
    _SystemProf_Param param;
    std::memset(&param, 0, sizeof param);
    auto provider = VFAMCORE::HeaderInfoProvider::create(xercesc_x::c2w(card + "/files"), param);
    std::set<std::string> seen;
    int eyes = 0;
    for (const auto& entry : provider->files()) {
        const VFAMCORE::HEADER_INFO& h = *entry.second;
        std::string rawPath = xercesc_x::w2c(h.raw_file_path);
        ASSERT_TRUE(raw.count(rawPath)) << rawPath << " is in the catalogue but not on the card";
        EXPECT_EQ(h.is_supported, DODI_TRUE) << rawPath;
        EXPECT_TRUE(seen.insert(rawPath).second) << rawPath;
        if (h.dimension_type == 3) {
            // A left eye has its right eye: one 3D record, two recordings, two virtual files.
            std::string right = rawPath.substr(0, rawPath.size() - 6) + "_R.stp";
            EXPECT_TRUE(raw.count(right)) << rawPath;
            auto twin = provider->getHeaderInfo(xercesc_x::c2w(right.substr(0, right.size() - 4) + ".mxf"));
            ASSERT_TRUE(twin) << right;
            EXPECT_EQ(twin->dimension_type, 2u);
            EXPECT_EQ(twin->file_size, h.file_size);
            ++eyes;
        }
        // The recording holds the file header, every whole segment the layout counts, and the
        // last segment at least up to its video area.
        ASSERT_GT(h.segment_count, 0u) << rawPath;
        uint64_t before = 2048 + uint64_t(h.segment_count - 1) * h.segment_size;
        EXPECT_GT(raw[rawPath], before + h.audio_area_size + h.metadata_area_size) << rawPath;
        EXPECT_LE(raw[rawPath], before + h.segment_size) << rawPath;
        EXPECT_EQ(h.file_size, h.header_length + uint64_t(h.frame_num) * h.edit_unit_size + h.footer_length);
    }
    EXPECT_EQ(seen.size(), raw.size());
    EXPECT_GE(eyes, 1) << "the sample card has a 3D clip";
}

TEST_F(SampleCard, QxmxfLsListsTheCatalogueSizes)
{
    _SystemProf_Param param;
    std::memset(&param, 0, sizeof param);
    auto provider = VFAMCORE::HeaderInfoProvider::create(xercesc_x::c2w(card + "/files"), param);
    std::string out;
    ASSERT_EQ(qxmxf("ls " + card, &out), 0) << out;
    std::istringstream lines(out);
    size_t count = 0;
    unsigned long long size;
    std::string path;
    while (lines >> size >> path) {
        auto h = provider->getHeaderInfo(xercesc_x::c2w(path));
        ASSERT_TRUE(h) << path;
        EXPECT_EQ(size, h->file_size) << path;
        ++count;
    }
    EXPECT_EQ(count, raw.size()) << out;
}

// The benchmark reads the whole virtual file and the whole recording in each of its rounds,
// with the page cache as found or dropped before each read; a virtual file without a recording
// beside it is an error.
TEST_F(SampleCard, QxmxfBenchReadsBothFilesWhole)
{
    std::string out;
    ASSERT_EQ(qxmxf("size " + card + " /Clip/A001.mxf", &out), 0) << out;
    const unsigned long long virtualSize = std::stoull(out);
    const unsigned long long rawSize = raw.at("/Clip/A001.stp");
    for (const std::string option : {"", "--cold ", "--rounds 3 "}) {
        ASSERT_EQ(qxmxf("bench " + option + card + " /Clip/A001.mxf", &out), 0) << out;
        const std::string virtualLine = "virtual file   /Clip/A001.mxf: " + std::to_string(virtualSize) + " bytes in ";
        const std::string rawLine = "raw recording  A001.stp: " + std::to_string(rawSize) + " bytes in ";
        size_t rounds = 0;
        for (size_t at = out.find(virtualLine); at != std::string::npos; at = out.find(virtualLine, at + 1))
            ++rounds;
        EXPECT_EQ(rounds, option == "--rounds 3 " ? 3u : 5u) << out;
        EXPECT_NE(out.find(rawLine), std::string::npos) << out;
        EXPECT_NE(out.find(option == "--rounds 3 " ? "median of rounds 2 to 3" : "median of rounds 2 to 5"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("ratio"), std::string::npos) << out;
        EXPECT_NE(out.find("peak memory"), std::string::npos) << out;
        EXPECT_NE(out.find(option == "--cold " ? "page cache       cold" : "page cache       as found"),
                  std::string::npos)
            << out;
    }
    fs::remove(fs::path(card) / "files/Clip/A001.stp");
    EXPECT_EQ(qxmxf("bench " + card + " /Clip/A001.mxf", &out), 1) << out;
    EXPECT_NE(out.find("no raw recording beside it"), std::string::npos) << out;
    EXPECT_EQ(qxmxf("bench --rounds 1 " + card + " /Clip/A002_L.mxf", &out), 2) << out;
}
