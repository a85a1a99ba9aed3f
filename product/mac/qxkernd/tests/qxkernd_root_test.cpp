// Needs root: an unprivileged peer (a child that drops to the user "nobody") is refused the
// card-changing commands on every user-space door and allowed the rest; root is allowed both. A
// caller outside the socket's group is told it may not, not that the drive is away.
#include "IOKitUser.h"
#include "QXMemIoctl.h"
#include "QXMemTestCard.h"
#include "IOStorage.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <string>

using namespace qxmem_test;

namespace {

class UnprivilegedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make an unprivileged peer";
        nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const group* g = getgrgid(nobody->pw_gid);
        ASSERT_NE(g, nullptr);
        makeCard(root + "/card");
        // The socket's folder must be reachable by the peer; the socket's group decides the rest.
        chmod(root.c_str(), 0755);
        ASSERT_TRUE(host.start({"--card", root + "/card", "--socket-group", g->gr_name, "--admin-group",
                                "qxmem-test-no-such-group"}));
        chmod((root + "/var").c_str(), 0755);
        chmod((root + "/var/run").c_str(), 0755);
    }
    void TearDown() override
    {
        if (geteuid() == 0) {
            EXPECT_EQ(host.stop(), 0);
        }
    }

    // What the caller is allowed, as bits: 1 INQUIRY through the SCSI user client, 2 FS LOCK
    // through it, 4 INQUIRY through the BSD ioctl, 8 EJECT through it, 16 MAINTENANCE through the
    // media user client, 32 the platform's disk eject, 64 moving the card of the simulated drive.
    static int probe()
    {
        int allowed = 0;
        std::vector<uint8_t> data(36);
        io_connect_t c = 0;
        if (IOServiceOpen(IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")), 0, &c) != 0)
            return -1;
        auto send = [&](io_connect_t conn, std::vector<uint8_t> cdb, uint32_t flags, void* buf, uint32_t n) {
            scsireq_t r = request(cdb, flags, buf, n), out{};
            size_t size = sizeof out;
            const IOReturn res = IOConnectCallStructMethod(conn, 2, &r, sizeof r, &out, &size);
            return res == kIOReturnSuccess ? 0 : res == kIOReturnNotPrivileged ? 1 : 2;
        };
        if (send(c, inquiryCdb(36), SCCMD_READ, data.data(), 36) == 0)
            allowed |= 1;
        if (send(c, {0xF1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCCMD_READ, nullptr, 0) == 0) {
            allowed |= 2;
            send(c, {0xF1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCCMD_READ, nullptr, 0); // unlock again
        }
        IOServiceClose(c);

        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
        if (!name.getString())
            return -1;
        const std::string disk = *name.getString();
        scsireq_t r = request(inquiryCdb(36), SCCMD_READ, data.data(), 36);
        if (qx_bsd_ioctl(disk, SCIOCCOMMAND_USER, &r) == 0 && r.retsts == SCCMD_OK)
            allowed |= 4;
        // EJECT is only tried where it is expected to be refused (it takes the card out).
        r = request({0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCCMD_READ, nullptr, 0);
        if (geteuid() != 0 && qx_bsd_ioctl(disk, SCIOCCOMMAND_USER, &r) != EACCES)
            allowed |= 8;

        io_connect_t m = 0;
        if (IOServiceOpen(IOServiceGetMatchingService(IOServiceMatching("IOBSDClient4QX")), 0, &m) != 0)
            return -1;
        uint8_t param[12] = {0x01};
        if (send(m, {0xCF, 3, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}, SCCMD_WRITE, param, 12) != 1)
            allowed |= 16;
        IOServiceClose(m);
        if (geteuid() != 0 && qx_bsd_ioctl(disk, DKIOCEJECT, nullptr) != EACCES)
            allowed |= 32;
        if (geteuid() != 0 && qxkernd_host_set_media(0, false) != kIOReturnNotPrivileged)
            allowed |= 64;
        return allowed;
    }

    const passwd* nobody = nullptr;
    qxtest::ScopedRoot scopedRoot{"qxkernd-root"};
    const std::string root = scopedRoot.path();
    qxtest::KernelHostProcess host;
};

TEST_F(UnprivilegedPeer, IsRefusedTheCardChangingCommandsOnly)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qxkernd_disconnect();
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(100);
        const int allowed = probe();
        _exit(allowed < 0 ? 101 : allowed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // INQUIRY through the user client and the ioctl; nothing that changes the card.
    EXPECT_EQ(WEXITSTATUS(status), 1 | 4);

    // Root may do both (FS LOCK and unlock, MAINTENANCE).
    const int allowed = probe();
    EXPECT_EQ(allowed & (1 | 2 | 4 | 16), 1 | 2 | 4 | 16);
}

// A caller outside the control socket's group cannot connect: the library says it is not
// permitted, and so does every qxmemdrive command, by drive serial or by disk.
TEST_F(UnprivilegedPeer, OutsideTheSocketsGroupIsToldItMayNot)
{
    io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
    const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
    ASSERT_TRUE(name.getString());
    const std::string disk = "/dev/" + *name.getString();
    const std::string tool = qxtest::ToolPath("qxmemdrive");
    // The drive as root lists it: "drive:SERIAL card".
    const qxtest::Run listed = qxtest::RunCommand(qxtest::Quote(tool) + " list");
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::string drive = listed.output.substr(0, listed.output.find(' '));
    ASSERT_EQ(drive.rfind("drive:", 0), 0u) << listed.output;
    // Neither nobody's group nor any other that the socket has.
    const gid_t outsider = nobody->pw_gid == 54321 ? 54322 : 54321;
    auto asOutsider = [&](const std::function<int()>& body) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return std::make_pair(-1, std::string());
        const pid_t child = fork();
        if (child == 0) {
            qxkernd_disconnect();
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            close(pipeFds[0]);
            if (setgroups(0, nullptr) != 0 || setgid(outsider) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(100);
            _exit(body());
        }
        close(pipeFds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
    };

    const auto matched = asOutsider([] {
        std::vector<io_service_t> all;
        return IOServiceGetMatchingServices(IOServiceMatching("IOStorageServices4QX"), &all) == kIOReturnNotPrivileged
                   ? 0
                   : 1;
    });
    EXPECT_EQ(matched.first, 0) << matched.second;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"salvage", drive}, {"status", drive}, {"salvage", disk}, {"info", disk}}) {
        const auto run = asOutsider([&] {
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            return 127;
        });
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_EQ(run.first, 1) << run.second;
        EXPECT_NE(run.second.find("0x100003 The operation is not permitted.\n"), std::string::npos) << run.second;
    }
}

} // namespace
