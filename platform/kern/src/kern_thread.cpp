/*
 * Gives a thread its kernel-side record on first use and removes it when the thread ends. The
 * record lives in thread-local storage and is also listed by thread id in a mutex-guarded map,
 * which is how another thread finds it to interrupt it. It carries the identity that new VFS
 * contexts copy by default; a request scope swaps an identity in and puts the old one back.
 */
#include "kern_thread.h"

#include "kern_sleep_internal.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex g_threadsMutex;
std::map<uint64_t, std::shared_ptr<kthread>> g_threads;

struct ThreadHolder {
    std::shared_ptr<kthread> thread;
    ThreadHolder()
    {
        thread = std::make_shared<kthread>();
        thread->tid = static_cast<uint64_t>(::syscall(SYS_gettid));
        thread->context.thread = thread.get();
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_threads[thread->tid] = thread;
    }
    ~ThreadHolder()
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        g_threads.erase(thread->tid);
    }
};

thread_local ThreadHolder t_self;

vfs_context g_kernelContext;

} // namespace

thread_t current_thread()
{
    return t_self.thread.get();
}

uint64_t thread_tid(thread_t thread)
{
    return thread ? thread->tid : 0;
}

kern_identity kern_thread_identity()
{
    return current_thread()->context.who;
}

kern_request_scope::kern_request_scope(const kern_identity& who)
{
    kthread* self = current_thread();
    m_saved = self->context.who;
    self->context.who = who;
}

kern_request_scope::~kern_request_scope()
{
    kthread* self = current_thread();
    self->context.who = m_saved;
    // An interrupt that came too late for this request is dropped here; otherwise it would still
    // be pending when the thread takes its next one.
    kern_thread_clear_interrupt();
}

int kern_thread_interrupt(uint64_t tid, bool restartable)
{
    // This second shared pointer keeps the record alive if the thread exits meanwhile, so the
    // sleep code can be called with the map lock released.
    std::shared_ptr<kthread> target;
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        auto it = g_threads.find(tid);
        if (it == g_threads.end())
            return ESRCH;
        target = it->second;
    }
    kern_sleep_interrupt(target.get(), restartable);
    return 0;
}

bool kern_thread_interrupt_pending()
{
    return kern_sleep_pending(current_thread());
}

void kern_thread_clear_interrupt()
{
    kern_sleep_clear(current_thread());
}

vfs_context_t vfs_context_current()
{
    return &current_thread()->context;
}

vfs_context_t vfs_context_create(vfs_context_t from)
{
    vfs_context* ctx = new (std::nothrow) vfs_context;
    if (!ctx)
        return nullptr;
    *ctx = from ? *from : *vfs_context_current();
    // Set after the copy, which overwrites it. vfs_context_rele deletes only contexts that carry
    // this mark.
    ctx->made = true;
    return ctx;
}

int vfs_context_rele(vfs_context_t ctx)
{
    if (ctx && ctx->made)
        delete ctx;
    return 0;
}

vfs_context_t vfs_context_kernel()
{
    return &g_kernelContext;
}

pid_t vfs_context_pid(vfs_context_t ctx)
{
    return ctx ? ctx->who.pid : 0;
}

uid_t vfs_context_uid(vfs_context_t ctx)
{
    return ctx ? ctx->who.uid : 0;
}

bool vfs_context_issuser(vfs_context_t ctx)
{
    return vfs_context_uid(ctx) == 0;
}
