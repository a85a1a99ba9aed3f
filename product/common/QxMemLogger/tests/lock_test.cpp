// The cross-process lock file: never follows a planted link, changes only its own mode, excludes.
#include "LoggerUtility_Mac.h"
#include "logtest_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using DODILogger::ExclusiveLockWithFile;
using logtest::TempRoot;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

TEST(LockFile, CreatedWorldWritableWhateverTheUmask)
{
    TempRoot root;
    mode_t old = ::umask(077);
    {
        ExclusiveLockWithFile lock;
        EXPECT_TRUE(lock.Lock());
    }
    ::umask(old);
    EXPECT_EQ(modeOf(root.lockPath()), mode_t(0777));

    // An existing lock file of ours with another mode is opened to all again.
    ::chmod(root.lockPath().c_str(), 0600);
    ExclusiveLockWithFile lock;
    EXPECT_TRUE(lock.Lock());
    EXPECT_EQ(modeOf(root.lockPath()), mode_t(0777));
}

TEST(LockFile, PlantedSymbolicLinkIsNotFollowed)
{
    TempRoot root;
    const std::string victim = root.path() + "/victim";
    logtest::touch(victim, 5);
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(::symlink(victim.c_str(), root.lockPath().c_str()), 0);

    ExclusiveLockWithFile lock;
    EXPECT_FALSE(lock.Lock());  // goes on without the lock
    EXPECT_EQ(modeOf(victim), mode_t(0600));
    EXPECT_EQ(logtest::readFile(victim), "xxxxx");

    // A dangling link is not followed to create its target either.
    ::unlink(root.lockPath().c_str());
    ASSERT_EQ(::symlink((root.path() + "/created").c_str(), root.lockPath().c_str()), 0);
    ExclusiveLockWithFile lock2;
    EXPECT_FALSE(lock2.Lock());
    EXPECT_FALSE(logtest::fs::exists(root.path() + "/created"));
}

TEST(LockFile, PlantedHardLinkKeepsItsMode)
{
    TempRoot root;
    const std::string victim = root.path() + "/victim";
    logtest::touch(victim, 5);
    ::chmod(victim.c_str(), 0600);
    ASSERT_EQ(::link(victim.c_str(), root.lockPath().c_str()), 0);

    ExclusiveLockWithFile lock;
    EXPECT_TRUE(lock.Lock());
    EXPECT_EQ(modeOf(victim), mode_t(0600));
    EXPECT_EQ(logtest::readFile(victim), "xxxxx");
}

TEST(LockFile, ExcludesOtherHolders)
{
    TempRoot root;
    auto first = std::make_unique<ExclusiveLockWithFile>();
    ASSERT_TRUE(first->Lock());
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        ExclusiveLockWithFile second;  // its own descriptor: excluded like another process
        second.Lock();
        acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired.load());
    first.reset();  // closing releases the lock
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(LockFile, MissingFolderMeansNoLock)
{
    TempRoot root;
    logtest::fs::remove_all(root.path() + "/tmp");
    ExclusiveLockWithFile lock;
    EXPECT_FALSE(lock.Lock());
}

} // namespace
