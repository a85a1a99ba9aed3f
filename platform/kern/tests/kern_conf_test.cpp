/*
 * Tests the character device switch and the table of device nodes through their public calls. The
 * first test registers a working driver and a refusing one, then drives open, read, write, ioctl,
 * select and close by device number, checking that the major picks the driver and that the minor
 * reaches it. The driver's state is static because its entry points are plain functions, so it
 * outlasts a test. The second test makes and removes a node and compares the observer's events
 * with what the table reports.
 */
#include "kern_conf.h"
#include "kern_test_util.h"
#include "kern_thread.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// A small device: each minor keeps a text; reads serve it, writes replace it.
struct TestDev {
    static std::string text[4];
    static int lastOpenPid;
    static int opens;
    // One record serves all four minors, so a write to any of them wakes the waiters of every
    // minor.
    static selinfo sel;

    static int open(dev_t dev, int, int devtype, proc_t p)
    {
        // Only open checks the range; the other entry points index text directly and need a minor
        // from 0 to 3.
        if (kdev_minor(dev) >= 4)
            return ENXIO;
        EXPECT_EQ(devtype, S_IFCHR);
        lastOpenPid = proc_pid(p);
        ++opens;
        return 0;
    }
    static int close(dev_t, int, int, proc_t)
    {
        --opens;
        return 0;
    }
    static int read(dev_t dev, uio_t uio, int)
    {
        const std::string& t = text[kdev_minor(dev)];
        off_t off = uio_offset(uio);
        // At or past the end nothing is moved, which the caller sees as end of file; it also keeps
        // the length below from going negative.
        if (off >= static_cast<off_t>(t.size()))
            return 0;
        return uiomove(t.data() + off, static_cast<int>(t.size() - off), uio);
    }
    static int write(dev_t dev, uio_t uio, int)
    {
        // Sized by what the caller still has to give; the uio's offset is ignored, so a write
        // replaces the whole text, and a failed copy leaves the old one.
        std::string in(static_cast<size_t>(uio_resid(uio)), '\0');
        int err = uiomove(&in[0], static_cast<int>(in.size()), uio);
        if (!err)
            text[kdev_minor(dev)] = in;
        if (!err)
            selwakeup(&sel);
        return err;
    }
    static int ioctl(dev_t dev, unsigned long cmd, caddr_t data, int, proc_t)
    {
        if (cmd != 0x40045401)  // _IOR('T', 1, int)
            return ENOTTY;
        int len = static_cast<int>(text[kdev_minor(dev)].size());
        std::memcpy(data, &len, sizeof len);
        return 0;
    }
    static int select(dev_t dev, int, void* wql, proc_t p)
    {
        // Data is there, so the caller is told at once and no waiter is recorded.
        if (!text[kdev_minor(dev)].empty())
            return 1;
        selrecord(p, &sel, wql);
        return 0;
    }
};
std::string TestDev::text[4];
int TestDev::lastOpenPid = -1;
int TestDev::opens = 0;
selinfo TestDev::sel;

// Initialised by position: the entries must stay in the order of cdevsw's fields.
const cdevsw testCdevsw = {TestDev::open, TestDev::close, TestDev::read, TestDev::write,
                           TestDev::ioctl, eno_stop, eno_reset, nullptr, TestDev::select,
                           eno_mmap, eno_strat, nullptr, nullptr, D_TTY};
const cdevsw refusingCdevsw = {eno_opcl, eno_opcl, eno_rdwrt, eno_rdwrt, eno_ioctl, eno_stop,
                               eno_reset, nullptr, eno_select, eno_mmap, eno_strat, nullptr,
                               nullptr, D_TTY};

using Conf = KernTest;

