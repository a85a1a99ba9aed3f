#include "cardimage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::string tempDir()
{
    char tmpl[] = "/tmp/qxcard-XXXXXX";
    return mkdtemp(tmpl);
}

TEST(CardImage, SaveAndLoadKeepsStateAndUnknownKeys)
{
    std::string dir = tempDir();
    {
        std::ofstream(dir + "/card.json") << R"({"label":"MYCARD","capacity":1024,"future":{"x":1}})";
    }
    qx::CardImage c = qx::CardImage::load(dir);
    EXPECT_EQ(c.label, "MYCARD");
    EXPECT_EQ(c.capacity, 1024u);
    EXPECT_EQ(c.vendor, "VONQ");  // default
    c.writeProtected = true;
    c.drive["faults"] = nlohmann::json::array();
    c.save(dir);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/files"));

    qx::CardImage d = qx::CardImage::load(dir);
    EXPECT_TRUE(d.writeProtected);
    EXPECT_EQ(d.toJson()["future"]["x"], 1);
    EXPECT_TRUE(d.drive.contains("faults"));
    std::filesystem::remove_all(dir);
}

TEST(CardImage, SaveRefusesTextThatIsNotUtf8AndKeepsTheOldFile)
{
    std::string dir = tempDir();
    qx::CardImage c;
    c.save(dir);
    c.label = "BAD\xff";
    EXPECT_THROW(c.save(dir), qx::CardImageError);
    EXPECT_EQ(qx::CardImage::load(dir).label, qx::CardImage().label);
    std::filesystem::remove_all(dir);
}

TEST(CardImage, RefusesBrokenFiles)
{
    std::string dir = tempDir();
    EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError);  // missing
    const char* bad[] = {"{", "[1,2]", R"({"capacity":"big"})", R"({"inserted":3})"};
    for (const char* text : bad) {
        std::ofstream(dir + "/card.json", std::ios::trunc) << text;
        EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError) << text;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
