// The card's file tree: counting and erasing never follow links out of it.
#include "cardfiles.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(CardFiles, UsageAndEraseStayInside)
{
    qxtest::TempDir tmp("qxcardfiles");
    const std::string& root = tmp.path;
    fs::create_directories(root + "/outside");
    std::ofstream(root + "/outside/big") << std::string(1000, 'x');
    fs::create_directories(root + "/files/a");
    std::ofstream(root + "/files/a/f") << "1234";
    fs::create_directory_symlink("../outside", root + "/files/link");

    qx::drive::CardFiles files(root + "/files");
    uint32_t entries = 0;
    uint64_t bytes = 0;
    files.usage(entries, bytes);
    EXPECT_EQ(entries, 2u);   // a and a/f; the link is not followed
    EXPECT_EQ(bytes, 4u);

    int fd = -1;
    EXPECT_EQ(files.openFile("/link/big", fd), qx::drive::CardFiles::Error::Escape);
    EXPECT_EQ(fd, -1);

    EXPECT_TRUE(files.eraseAll());
    EXPECT_TRUE(fs::is_empty(root + "/files"));
    EXPECT_TRUE(fs::exists(root + "/outside/big"));
    EXPECT_FALSE(files.writeRootFileIfEmpty("../x", "y"));
}

} // namespace
