// Device switches (character and block) and device-file-system nodes.
//
// A driver or file system adds its entry points to a switch and gets a major number; device
// numbers are (major << 24) | minor (kern_types.h). The request layers of the kernel host reach a
// device through the kern_cdev_* and kern_bdev_* calls, which find the entry by major number and
// call it on the calling thread with the caller's process (ENXIO for an empty slot).
//
// devfs_make_node records a node name ("qxmem3") with its device, owner and mode; an observer
// (the layer that makes the nodes visible under <QX_ROOT>/dev, for example as sockets) is told of
// each node made and removed. Left out: ttys and the stop, reset, mmap and strategy paths of
// character devices (never called here); a switch slot cannot be replaced while in use, but a
// call already past the lookup still runs after the entry is removed, as in a real kernel.
#pragma once

#include "kern_proc.h"
#include "kern_types.h"
#include "kern_uio.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef char* caddr_t;
typedef int open_close_fcn_t(dev_t dev, int flags, int devtype, proc_t p);
typedef int read_write_fcn_t(dev_t dev, uio_t uio, int ioflag);
typedef int ioctl_fcn_t(dev_t dev, unsigned long cmd, caddr_t data, int fflag, proc_t p);
typedef int stop_fcn_t(void* tp, int rw);
typedef int reset_fcn_t(int uban);
typedef int select_fcn_t(dev_t dev, int which, void* wql, proc_t p);
typedef int mmap_fcn_t(void);
typedef void strategy_fcn_t(void* bp);
typedef int dump_fcn_t(void);
typedef int psize_fcn_t(dev_t dev);

#define D_TAPE 1
#define D_DISK 2
#define D_TTY 3

struct cdevsw {
    open_close_fcn_t* d_open;
    open_close_fcn_t* d_close;
    read_write_fcn_t* d_read;
    read_write_fcn_t* d_write;
    ioctl_fcn_t* d_ioctl;
    stop_fcn_t* d_stop;
    reset_fcn_t* d_reset;
    void* d_ttys;
    select_fcn_t* d_select;
    mmap_fcn_t* d_mmap;
    strategy_fcn_t* d_strategy;
    void* d_reserved_1;
    void* d_reserved_2;
    int d_type;
};

struct bdevsw {
    open_close_fcn_t* d_open;
    open_close_fcn_t* d_close;
    strategy_fcn_t* d_strategy;
    ioctl_fcn_t* d_ioctl;
    dump_fcn_t* d_dump;
    psize_fcn_t* d_psize;
    int d_type;
};

// Entry points that refuse with ENODEV, and one that succeeds doing nothing.
int eno_opcl(dev_t, int, int, proc_t);
int eno_rdwrt(dev_t, uio_t, int);
int eno_ioctl(dev_t, unsigned long, caddr_t, int, proc_t);
int eno_stop(void*, int);
int eno_reset(int);
int eno_select(dev_t, int, void*, proc_t);
int eno_mmap(void);
void eno_strat(void*);
int eno_dump(void);
int eno_psize(dev_t);
int nulldev_opcl(dev_t, int, int, proc_t);

#define KERN_NDEVSW 64
// Adds an entry at `index` (-1: the first free slot from 1 on); the major number, or -1 when the
// slot is taken or none is free. Remove gives the index back, or -1 when it does not hold `sw`.
int cdevsw_add(int index, const cdevsw* sw);
int cdevsw_remove(int index, const cdevsw* sw);
int bdevsw_add(int index, const bdevsw* sw);
int bdevsw_remove(int index, const bdevsw* sw);

// Calls from the kernel host's request layers, on the caller's thread. The entry point gets the
// process of `ctx` (null: the calling thread's).
struct vfs_context;
int kern_cdev_open(dev_t dev, int flags, vfs_context* ctx = nullptr);
int kern_cdev_close(dev_t dev, int flags, vfs_context* ctx = nullptr);
int kern_cdev_read(dev_t dev, uio_t uio, int ioflag);
int kern_cdev_write(dev_t dev, uio_t uio, int ioflag);
int kern_cdev_ioctl(dev_t dev, unsigned long cmd, caddr_t data, int fflag, vfs_context* ctx = nullptr);
int kern_cdev_select(dev_t dev, int which, void* wql, vfs_context* ctx = nullptr);
int kern_bdev_open(dev_t dev, int flags, vfs_context* ctx = nullptr);
int kern_bdev_close(dev_t dev, int flags, vfs_context* ctx = nullptr);
int kern_bdev_ioctl(dev_t dev, unsigned long cmd, caddr_t data, int fflag, vfs_context* ctx = nullptr);

// Select: a device's select entry that is not ready records the waiter (`wql`) in its selinfo
// with selrecord; selwakeup then fires every recorded waiter. selinfo is a plain record that may
// be zeroed with its owner; selthreadclear forgets its waiters.
struct selinfo {
    uint64_t si_unused;
};
void selrecord(proc_t p, selinfo* sip, void* wql);
void selwakeup(selinfo* sip);
void selthreadclear(selinfo* sip);

// A select waiter of a request layer: made by create(), passed as `wql` (wql()), then waited
// for. A `wql` that is not a kern_selwait is a fatal error in selrecord.
class kern_selwait : public std::enable_shared_from_this<kern_selwait> {
public:
    static std::shared_ptr<kern_selwait> create();
    // One that also calls `onFire` (outside its lock) each time it fires.
    static std::shared_ptr<kern_selwait> create(std::function<void()> onFire);
    void* wql() { return this; }
    // True when fired before the time-out (milliseconds; negative: none). Clears the mark.
    bool wait(int timeoutMs);
    void fire();

private:
    kern_selwait() = default;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fired = false;
    std::function<void()> m_onFire;
};

// Device-file-system nodes.
#define DEVFS_CHAR 0
#define DEVFS_BLOCK 1
struct kern_devnode {
    std::string name;  // below /dev, e.g. "qxmem3" or "disk2s1"
    dev_t dev = NODEV;
    int type = DEVFS_CHAR;
    uid_t uid = 0;
    gid_t gid = 0;
    int perms = 0;
};
// A handle, or null when the name is empty, absolute, has a ".." part, or is taken.
void* devfs_make_node(dev_t dev, int chrblk, uid_t uid, gid_t gid, int perms, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));
void devfs_remove(void* handle);
bool kern_devfs_lookup(const std::string& name, kern_devnode* out);
std::vector<kern_devnode> kern_devfs_list();
struct kern_devfs_observer {
    std::function<void(const kern_devnode&)> made;
    std::function<void(const kern_devnode&)> removed;
};
// Sets the observer (an empty one: none); it is called outside the devfs lock.
void kern_devfs_set_observer(const kern_devfs_observer& observer);
