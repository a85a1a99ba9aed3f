// Prints what a request through the FUSE layer costs: sequential read throughput of one large
// file (cold and from the page cache), the size of the read requests, and stat round trips.
#include "kern_fuse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Times a FUSE session by serving a made-up volume to this same process. main registers and mounts
// the stub file system, starts the session on a temporary directory, then reads and stats the file
// with ordinary system calls, which come back as calls to the bench operations on worker threads.
// Those answer from the two vnodes in g_vnodes and the pattern in g_block, so no disk is involved
// in the figures. The file size and the pattern must be set before the session starts, since the
// workers read them without a lock.
uint64_t g_fileSize = 512ull << 20;
std::vector<char> g_block(1 << 20);
std::atomic<long long> g_reads{0}, g_largest{0};
VOPFUNC* bench_vnodeop_p = nullptr;
vnode_t g_vnodes[2];  // root and the file, made at mount and kept to the unmount

// The name is compared by its given length, not up to a terminator. A hit returns the vnode with a
// reference from vnode_get, which the caller gives back.
int benchLookup(vnop_lookup_args* a)
{
    if (std::string(a->a_cnp->cn_nameptr, a->a_cnp->cn_namelen) != "big.bin")
        return ENOENT;
    vnode_get(g_vnodes[1]);
    *a->a_vpp = g_vnodes[1];
    return 0;
}

int benchGetattr(vnop_getattr_args* a)
{
    bool root = a->a_vp == g_vnodes[0];
    VATTR_RETURN(a->a_vap, va_fileid, root ? 2u : 3u);
    VATTR_RETURN(a->a_vap, va_type, root ? VDIR : VREG);
    VATTR_RETURN(a->a_vap, va_mode, root ? 0555 : 0444);
    // The size reported here and the end of file in benchRead both come from g_fileSize and must
    // agree.
    VATTR_RETURN(a->a_vap, va_data_size, root ? 0 : g_fileSize);
    return 0;
}

int benchOpen(vnop_open_args*)
{
    return 0;
}

int benchRead(vnop_read_args* a)
{
    ++g_reads;
    g_largest = std::max<long long>(g_largest, uio_resid(a->a_uio));
    // A read at or past the end moves nothing and succeeds, which the reader sees as end of file.
    while (uio_resid(a->a_uio) > 0 && uio_offset(a->a_uio) < static_cast<off_t>(g_fileSize)) {
        off_t off = uio_offset(a->a_uio);
        size_t at = static_cast<size_t>(off) % g_block.size();
        // A piece stops at the end of the block, of the file or of the request, whichever is
        // nearest. For 1 MiB at offset 1.5 MiB, at is 524288 and n is 524288; uiomove advances the
        // offset, and the second turn copies the other half from the start of the block.
        size_t n = std::min<uint64_t>({g_block.size() - at, g_fileSize - off,
                                       static_cast<uint64_t>(uio_resid(a->a_uio))});
        if (int err = uiomove(g_block.data() + at, static_cast<int>(n), a->a_uio))
            return err;
    }
    return 0;
}

int benchReclaim(vnop_reclaim_args* a)
{
    // The private pointer leads to a slot of g_vnodes, not to allocated memory, so there is
    // nothing to free.
    vnode_clearfsnode(a->a_vp);
    return 0;
}

vnodeopv_entry_desc bench_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(lookup, benchLookup),
    VNOP_ENTRY(getattr, benchGetattr),
    VNOP_ENTRY(open, benchOpen),
    VNOP_ENTRY(read, benchRead),
    VNOP_ENTRY(reclaim, benchReclaim),
    {nullptr, nullptr},
};
// Registering the file system fills bench_vnodeop_p through this address. benchMount hands that
// vector to its vnodes, so vfs_fsadd must come before the mount.
vnodeopv_desc bench_opv = {&bench_vnodeop_p, bench_entries};
vnodeopv_desc* bench_opvs[] = {&bench_opv};

int benchMount(mount_t mp, vnode_t, user_addr_t, vfs_context_t)
{
    for (int i = 0; i < 2; ++i) {
        vnode_fsparam p;
        p.vnfs_mp = mp;
        p.vnfs_vtype = i == 0 ? VDIR : VREG;
        p.vnfs_str = "fusebench";
        p.vnfs_fsnode = &g_vnodes[i];
        p.vnfs_vops = bench_vnodeop_p;
        p.vnfs_markroot = i == 0;
        if (int err = vnode_create(VNCREATE_FLAVOR, VCREATESIZE, &p, &g_vnodes[i]))
            return err;
        // The use reference is taken before the reference from vnode_create is dropped, so the
        // vnode is held without a gap and stays until benchUnmount releases it.
        vnode_ref(g_vnodes[i]);
        vnode_put(g_vnodes[i]);
    }
    return 0;
}

