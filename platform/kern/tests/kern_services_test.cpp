// Tagged allocation, the sysctl tree, copyin/copyout with uio, and process lookup.
#include "kern_malloc.h"
#include "kern_proc.h"
#include "kern_sysctl.h"
#include "kern_test_util.h"
#include "kern_thread.h"
#include "kern_uio.h"

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Services = KernTest;

// Two tags go through allocation, release, a planned failure and an early tag free. The counts of
// a may move only with calls that name a, and every OSFree repeats the size given at allocation,
// because a different size is fatal, as WrongFreeIsFatal shows.
TEST_F(Services, TaggedAllocationCountsBlocksPerTag)
{
    OSMallocTag a = OSMalloc_Tagalloc("com.vonq.filesystems.qxfamfs", OSMT_DEFAULT);
    OSMallocTag b = OSMalloc_Tagalloc("other", OSMT_DEFAULT);
    void* p = OSMalloc(100, a);
    void* q = OSMalloc_nowait(28, a);
    void* r = OSMalloc(7, b);
    ASSERT_TRUE(p && q && r);
    uint64_t blocks, bytes;
    // The two blocks of a add up to 100 + 28 = 128 bytes. The 7 bytes of r are charged to b and
    // must not show here.
    OSMalloc_Tagstats(a, &blocks, &bytes);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(bytes, 128u);
    OSFree(p, 100, a);
    OSMalloc_Tagstats(a, &blocks, &bytes);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(bytes, 28u);
    // A request for zero bytes gives null. It is made before the failure below is armed, so it
    // cannot be confused with the planned one.
    EXPECT_EQ(OSMalloc(0, a), nullptr);

    // A chosen allocation fails once, the next ones succeed.
    OSMalloc_Tagfail(a, 1);
    // The 1 given to OSMalloc_Tagfail lets one allocation through: this one succeeds, the second
    // returns null, and the third succeeds again because the failure fires only once.
    void* ok = OSMalloc(8, a);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(OSMalloc(8, a), nullptr);
    void* again = OSMalloc(8, a);
    EXPECT_NE(again, nullptr);
    OSFree(ok, 8, a);
    OSFree(again, 8, a);

    // A tag freed with blocks left stays until the last one goes, and says so.
    OSMalloc_Tagfree(a);
    // The one block left is q with its 28 bytes, since p, ok and again have been freed.
    EXPECT_NE(systemLog().find("tag \"com.vonq.filesystems.qxfamfs\" still has 1 blocks"),
              std::string::npos);
    // The handle a still works after OSMalloc_Tagfree because q keeps the tag alive. This free
    // takes the last block, so a must not be used after it.
    OSFree(q, 28, a);
    OSFree(r, 7, b);
    OSMalloc_Tagfree(b);

    // The count is compared with a reading taken just before, so blocks that are already live
    // elsewhere do not disturb the check.
    uint64_t before = kalloc_live_blocks();
    void* k = kalloc(4096);
    EXPECT_EQ(kalloc_live_blocks(), before + 1);
    kfree(k, 4096);
    EXPECT_EQ(kalloc_live_blocks(), before);
}

