// Serving a mounted volume to host processes through FUSE.
//
// One libfuse3 low-level session per volume (read-only, allow_other, attribute and entry
// time-outs 0). Each request becomes one VNOP_* or VFS_* call on the kern_vfs mount, made on a
// worker thread that carries the caller's identity (the request's thread id mapped to its process
// id) and maps the caller's buffers for uio and copyin/copyout. A FUSE interrupt becomes
// kern_thread_interrupt of the serving thread. Results outside 1..511 are mapped before the reply:
// EJUSTRETURN gives ENOENT, ERESTART gives EINTR, anything else out of range EIO.
//
// Inode numbers are the objects' file ids (va_fileid). A node keeps one node id, with the vnode
// of its first lookup (a use reference held, which a forced unmount still reclaims), until the
// kernel forgets it; later lookups of the same file id answer that id and drop their own vnode.
// So an unforced unmount of the volume meets vnodes still in use for the kernel's cached names:
// the file system's unmount flushes them by force once Linux has found the mount idle.
// (A vnode kept by identity alone would not do: a file system that discards its vnodes once
// idle would end every request after a lookup with ENOENT.) Open files hold a use reference from
// open to release.
//
// Workers (kern_worker_pool.h): libfuse's loop thread only queues requests. A pool starts with
// minWorkers threads, starts another whenever a request finds none idle, up to maxWorkers, and
// queues requests beyond that; a release goes before queued requests (they may wait for what it
// frees) and may take a few threads beyond the bound. Threads idle for workerIdleMs end, down to
// minWorkers. A thread that cannot be started leaves its request to the running ones. Requests of
// processes for which options.ownThread is true run on a second pool, bounded the same way, so
// that a crowd of blocked callers cannot hold up the process that would release them. The other
// callers' requests during which Linux holds a lock run on a third: lookups and listings (the
// folder's lock; libfuse 3.14 cannot ask for lookups in parallel) and reads of the files for
// which options.readsNeverWait is true (the pages they fill). A process of its own that needs
// that folder or those pages would otherwise wait behind the crowd too.
//
// Left out: writes of every kind (EROFS), extended attributes, locks, symbolic links, file
// handles, poll.
#pragma once

#include "kern_vfs.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

struct kern_fuse_options {
    std::string mountpoint;  // host directory to mount on
    std::string fsname;      // mount source in /proc/self/mountinfo ("/dev/disk2")
    std::string subtype;     // "qxfamfs" gives the type fuse.qxfamfs
    std::vector<std::string> noKeepCacheNames;  // opens of these names drop the page cache
    unsigned minWorkers = 2;
    unsigned maxWorkers = 256;
    int workerIdleMs = 30000;
    // Starts a worker thread (std::thread when not set); tests inject failures.
    std::function<std::thread(std::function<void()>)> spawnWorker;
    // A Linux ioctl code on the volume root to the system's code (identity when not set).
    std::function<unsigned long(unsigned long)> controlCode;
    // True for processes whose requests run on threads of their own (agent, mounting process).
    std::function<bool(pid_t)> ownThread;
    // True for a file whose reads never wait for another process (called at its open, on a
    // worker). Reads of the other files run on the main pool.
    std::function<bool(vnode_t)> readsNeverWait;
    // Called once, on the session's loop thread, when the host mount went away without
    // kern_fuse_unmount (an umount from outside); the host then unmounts the volume by force,
    // from the callback itself or later. The session stays allocated until kern_fuse_unmount.
    std::function<void()> endedFromOutside;
};

struct kern_fuse_session;

// Mounts `mp` (already mounted in kern_vfs) on options.mountpoint and starts serving it.
// 0, or an errno (the host mount is not left behind on failure).
int kern_fuse_start(mount_t mp, const kern_fuse_options& o, kern_fuse_session** out);

// Unmounts the volume and the host mount, and on success ends and frees the session (the caller
// must not use it again). Unforced: EBUSY while a file is open or a working directory lies inside,
// else the volume's unmount result; on failure the volume stays mounted and served. With
// MNT_FORCE: the volume is unmounted by force, the host mount aborted and detached. After an
// unmount from outside, only the volume's unmount remains to do (files left open are closed).
// Calls on one session run one at a time.
int kern_fuse_unmount(kern_fuse_session* s, int flags, vfs_context_t ctx);

// The volume a session serves.
mount_t kern_fuse_mount(kern_fuse_session* s);

// The worker threads of a session now (both pools).
size_t kern_fuse_worker_threads(kern_fuse_session* s);
