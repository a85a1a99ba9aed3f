#include "cardimage.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(CardImage, SaveAndLoadKeepsStateAndUnknownKeys)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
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
}

TEST(CardImage, SaveRefusesTextThatIsNotUtf8AndKeepsTheOldFile)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    qx::CardImage c;
    c.save(dir);
    c.label = "BAD\xff";
    EXPECT_THROW(c.save(dir), qx::CardImageError);
    EXPECT_EQ(qx::CardImage::load(dir).label, qx::CardImage().label);
}

TEST(CardImage, RefusesBrokenFiles)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError);  // missing
    const char* bad[] = {"{", "[1,2]", R"({"capacity":"big"})", R"({"inserted":3})"};
    for (const char* text : bad) {
        std::ofstream(dir + "/card.json", std::ios::trunc) << text;
        EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError) << text;
    }
}

} // namespace
