// Kernel threads, the calling process of a request, signals and contexts.
//
// Every host thread is a kernel thread. A thread that serves a request of a user process (a FUSE
// request, a control-socket call, an agent-device call) carries that process's identity: the
// request layer sets it with kern_request_scope for the length of the request. A thread without
// one is the kernel itself: process id 0, user 0.
//
// Signals: a request layer that learns that its caller was interrupted (a FUSE interrupt, a peer
// that hung up) calls kern_thread_interrupt on the serving thread. That marks a signal pending on
// the thread and wakes it when it sleeps interruptibly (PCATCH, THREAD_INTERRUPTIBLE); every
// interruptible sleep then ends at once until the request scope ends or the mark is cleared.
// Left out: signal numbers, masks and delivery; the mark only says "the caller gave up".
#pragma once

#include "kern_types.h"

#include <string>
#include <vector>

struct kthread;
typedef kthread* thread_t;

thread_t current_thread();
uint64_t thread_tid(thread_t thread);  // the host thread id (gettid)

// The identity of the process a thread works for.
struct kern_identity {
    kern_identity() = default;
    kern_identity(pid_t p, uid_t u, gid_t g, std::vector<gid_t> gs = {})
        : pid(p), uid(u), gid(g), groups(std::move(gs))
    {
    }
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, as the request layer took them
};

kern_identity kern_thread_identity();

// Sets the calling thread's identity for its lifetime, restoring the old one (and clearing a
// pending interrupt) at its end.
class kern_request_scope {
public:
    explicit kern_request_scope(const kern_identity& who);
    ~kern_request_scope();
    kern_request_scope(const kern_request_scope&) = delete;
    kern_request_scope& operator=(const kern_request_scope&) = delete;

private:
    kern_identity m_saved;
};

// Marks a signal pending on the thread with host thread id `tid` and wakes its interruptible
// sleep. `restartable`: interrupted sleeps report ERESTART (else EINTR). 0, or ESRCH when no
// kernel thread has that id.
int kern_thread_interrupt(uint64_t tid, bool restartable);
bool kern_thread_interrupt_pending();
void kern_thread_clear_interrupt();

// The process's view of a call: identity of the caller. vfs_context_current() belongs to the
// calling thread and follows its identity; vfs_context_create makes a copy that the caller frees
// with vfs_context_rele (none when memory is short).
struct vfs_context {
    thread_t thread = nullptr;
    kern_identity who;
    bool made = false;  // made by vfs_context_create
};
typedef vfs_context* vfs_context_t;

vfs_context_t vfs_context_current();
vfs_context_t vfs_context_create(vfs_context_t from);  // null `from`: the current thread's
int vfs_context_rele(vfs_context_t ctx);
vfs_context_t vfs_context_kernel();
pid_t vfs_context_pid(vfs_context_t ctx);
uid_t vfs_context_uid(vfs_context_t ctx);
bool vfs_context_issuser(vfs_context_t ctx);
