/*
 * Tests loading and saving of a card image folder, whose state is kept in card.json. The tests
 * write that file by hand or through save, load it, and check the fields or the error. Together
 * they cover defaults and unknown keys, a failed save, and input that load must turn down. Each
 * test works in a temporary folder of its own.
 */
#include "cardimage.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

TEST(CardImage, SaveAndLoadKeepsStateAndUnknownKeys)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    {
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before load reads it.
        std::ofstream(dir + "/card.json") << R"({"label":"MYCARD","capacity":1024,"future":{"x":1}})";
    }
    qx::CardImage c = qx::CardImage::load(dir);
    EXPECT_EQ(c.label, "MYCARD");
    EXPECT_EQ(c.capacity, 1024u);
    EXPECT_EQ(c.vendor, "VONQ");  // default
    c.writeProtected = true;
    c.drive["faults"] = nlohmann::json::array();
    c.save(dir);
    // The test made only card.json, so this folder must come from save.
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/files"));

    qx::CardImage d = qx::CardImage::load(dir);
    EXPECT_TRUE(d.writeProtected);
    // The key "future" has no field in CardImage, yet it must survive load, save and a second
    // load.
    EXPECT_EQ(d.toJson()["future"]["x"], 1);
    EXPECT_TRUE(d.drive.contains("faults"));
}

TEST(CardImage, SaveRefusesTextThatIsNotUtf8AndKeepsTheOldFile)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    qx::CardImage c;
    c.save(dir);
    // The byte 0xFF never occurs in UTF-8, so this label cannot be written as JSON text.
    c.label = "BAD\xff";
    EXPECT_THROW(c.save(dir), qx::CardImageError);
    // The file still holds the default label from the first save, so the failed save neither
    // emptied nor replaced it.
    EXPECT_EQ(qx::CardImage::load(dir).label, qx::CardImage().label);
}

TEST(CardImage, RefusesBrokenFiles)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError);  // missing
    // In order: text that ends too early, a root that is not an object, a string where a number
    // belongs, and a number where a boolean belongs.
    const char* bad[] = {"{", "[1,2]", R"({"capacity":"big"})", R"({"inserted":3})"};
    for (const char* text : bad) {
        std::ofstream(dir + "/card.json", std::ios::trunc) << text;
        EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError) << text;
    }
}

// Hostile files get a clear error before anything recurses over them or converts a number
// that does not fit.
TEST(CardImage, RefusesHostileFiles)
{
    qxtest::TempDir tmp("qxcardimage");
    const std::string& dir = tmp.path;
    struct Case {
        std::string text;
        std::string error; // part of the message
    };
    // The cases sit close to the limits where they can. The object around "drive" counts as a
    // level, so 65 braces inside it make 66. The long label is 2 << 20 = 2097152 characters, twice
    // the size limit. 18446744073709551616 is 2^64 and 4294967296 is 2^32, each one more than the
    // largest unsigned value of that width.
    const Case cases[] = {
        {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 64 levels"},
        {R"({"drive":)" + std::string(65, '{') + std::string(65, '}') + "}", "nested deeper than 64 levels"},
        {"{\"label\":\"" + std::string(2 << 20, 'x') + "\"}", "larger than 1048576 bytes"},
        {R"({"capacity":1e300})", R"(bad value for "capacity": 1e+300 is not a whole number)"},
        {R"({"capacity":1e999})", "number overflow"},  // the parser's own error
        {R"({"capacity":-1})", R"(bad value for "capacity": -1 is not)"},
        {R"({"capacity":2.5})", R"(bad value for "capacity": 2.5 is not)"},
        {R"({"capacity":18446744073709551616})", R"(bad value for "capacity")"},
        {R"({"mediaStatus":4294967296})", R"(bad value for "mediaStatus": 4294967296 is not a whole number from 0 to 4294967295)"},
        {R"({"mediaStatus":"1"})", R"(bad value for "mediaStatus": not a number)"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir + "/card.json", std::ios::trunc) << c.text;
        try {
            qx::CardImage::load(dir);
            // Reached only when load did not throw; the text is cut to 80 characters because some
            // cases are very long.
            ADD_FAILURE() << c.text.substr(0, 80) << " was accepted";
        } catch (const qx::CardImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Nesting inside strings is text; 64 levels are fine; whole numbers written as floats are too.
    std::ofstream(dir + "/card.json", std::ios::trunc)
        << R"({"label":"[[[[{{{{","capacity":1e6,"mediaStatus":4294967295,"drive":)" << std::string(63, '[')
        << std::string(63, ']') << "}";
    // The outer object and 63 arrays make exactly 64 levels, the deepest nesting accepted.
    qx::CardImage c = qx::CardImage::load(dir);
    EXPECT_EQ(c.label, "[[[[{{{{");
    EXPECT_EQ(c.capacity, 1000000u);
    EXPECT_EQ(c.mediaStatus, 4294967295u);

    // A FIFO in place of card.json is refused at once instead of waited on.
    std::filesystem::remove(dir + "/card.json");
    // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((dir + "/card.json").c_str(), 0600), 0);
    EXPECT_THROW(qx::CardImage::load(dir), qx::CardImageError);
}

} // namespace
