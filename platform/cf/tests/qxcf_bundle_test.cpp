/*
 * Tests opening of bundle folders on a small bundle built in a temporary folder. One test writes
 * an Info.plist and reads it back through Bundle; the other opens bundles whose folder or list is
 * missing or broken.
 */
#include "qxcf.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qx::cf::Bundle;
using qx::cf::PropertyList;

namespace {

// `tmp` is declared first because `root` is initialised from it, and the constructor body needs it
// to make the Contents folder.
struct BundleDir {
    BundleDir()
    {
        bundle = tmp.path + "/qxfamfs.fs";
        fs::create_directories(bundle + "/Contents");
    }
    qxtest::TempDir tmp{"qxcf-bundle"};
    std::string root{tmp.path};
    std::string bundle;
};

TEST(Bundle, ReadsInfoPlistKeys)
{
    BundleDir d;
    PropertyList info = PropertyList::dictionary();
    info.setString("CFBundleVersion", "1.2.3");
    info.setString("CFBundleShortVersionString", "1.2");
    ASSERT_TRUE(info.writeFile(d.bundle + "/Contents/Info.plist", qx::cf::PlistFormat::Binary));

    // The added slash must not show up in path() or in the paths built from it.
    auto b = Bundle::open(d.bundle + "/");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path(), d.bundle);
    EXPECT_EQ(b->infoPlistPath(), d.bundle + "/Contents/Info.plist");
    EXPECT_EQ(b->resourcesPath(), d.bundle + "/Contents/Resources");
    EXPECT_EQ(b->infoString("CFBundleVersion"), "1.2.3");
    EXPECT_EQ(b->infoString("CFBundleShortVersionString"), "1.2");
    EXPECT_FALSE(b->infoString("CFBundleIdentifier"));
}

TEST(Bundle, MissingFolderOrInfoPlist)
{
    BundleDir d;
    EXPECT_FALSE(Bundle::open(d.root + "/absent.fs"));
    EXPECT_FALSE(Bundle::open(""));

    // No Info.plist, or a malformed one: the bundle opens with an empty dictionary.
    auto b = Bundle::open(d.bundle);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->infoDictionary().isDictionary());
    EXPECT_FALSE(b->infoString("CFBundleVersion"));

    std::ofstream(d.bundle + "/Contents/Info.plist") << "<plist><dict><key>CFBundleVersion";
    // Opened again because the list is read only in open; the earlier `b` would not notice the new
    // file.
    b = Bundle::open(d.bundle);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->infoString("CFBundleVersion"));
}

} // namespace