TEST_F(Conf, CharacterDeviceSwitchDispatchesByMajorAndMinor)
{
    // With -1 the switch picks a free slot and returns its major; a given major is refused if
    // occupied.
    int major = cdevsw_add(-1, &testCdevsw);
    ASSERT_GT(major, 0);
    EXPECT_EQ(cdevsw_add(major, &refusingCdevsw), -1) << "slot taken";
    int other = cdevsw_add(-1, &refusingCdevsw);
    ASSERT_GT(other, 0);
    EXPECT_NE(other, major);
    dev_t dev2 = kdev_makedev(major, 2);
    EXPECT_EQ(kdev_major(dev2), major);
    EXPECT_EQ(kdev_minor(dev2), 2);

    {
        // The identity holds for this block only, and its 777 is what the driver must see as the
        // process id.
        kern_request_scope scope(kern_identity{777, 0, 0});
        EXPECT_EQ(kern_cdev_open(dev2, FREAD | FWRITE), 0);
    }
    EXPECT_EQ(TestDev::lastOpenPid, 777) << "the entry point gets the caller's process";
    EXPECT_EQ(kern_cdev_open(kdev_makedev(major, 9), FREAD), ENXIO) << "the driver's own refusal";

    // Write then read back through uio on minor 2; minor 1 stays empty.
    char in[] = "request";
    uio_t w = uio_create(1, 0, UIO_SYSSPACE, UIO_WRITE);
    uio_addiov(w, CAST_USER_ADDR_T(in), 7);
    EXPECT_EQ(kern_cdev_write(dev2, w, 0), 0);
    EXPECT_EQ(uio_resid(w), 0);
    uio_free(w);
    char out[16] = {};
    // Starting at offset 3 of "request" leaves "uest": 4 bytes moved, 12 of the 16 remaining, and
    // the zeroed buffer ends the string.
    uio_t r = uio_create(1, 3, UIO_SYSSPACE, UIO_READ);
    uio_addiov(r, CAST_USER_ADDR_T(out), sizeof out);
    EXPECT_EQ(kern_cdev_read(dev2, r, 0), 0);
    EXPECT_STREQ(out, "uest");
    EXPECT_EQ(uio_resid(r), static_cast<user_ssize_t>(sizeof out - 4));
    uio_free(r);

    int len = 0;
    EXPECT_EQ(kern_cdev_ioctl(dev2, 0x40045401, reinterpret_cast<caddr_t>(&len), 0), 0);
    EXPECT_EQ(len, 7);
    // The driver compares the command before it touches the data, so the null pointer is never
    // used.
    EXPECT_EQ(kern_cdev_ioctl(dev2, 0x20005402, nullptr, 0), ENOTTY);
    EXPECT_EQ(kern_cdev_close(dev2, FREAD), 0);

    // The refusing entry answers ENODEV; an empty slot ENXIO.
    dev_t refusing = kdev_makedev(other, 0);
    EXPECT_EQ(kern_cdev_open(refusing, FREAD), ENODEV);
    EXPECT_EQ(kern_cdev_ioctl(refusing, 1, nullptr, 0), ENODEV);
    // Removal needs both the major and the very table registered there.
    EXPECT_EQ(cdevsw_remove(other, &testCdevsw), -1) << "not the entry at that slot";
    EXPECT_EQ(cdevsw_remove(other, &refusingCdevsw), other);
    EXPECT_EQ(kern_cdev_open(refusing, FREAD), ENXIO);

    // Select: not ready records the waiter; a write fires it.
    dev_t dev1 = kdev_makedev(major, 1);
    auto waiter = kern_selwait::create();
    EXPECT_EQ(kern_cdev_select(dev1, FREAD, waiter->wql()), 0);
    EXPECT_FALSE(waiter->wait(10));
    // The write may land before or after the wait below begins; the wait must return either way.
    std::thread writer([&] {
        char data[] = "x";
        uio_t u = uio_create(1, 0, UIO_SYSSPACE, UIO_WRITE);
        uio_addiov(u, CAST_USER_ADDR_T(data), 1);
        kern_cdev_write(dev1, u, 0);
        uio_free(u);
    });
    EXPECT_TRUE(waiter->wait(-1));
    writer.join();
    EXPECT_EQ(kern_cdev_select(dev1, FREAD, waiter->wql()), 1);
    selthreadclear(&TestDev::sel);

    EXPECT_EQ(cdevsw_remove(major, &testCdevsw), major);
    // TestDev::open would accept minor 2, so this ENXIO comes from the emptied slot.
    EXPECT_EQ(kern_cdev_open(dev2, FREAD), ENXIO);
}

TEST_F(Conf, DeviceNodesAreRecordedAndObserved)
{
    std::vector<std::string> events;
    kern_devfs_set_observer({[&](const kern_devnode& n) { events.push_back("+" + n.name); },
                             [&](const kern_devnode& n) { events.push_back("-" + n.name); }});
    dev_t dev = kdev_makedev(40, 3);
    void* h = devfs_make_node(dev, DEVFS_CHAR, 0, 5, 0600, "qxmem%d", 3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(devfs_make_node(dev, DEVFS_CHAR, 0, 5, 0600, "qxmem3"), nullptr) << "taken";
    // Passed through "%s" so that the name is taken literally and not as a format.
    for (const char* bad : {"", "/qxmem", "../qxmem", "a/../b", "a/"})
        EXPECT_EQ(devfs_make_node(dev, DEVFS_CHAR, 0, 5, 0600, "%s", bad), nullptr) << bad;
    kern_devnode n;
    ASSERT_TRUE(kern_devfs_lookup("qxmem3", &n));
    EXPECT_EQ(n.dev, dev);
    EXPECT_EQ(n.gid, 5u);
    EXPECT_EQ(n.perms, 0600);
    EXPECT_EQ(kern_devfs_list().size(), 1u);
    devfs_remove(h);
    EXPECT_FALSE(kern_devfs_lookup("qxmem3", nullptr));
    // Exactly two events: the refused names above notified nobody.
    EXPECT_EQ(events, (std::vector<std::string>{"+qxmem3", "-qxmem3"}));
    // The observer's lambdas refer to the local events, so it must be cleared before the test
    // returns.
    kern_devfs_set_observer({});
}

} // namespace