// A log file larger than the limit makes the next line begin a new file; the full ones move to
// "<path>.1", ".2", and only the newest files of the count are kept.
TEST_F(Services, TheLogIsSizeLimited)
{
    // One line is 3 digits, a space, 99 letters and a newline, 104 bytes. Nine lines make 936
    // bytes and ten make 1040, the first size above 1000, so a file takes ten lines. Of the 100
    // lines, the three files kept hold 070 to 099.
    kern_log_set_limits(1000, 3);
    const std::string line(99, 'x');
    for (int i = 0; i < 100; ++i)
        IOLog("%03d %s\n", i, line.c_str());
    // TearDown resets only the log paths, so the size limits have to be raised again here or later
    // tests would lose log lines to rotation.
    kern_log_set_limits(10485760, 8);
    const std::string live = systemLog(), first = readFile(root + "/system.log.1"),
                      second = readFile(root + "/system.log.2");
    EXPECT_FALSE(std::filesystem::exists(root + "/system.log.3"));
    for (const std::string* text : {&live, &first, &second}) {
        EXPECT_FALSE(text->empty());
        EXPECT_LE(text->size(), 1000u + 104u);  // the limit and one line at most
    }
    EXPECT_NE(live.find("099 "), std::string::npos);     // the newest line in the live file
    // The letters of a line contain no digits, so a number followed by a space can match only at
    // the start of a line.
    EXPECT_EQ(second.find("000 "), std::string::npos);  // the oldest lines gone
    // Every line is whole, and in order across the files.
    const std::string all = second + first + live;
    // The text was joined oldest file first. A remainder here would mean a line cut at a file
    // change, and the loop below relies on the fixed stride of 104 to find each number.
    EXPECT_EQ(all.size() % 104, 0u);
    int last = -1;
    for (size_t at = 0; at < all.size(); at += 104) {
        const int n = std::stoi(all.substr(at, 3));
        // The first number is compared with itself, so the check does not fix where the kept files
        // begin. From the second line on, each number must be one more than the last, which also
        // catches a line lost between two files.
        EXPECT_EQ(n, last < 0 ? n : last + 1);
        last = n;
    }
    EXPECT_EQ(last, 99);
}

// EXPECT_DEATH runs its statement in a child process, so p is still live in this process after the
// first two checks and can then be freed properly.
TEST_F(Services, WrongFreeIsFatal)
{
    OSMallocTag a = OSMalloc_Tagalloc("a", OSMT_DEFAULT);
    OSMallocTag b = OSMalloc_Tagalloc("b", OSMT_DEFAULT);
    void* p = OSMalloc(16, a);
    EXPECT_DEATH(OSFree(p, 15, a), "freed with size 15, allocated with 16");
    EXPECT_DEATH(OSFree(p, 16, b), "another tag");
    OSFree(p, 16, a);
    // The free above really happened in this process, so the child repeats it on a dead block. The
    // pattern accepts the allocator's own message or the sanitizer's.
    EXPECT_DEATH(OSFree(p, 16, a), "not a live block|use-after-free");  // ASan sees it first
    OSMalloc_Tagfree(a);
    OSMalloc_Tagfree(b);
}

