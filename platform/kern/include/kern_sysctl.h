// The kernel's sysctl tree: nodes, integer, string and handler entries, registered at run time
// and read or written by dotted name ("kern.aiothreads", "QX_T7.LogLevel").
//
// Integer entries point at a std::atomic<int> that the registering code reads whenever it likes
// (a write through the tree takes effect at its next read). String entries keep their text in the
// tree. Names are looked up under one tree lock, which a handler runs under too.
// Reading and writing follow sysctlbyname(3): no old buffer (with a length pointer) asks for the
// size; a short old buffer gets what fits and ENOMEM; a write needs a writable entry and, unless
// the entry is CTLFLAG_ANYBODY, a superuser caller (EPERM otherwise); an integer write must be
// exactly sizeof(int) bytes (EINVAL). Old and new buffers are kernel buffers: the control socket
// copies the caller's in and out. Left out: numeric OIDs, CTLTYPE_QUAD and opaque entries.
//
// Built in: "kern" with "kern.version" (read-only text) and "kern.aiothreads" (integer, 4).
#pragma once

#include "kern_thread.h"
#include "kern_types.h"

#include <atomic>
#include <string>
#include <vector>

#define CTLFLAG_RD 0x80000000u
#define CTLFLAG_WR 0x40000000u
#define CTLFLAG_RW (CTLFLAG_RD | CTLFLAG_WR)
#define CTLFLAG_ANYBODY 0x10000000u
#define CTLFLAG_KERN 0x00000001u  // accepted and ignored

#define CTLTYPE_NODE 1
#define CTLTYPE_INT 2
#define CTLTYPE_STRING 3

struct sysctl_oid;

// One read and/or write of an entry, as a handler sees it.
struct sysctl_req {
    void* oldptr = nullptr;   // where the old value goes (null: size query)
    size_t oldlen = 0;        // room at oldptr
    size_t oldidx = 0;        // bytes produced (and, with no oldptr, bytes that would be)
    const void* newptr = nullptr;
    size_t newlen = 0;
    size_t newidx = 0;        // bytes consumed
    vfs_context_t ctx = nullptr;
};
// Append `len` bytes of the value to the old buffer: ENOMEM when it does not fit (what fits is
// copied).
int sysctl_out(sysctl_req* req, const void* data, size_t len);
// Take `len` bytes of the new value: EINVAL when fewer are left.
int sysctl_in(sysctl_req* req, void* data, size_t len);

typedef int (*sysctl_handler_t)(sysctl_oid* oid, void* arg, sysctl_req* req);

// Registration: null parent is the top of the tree. Each returns the new entry, or null when the
// name is empty, contains ".", or is taken under that parent (an error line goes to the log).
sysctl_oid* sysctl_add_node(sysctl_oid* parent, const char* name, unsigned int flags);
sysctl_oid* sysctl_add_int(sysctl_oid* parent, const char* name, unsigned int flags,
                           std::atomic<int>* var);
sysctl_oid* sysctl_add_string(sysctl_oid* parent, const char* name, unsigned int flags,
                              const char* initial, size_t maxlen);
sysctl_oid* sysctl_add_proc(sysctl_oid* parent, const char* name, unsigned int flags, int kind,
                            sysctl_handler_t handler, void* arg);

// Removes an entry. A node must be empty (ENOTEMPTY) unless `recursive`. 0, or EINVAL for null.
int sysctl_unregister_oid(sysctl_oid* oid, bool recursive = false);

sysctl_oid* sysctl_find(const char* name);  // dotted name; null when missing
std::string sysctl_oid_name(sysctl_oid* oid);  // the full dotted name
std::string sysctl_string_value(sysctl_oid* oid);
int sysctl_string_set(sysctl_oid* oid, const char* value);  // from kernel code; EINVAL if too long

// Read and/or write by dotted name with the caller's context (null: the current thread's).
// ENOENT for a missing name, EISDIR for a node.
int kern_sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp,
                      size_t newlen, vfs_context_t ctx = nullptr);
// The names of a node's children, in registration order; empty name: the top level.
std::vector<std::string> kern_sysctl_children(const char* name);

// The built-in "kern.aiothreads" value.
extern std::atomic<int> kern_aiothreads;