int benchUnmount(mount_t mp, int, vfs_context_t)
{
    // The mount's own references go first; the forced flush then reclaims the vnodes even if
    // others still use them.
    for (vnode_t vp : g_vnodes)
        vnode_rele(vp);
    return vflush(mp, nullptr, FORCECLOSE);
}

int benchRoot(mount_t, vnode_t* vpp, vfs_context_t)
{
    vnode_get(g_vnodes[0]);
    *vpp = g_vnodes[0];
    return 0;
}

vfsops bench_vfsops = {benchMount, nullptr, benchUnmount, benchRoot, nullptr, nullptr, nullptr,
                       nullptr,    nullptr, nullptr,      nullptr,   nullptr, nullptr};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Gives MiB per second, or -1 when the file cannot be opened or the bytes read do not add up to
// its size. A read error only ends the loop and shows up as a short total. 512 MiB in 0.25 s gives
// 2048.
double readWhole(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    std::vector<char> buf(1 << 20);
    auto t0 = std::chrono::steady_clock::now();
    uint64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        total += static_cast<uint64_t>(n);
    double s = seconds(t0);
    close(fd);
    return total == g_fileSize ? total / s / (1 << 20) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: qxkern_fuse_bench [--size MIB]\n"
                        "Serves one file of MIB MiB (default 512) through a FUSE session on a\n"
                        "temporary directory and prints read throughput (cold, then cached), the\n"
                        "read request sizes and the time of a stat round trip.\n"
                        "Needs root and /dev/fuse.\n");
            return 0;
        }
        // A --size with no value after it fails this test and is reported as an unknown argument.
        if (a == "--size" && i + 1 < argc) {
            g_fileSize = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else {
            std::fprintf(stderr, "qxkern_fuse_bench: unknown argument %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    for (size_t i = 0; i < g_block.size(); ++i)
        g_block[i] = static_cast<char>(i * 31);

    vfs_fsentry fe = {};
    fe.vfe_vfsops = &bench_vfsops;
    fe.vfe_vopcnt = 1;
    fe.vfe_opvdescs = bench_opvs;
    std::strcpy(fe.vfe_fsname, "fusebench");
    fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLNOTYPENUM | VFS_TBLLOCALVOL;
    vfstable_t table;
    mount_t mp;
    if (vfs_fsadd(&fe, &table) || kern_vfs_mount("fusebench", "", "/Volumes/B", MNT_RDONLY, 0,
                                                 nullptr, &mp)) {
        std::fprintf(stderr, "qxkern_fuse_bench: cannot mount the volume\n");
        return 1;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/qxfusebench-XXXXXX";
    std::string dir = mkdtemp(dirTemplate);
    kern_fuse_options o;
    o.mountpoint = dir;
    o.fsname = "/dev/bench";
    o.subtype = "fusebench";
    kern_fuse_session* s = nullptr;
    if (int err = kern_fuse_start(mp, o, &s)) {
        std::fprintf(stderr, "qxkern_fuse_bench: cannot serve it: %s\n", std::strerror(err));
        rmdir(dir.c_str());
        return 1;
    }
    std::string file = dir + "/big.bin";
    double cold = readWhole(file);
    // The counters are copied before the second pass, so the later g_reads - reads counts only the
    // requests the page cache did not absorb.
    long long reads = g_reads, largest = g_largest;
    double cached = readWhole(file);
    const int kStats = 20000;
    auto t0 = std::chrono::steady_clock::now();
    struct stat st;
    for (int i = 0; i < kStats; ++i)
        stat(file.c_str(), &st);
    // Total seconds over 20000 calls, in microseconds: 0.4 s gives 20.
    double statUs = seconds(t0) / kStats * 1e6;

    std::printf("file          %llu MiB\n", static_cast<unsigned long long>(g_fileSize >> 20));
    std::printf("read cold     %.0f MiB/s (%lld requests, largest %lld KiB)\n", cold, reads,
                largest / 1024);
    std::printf("read cached   %.0f MiB/s (%lld more requests)\n", cached, g_reads - reads);
    std::printf("stat          %.1f us (lookup and getattr round trips)\n", statUs);

    int err = kern_fuse_unmount(s, 0, nullptr);
    // The forced attempt runs only after a failure, because a successful unmount frees the session
    // and s must not be used again.
    if (err)
        err = kern_fuse_unmount(s, MNT_FORCE, nullptr);
    // The directory can be removed only once the host mount is off it, and the file system entry
    // is taken out after its volume is unmounted.
    rmdir(dir.c_str());
    vfs_fsremove(table);
    return err ? 1 : 0;
}