TEST_F(Services, SysctlRegisterReadWriteUnregister)
{
    // Both LogLevel and Fixed are registered on the address of this one variable, the first
    // writable and the second read-only. It has to outlive them, which the unregistering at the
    // end of the test ensures.
    std::atomic<int> level{0};
    sysctl_oid* node = sysctl_add_node(nullptr, "QXTEST", CTLFLAG_RW);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(sysctl_add_int(node, "LogLevel", CTLFLAG_RW, &level), nullptr);
    // The 8 is the room for the value with its terminator: "disk" fits, while the eight characters
    // of "12345678" are refused further down.
    sysctl_oid* label = sysctl_add_string(node, "Label", CTLFLAG_RW, "card", 8);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(sysctl_add_int(node, "Fixed", CTLFLAG_RD, &level), nullptr);
    EXPECT_EQ(sysctl_add_int(node, "LogLevel", CTLFLAG_RW, &level), nullptr) << "taken name";
    EXPECT_EQ(sysctl_add_node(nullptr, "a.b", CTLFLAG_RW), nullptr) << "dotted name";
    EXPECT_EQ(sysctl_oid_name(label), "QXTEST.Label");
    // Children are listed in the order of registration, and the two refused calls above have left
    // no entry behind.
    EXPECT_EQ(kern_sysctl_children("QXTEST"),
              (std::vector<std::string>{"LogLevel", "Label", "Fixed"}));

    // Integer: size query, read, write (superuser), then the variable has it.
    size_t len = 0;
    // Without an old buffer the call only reports the size needed, through len.
    EXPECT_EQ(kern_sysctlbyname("QXTEST.LogLevel", nullptr, &len, nullptr, 0), 0);
    EXPECT_EQ(len, sizeof(int));
    // The -9 is a value the variable never has, so reading back 0 proves that the buffer was
    // written.
    int v = 2, old = -9;
    len = sizeof old;
    // One call both reads and writes. The old value is taken first, so old gets 0 although level
    // ends up as 2.
    EXPECT_EQ(kern_sysctlbyname("QXTEST.LogLevel", &old, &len, &v, sizeof v), 0);
    EXPECT_EQ(old, 0);
    EXPECT_EQ(level.load(), 2);
    level = 5;  // a change by its owner shows at the next read
    len = sizeof old;
    EXPECT_EQ(kern_sysctlbyname("QXTEST.LogLevel", &old, &len, nullptr, 0), 0);
    EXPECT_EQ(old, 5);

    // String: read, write, too long.
    char text[16];
    len = sizeof text;
    EXPECT_EQ(kern_sysctlbyname("QXTEST.Label", text, &len, nullptr, 0), 0);
    EXPECT_STREQ(text, "card");
    // The length read back counts the terminator: four letters and a NUL.
    EXPECT_EQ(len, 5u);
    // A new string is given by its length alone, so the 4 leaves out the terminator.
    EXPECT_EQ(kern_sysctlbyname("QXTEST.Label", nullptr, nullptr, "disk", 4), 0);
    EXPECT_EQ(sysctl_string_value(label), "disk");
    EXPECT_EQ(kern_sysctlbyname("QXTEST.Label", nullptr, nullptr, "12345678", 8), EINVAL);

    // Refusals.
    struct Refusal {
        const char* name;
        const void* value;
        size_t len;
        // The user the request is made as: 0 is the superuser, and 501 is an ordinary user who may
        // not write.
        uid_t uid;
        int err;
    };
    const short small = 1;
    // Each row is meant to fail for one reason. All rows but one run as user 0, so the EPERM for
    // Fixed comes from the entry being read-only, and the two-byte value fails because an int
    // entry wants exactly an int.
    const Refusal refusals[] = {
        {"QXTEST.Missing", &v, sizeof v, 0, ENOENT},
        {"QXTEST", &v, sizeof v, 0, EISDIR},
        {"QXTEST.Fixed", &v, sizeof v, 0, EPERM},
        {"QXTEST.LogLevel", &v, sizeof v, 501, EPERM},
        {"QXTEST.LogLevel", &small, sizeof small, 0, EINVAL},
        {"QXTEST..LogLevel", &v, sizeof v, 0, ENOENT},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // The identity holds only while scope lives, so each row starts without the caller of the
        // row before.
        kern_request_scope scope(kern_identity{4321, r.uid, 20});
        EXPECT_EQ(kern_sysctlbyname(r.name, nullptr, nullptr, r.value, r.len), r.err);
    }
    // The int that the refused writes carried holds 2, so a write that slipped through would show
    // as 2 instead of 5.
    EXPECT_EQ(level.load(), 5);

    // A short old buffer gets what fits and ENOMEM.
    char two[2];
    len = sizeof two;
    // "disk" needs 5 bytes with its NUL. Only two fit, and len then tells how many bytes were
    // copied, not how many were needed.
    EXPECT_EQ(kern_sysctlbyname("QXTEST.Label", two, &len, nullptr, 0), ENOMEM);
    EXPECT_EQ(len, 2u);

    // A node with children is not removed unless the second argument is true, and then the
    // children go with it, as the two lookups below confirm.
    EXPECT_EQ(sysctl_unregister_oid(node), ENOTEMPTY);
    EXPECT_EQ(sysctl_unregister_oid(node, true), 0);
    EXPECT_EQ(kern_sysctlbyname("QXTEST.LogLevel", nullptr, &len, nullptr, 0), ENOENT);
    EXPECT_EQ(sysctl_find("QXTEST"), nullptr);
}

TEST_F(Services, SysctlBuiltins)
{
    int threads = 0;
    size_t len = sizeof threads;
    EXPECT_EQ(kern_sysctlbyname("kern.aiothreads", &threads, &len, nullptr, 0), 0);
    // This relies on the variable having its starting value of 4, which is why the test puts it
    // back after writing 16.
    EXPECT_EQ(threads, 4);
    int sixteen = 16;
    EXPECT_EQ(kern_sysctlbyname("kern.aiothreads", nullptr, nullptr, &sixteen, sizeof sixteen), 0);
    EXPECT_EQ(kern_aiothreads.load(), 16);
    kern_aiothreads = 4;

    len = 0;
    ASSERT_EQ(kern_sysctlbyname("kern.version", nullptr, &len, nullptr, 0), 0);
    // The buffer gets exactly the size that the query reported. The comparison below covers the
    // first 22 characters only, the fixed prefix, so the rest of the text may vary.
    std::string version(len, '\0');
    ASSERT_EQ(kern_sysctlbyname("kern.version", &version[0], &len, nullptr, 0), 0);
    EXPECT_EQ(version.compare(0, 22, "Darwin Kernel Version "), 0) << version;
    // Writes to kern.aiothreads succeed from this same caller, so the refusal belongs to the entry
    // and not to the user.
    EXPECT_EQ(kern_sysctlbyname("kern.version", nullptr, nullptr, "x", 1), EPERM);
}

TEST_F(Services, CopyinCopyoutStayInsideTheCallersBuffers)
{
    char args[8] = "ABCDEFG";
    char name[4] = {};
    // Left without a NUL on purpose, so that copyinstr has to stop at the end of the mapping and
    // not at a terminator.
    const char noNul[3] = {'a', 'b', 'c'};
    kern_user_space space;
    user_addr_t in = space.map_readonly(args, sizeof args);
    user_addr_t unterminated = space.map_readonly(noNul, sizeof noNul);
    user_addr_t out = space.map(name, sizeof name);
    char k[8];
    // The address is valid in space, but no space is attached to the thread yet. Only the
    // kern_user_scope below makes mapped addresses usable.
    EXPECT_EQ(copyin(in, k, 8), EFAULT) << "no user space attached: a kernel thread";
    kern_user_scope scope(space);

    struct Case {
        const char* what;
        bool in;
        user_addr_t addr;
        size_t len;
        int err;
    };
    // The limits are tested from both sides. For the 8 bytes of args, offset 6 with length 2 ends
    // at 8 and passes, while offset 1 with length 8 ends at 9 and fails. For the 4 bytes of name,
    // offset 2 with length 3 ends at 5 and fails.
    const Case cases[] = {
        {"whole buffer in", true, in, 8, 0},
        {"tail in", true, in + 6, 2, 0},
        {"one byte past the end", true, in + 1, 8, EFAULT},
        {"address past the buffer", true, in + 9, 1, EFAULT},
        {"unmapped address", true, 0x1000, 1, EFAULT},
        {"out into a read-only buffer", false, in, 1, EFAULT},
        {"out", false, out, 4, 0},
        {"out past the end", false, out + 2, 3, EFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buf[16] = "wxyz";
        int err = c.in ? copyin(c.addr, buf, c.len) : copyout(buf, c.addr, c.len);
        EXPECT_EQ(err, c.err);
    }
    // The last row was refused after the good copyout. Had it copied the part that fits, name
    // would now hold "wxwx", so this proves that a refused copyout writes nothing.
    EXPECT_EQ(std::memcmp(name, "wxyz", 4), 0);

    size_t done = 0;
    char s[8];
    EXPECT_EQ(copyinstr(in, s, 7, &done), ENAMETOOLONG);  // "ABCDEFG" and its NUL need 8
    EXPECT_EQ(copyinstr(in, s, 8, &done), 0);
    // The count includes the NUL: 7 letters and 1 here, and 3 and 1 for the tail "EFG" below.
    EXPECT_EQ(done, 8u);
    EXPECT_STREQ(s, "ABCDEFG");
    EXPECT_EQ(copyinstr(in + 4, s, 8, &done), 0);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(copyinstr(unterminated, s, 8, &done), EFAULT) << "runs past the buffer before a NUL";
    EXPECT_EQ(copyoutstr("qxmem3", out, 4, &done), ENAMETOOLONG);
    EXPECT_EQ(copyoutstr("qx", out, 4, &done), 0);
    EXPECT_EQ(done, 3u);
    EXPECT_STREQ(name, "qx");
}

TEST_F(Services, UiomoveAcrossBuffersAndSpaces)
{
    const char data[] = "0123456789";
    // Kernel space, read direction: two buffers of 4 and 3 bytes take 7 of 10 bytes.
    char a[4], b[3];
    // The descriptor has room for two buffers, so the third uio_addiov returns -1 and adds nothing
    // to the residual. The offset starts at 100 to show that it advances with the bytes moved.
    uio_t u = uio_create(2, 100, UIO_SYSSPACE, UIO_READ);
    EXPECT_EQ(uio_addiov(u, CAST_USER_ADDR_T(a), sizeof a), 0);
    EXPECT_EQ(uio_addiov(u, CAST_USER_ADDR_T(b), sizeof b), 0);
    EXPECT_EQ(uio_addiov(u, CAST_USER_ADDR_T(b), 1), -1);
    EXPECT_EQ(uio_resid(u), 7);
    // Five bytes fill a and the first byte of b, which leaves 7 - 5 = 2 and moves the offset to
    // 105.
    EXPECT_EQ(uiomove(data, 5, u), 0);
    EXPECT_EQ(uio_resid(u), 2);
    EXPECT_EQ(uio_offset(u), 105);
    // A move larger than the space left is cut short and still returns 0, so a caller learns the
    // amount only from the change in uio_resid.
    EXPECT_EQ(uiomove(data + 5, 5, u), 0);  // only 2 more fit
    EXPECT_EQ(uio_resid(u), 0);
    EXPECT_EQ(uio_offset(u), 107);
    EXPECT_EQ(std::string(a, 4) + std::string(b, 3), "0123456");
    EXPECT_EQ(uiomove(data, -1, u), EINVAL);
    uio_free(u);

    // User space, write direction: bytes come from the caller's buffer.
    char src[6] = "hello";
    kern_user_space space;
    user_addr_t ua = space.map_readonly(src, 6);
    kern_user_scope scope(space);
    // With UIO_WRITE uiomove copies out of the described buffer into k, so a read-only mapping is
    // enough. The user address is looked up in the attached space.
    uio_t w = uio_create(1, 0, UIO_USERSPACE64, UIO_WRITE);
    uio_addiov(w, ua, 6);
    char k[6] = {};
    EXPECT_EQ(uiomove(k, 6, w), 0);
    EXPECT_STREQ(k, "hello");
    uio_free(w);

    // A user buffer that is not mapped fails with EFAULT.
    uio_t bad = uio_create(1, 0, UIO_USERSPACE64, UIO_READ);
    uio_addiov(bad, ua + 4096 * 16, 4);
    EXPECT_EQ(uiomove(data, 4, bad), EFAULT);
    uio_free(bad);
}

// A source descriptor: its bytes come from the pull in the pieces uiomove asks for, never more
// than its size; a failing pull stops the move with its error, the bytes before it moved.
TEST_F(Services, UiomoveFromASource)
{
    const std::string stream = "abcdefghij";
    size_t pulled = 0;
    // The stream position past which pull reports an error; a negative value turns failures off.
    int failAt = -1;
    // The error check comes before the copy, so a failing pull delivers nothing. The stream has
    // ten bytes while the source is created with 8, so an "i" in the result would show that the
    // size was not respected.
    auto pull = [&](void* to, size_t n) {
        if (failAt >= 0 && pulled + n > size_t(failAt))
            return ECONNRESET;
        std::memcpy(to, stream.data() + pulled, n);
        pulled += n;
        return 0;
    };
    uio_t u = kern_uio_create_source(0, 8, pull);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(uio_rw(u), UIO_WRITE);
    EXPECT_EQ(uio_resid(u), 8);
    char head[3] = {}, rest[10] = {};
    EXPECT_EQ(uiomove(head, 3, u), 0);
    EXPECT_EQ(std::string(head, 3), "abc");
    // rest is zero-filled and larger than the 5 bytes left, so it reads as a terminated string.
    EXPECT_EQ(uiomove(rest, 10, u), 0);  // only the 5 left
    EXPECT_EQ(std::string(rest), "defgh");
    EXPECT_EQ(uio_resid(u), 0);
    EXPECT_EQ(uio_offset(u), 8);
    uio_free(u);

    pulled = 0;
    failAt = 4;
    u = kern_uio_create_source(0, 8, pull);
    char all[8] = {};
    EXPECT_EQ(uiomove(all, 2, u), 0);
    // Two bytes have been pulled, and 2 + 6 = 8 passes the 4 in failAt. The residual stays at 6
    // because the failed piece does not count as moved.
    EXPECT_EQ(uiomove(all + 2, 6, u), ECONNRESET);
    EXPECT_EQ(uio_resid(u), 6);
    // Reset, it is an ordinary descriptor again.
    uio_reset(u, 0, UIO_SYSSPACE, UIO_READ);
    uio_addiov(u, CAST_USER_ADDR_T(all), 2);
    // all began with "ab" from the pull. Getting "xy" shows that the bytes now come from the
    // argument and that the source is no longer asked.
    EXPECT_EQ(uiomove("xy", 2, u), 0);
    EXPECT_EQ(std::string(all, 2), "xy");
    uio_free(u);
}

TEST_F(Services, ProcessLookupNamesAndSignals)
{
    EXPECT_EQ(proc_selfpid(), 0) << "a thread without a caller is the kernel";
    char name[32];
    proc_name(0, name, sizeof name);
    EXPECT_STREQ(name, "kernel_task");

    // A child with a 17-character executable name: the short name keeps 16 of them.
    std::string exe = root + "/VShieldScanManager";
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_t child = fork();
    if (child == 0) {
        execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
        // _exit ends a child whose exec failed without running the exit handlers and test code
        // inherited from the parent.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Until exec takes effect the child still carries the test program's name, so the wait goes on
    // until another, non-empty name appears.
    waitUntil([&] {
        proc_name(child, name, sizeof name);
        return std::string(name) != "qxkern_tests" && name[0] != '\0';
    });
    EXPECT_STREQ(name, "VShieldScanManag");
    // The size counts the terminator, so 5 leaves four letters.
    proc_name(child, name, 5);
    EXPECT_STREQ(name, "VShi");

    {
        // While scope lives, this thread acts for the child, and the proc_self calls answer for
        // it. After the block the answer is the kernel again.
        kern_request_scope scope(kern_identity{child, 0, 0});
        EXPECT_EQ(proc_selfpid(), child);
        proc_selfname(name, sizeof name);
        EXPECT_STREQ(name, "VShieldScanManag");
    }
    EXPECT_EQ(proc_selfpid(), 0);

    proc_t p = proc_find(child);
    ASSERT_NE(p, PROC_NULL);
    EXPECT_EQ(proc_pid(p), child);
    EXPECT_FALSE(proc_exiting(p));
    EXPECT_EQ(proc_signal(child, SIGTERM), 0);
    waitUntil([&] { return proc_exiting(p) != 0; });  // a zombie until reaped
    proc_rele(p);
    int status;
    waitpid(child, &status, 0);
    // Ending by SIGTERM shows that proc_signal did it, and not the 30 seconds of sleep running
    // out.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // Only now that waitpid has reaped the zombie do lookup and signal fail; proc_find still had a
    // process to report before that.
    EXPECT_EQ(proc_find(child), PROC_NULL);
    EXPECT_EQ(proc_signal(child, SIGTERM), ESRCH);

    // Never a group, every process, or the kernel host itself.
    EXPECT_EQ(proc_signal(0, SIGTERM), EINVAL);
    EXPECT_EQ(proc_signal(-1, SIGTERM), EINVAL);
    EXPECT_EQ(proc_signal(getpid(), SIGTERM), EINVAL);

    EXPECT_EQ(kern_tid_to_pid(static_cast<pid_t>(thread_tid(current_thread()))), getpid());
    EXPECT_EQ(kern_tid_to_pid(-5), -1);
}

// A thread's id names its process, asked again and again, and nothing once the process is gone.
TEST(KernProc, ThreadIdsNameTheirProcessUntilItEnds)
{
    // The first pipe brings the thread's id to the parent. The second keeps that thread blocked in
    // read, and so alive, until the parent has finished its lookups.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A second thread, whose id is not the process's.
        std::thread t([&] {
            const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
            (void)!write(toParent[1], &tid, sizeof tid);
            char c;
            (void)!read(toChild[0], &c, 1);
        });
        t.join();
        _exit(0);
    }
    pid_t tid = 0;
    ASSERT_EQ(read(toParent[0], &tid, sizeof tid), ssize_t(sizeof tid));
    EXPECT_NE(tid, child);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kern_tid_to_pid(tid), child) << i;
    EXPECT_EQ(kern_tid_to_pid(child), child);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    // The child is reaped before the last lookups, because a zombie still occupies its process id.
    waitpid(child, &status, 0);
    EXPECT_EQ(kern_tid_to_pid(tid), -1);
    EXPECT_EQ(kern_tid_to_pid(child), -1);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

} // namespace

#include "kern_atomic.h"
#include "kern_utf8.h"

namespace {

TEST(KernText, NormalisesNamesToComposedOrDecomposedForm)
{
    // The composed name is 9 bytes long and the decomposed one 10. Neither fits the 8-byte buffer
    // further down, which is what brings out ENAMETOOLONG.
    const std::string composed = "Caf\xC3\xA9.MXF";      // é as one code point
    const std::string decomposed = "Cafe\xCC\x81.MXF";   // e and a combining acute accent
    struct Case {
        const std::string& in;
        int flags;
        const std::string& out;
    };
    for (const Case& c : {Case{decomposed, UTF_PRECOMPOSED, composed},
                          Case{composed, UTF_PRECOMPOSED, composed},
                          Case{composed, UTF_DECOMPOSED, decomposed}}) {
        uint8_t buf[256];
        size_t len = 0;
        ASSERT_EQ(utf8_normalizestr(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), buf,
                                    &len, sizeof buf, c.flags),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), c.out);
    }
    uint8_t small[8];
    size_t len = 0;
    EXPECT_EQ(utf8_normalizestr(reinterpret_cast<const uint8_t*>(decomposed.data()),
                                decomposed.size(), small, &len, sizeof small, UTF_PRECOMPOSED),
              ENAMETOOLONG);
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue one. Three bytes would fit the
    // buffer, so the error is about the encoding and not the size.
    const uint8_t bad[] = {'a', 0xC3, 0x28};
    EXPECT_EQ(utf8_normalizestr(bad, sizeof bad, small, &len, sizeof small, UTF_PRECOMPOSED), EINVAL);
}

TEST(KernAtomic, CountersAndCompareAndSwap)
{
    int32_t count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each turn adds one net, so four threads of 1000 turns must end at 4000; any lost
            // update would change the sum.
            for (int i = 0; i < 1000; ++i) {
                OSIncrementAtomic(&count);
                OSDecrementAtomic(&count);
                OSIncrementAtomic(&count);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(OSLoadAtomic(&count), 4000);
    uint32_t word = 5;
    // The arguments are the expected value, the new value and the address. A wrong guess of 4
    // leaves the 5 in place, so the next call can still swap it.
    EXPECT_FALSE(OSCompareAndSwap(4, 9, &word));
    EXPECT_TRUE(OSCompareAndSwap(5, 9, &word));
    EXPECT_EQ(word, 9u);
    void* slot = nullptr;
    int x;
    EXPECT_TRUE(OSCompareAndSwapPtr(nullptr, &x, &slot));
    // The slot now holds the address of x and no longer null, so the same swap must fail.
    EXPECT_FALSE(OSCompareAndSwapPtr(nullptr, &x, &slot));
}

} // namespace
