/*
 * Keeps a tree of named settings and serves reads and writes by dotted name, in the style of
 * sysctl. Entries are integers, strings, nodes or handler functions, and each node owns its
 * children. kern_sysctlbyname finds the entry, checks permission, packs the caller's buffers into
 * a request and passes it to handleEntry; that code and custom handlers move data through
 * sysctl_out and sysctl_in, which track the position. The tree is guarded by a recursive mutex,
 * which stays held while a handler runs.
 */
#include "kern_sysctl.h"

#include "kern_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/utsname.h>

std::atomic<int> kern_aiothreads{4};

struct sysctl_oid {
    std::string name;
    // Null only for the root or an entry not yet added. The full-name walk stops there, and
    // unregistering refuses such an entry.
    sysctl_oid* parent = nullptr;
    unsigned int flags = 0;
    int kind = CTLTYPE_NODE;
    std::vector<std::unique_ptr<sysctl_oid>> children;  // nodes only
    // Points at the registrant's variable, which must outlive the entry. Being atomic, it can be
    // read elsewhere without the tree lock.
    std::atomic<int>* intVar = nullptr;
    std::string text;  // strings
    // Counts the terminator: a maxlen of 16 admits 15 characters.
    size_t maxlen = 0;
    sysctl_handler_t handler = nullptr;
    void* arg = nullptr;
};

namespace {

// Recursive because addEntry calls sysctl_oid_name with it held, and because handlers run under it
// and may call back into functions that lock it.
std::recursive_mutex g_treeMutex;

sysctl_oid& top();

std::unique_ptr<sysctl_oid> makeOid(unsigned int flags, int kind)
{
    auto oid = std::make_unique<sysctl_oid>();
    oid->flags = flags;
    oid->kind = kind;
    return oid;
}

// Called with g_treeMutex held.
sysctl_oid* childNamed(sysctl_oid* node, const std::string& name)
{
    for (auto& c : node->children)
        if (c->name == name)
            return c.get();
    return nullptr;
}

sysctl_oid* findLocked(const char* name)
{
    if (!name || !*name)
        return nullptr;
    sysctl_oid* node = &top();
    std::string path = name;
    size_t start = 0;
    while (node) {
        size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Rejects empty parts, as in "kern..version" or a trailing dot, and does not descend below
        // a leaf or a node that has its own handler.
        if (part.empty() || node->kind != CTLTYPE_NODE || node->handler)
            return nullptr;
        node = childNamed(node, part);
        // For "kern.version" the first pass takes "kern" and moves start to 5; the second finds no
        // further dot and returns the child "version", or null if there is none.
        if (dot == std::string::npos)
            return node;
        start = dot + 1;
    }
    return nullptr;
}

sysctl_oid* addEntry(sysctl_oid* parent, const char* name, std::unique_ptr<sysctl_oid> oid)
{
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    sysctl_oid* where = parent ? parent : &top();
    std::string n = name ? name : "";
    // A dot in a name would make the entry unreachable, since findLocked splits on dots; a
    // duplicate would be hidden behind the first. On refusal the new entry is destroyed with its
    // unique_ptr.
    if (n.empty() || n.find('.') != std::string::npos || where->kind != CTLTYPE_NODE ||
        childNamed(where, n)) {
        IOLog("sysctl: cannot register \"%s\" under \"%s\"\n", n.c_str(),
              where == &top() ? "" : sysctl_oid_name(where).c_str());
        return nullptr;
    }
    oid->name = n;
    oid->parent = where;
    // The parent's list takes ownership in the next step; the raw pointer given back is a handle,
    // valid until the entry or one of its ancestors is unregistered.
    sysctl_oid* raw = oid.get();
    where->children.push_back(std::move(oid));
    return raw;
}

int versionHandler(sysctl_oid*, void*, sysctl_req* req)
{
    static const std::string text = [] {
        struct utsname u;
        std::string release = uname(&u) == 0 ? u.release : "unknown";
        return "Darwin Kernel Version 11.4.2: qxkernd on Linux " + release +
               "; root:qxkernd/RELEASE_X86_64";
    }();
    if (req->newptr)
        return EPERM;
    return sysctl_out(req, text.c_str(), text.size() + 1);
}

sysctl_oid& top()
{
    // Built on first use and not deleted, so the tree stays usable while static objects are being
    // destroyed.
    static sysctl_oid* root = [] {
        sysctl_oid* r = new sysctl_oid;
        r->flags = CTLFLAG_RW;
        return r;
    }();
    return *root;
}

// Registers the built-in entries once; every public function calls it before taking the tree
// lock.
void builtins()
{
    static std::once_flag once;
    // Must run without the tree lock: addEntry takes that lock inside call_once, so a thread
    // holding it while waiting here could deadlock with the one registering.
    std::call_once(once, [] {
        sysctl_oid* kern = addEntry(nullptr, "kern", makeOid(CTLFLAG_RW, CTLTYPE_NODE));
        auto version = makeOid(CTLFLAG_RD, CTLTYPE_STRING);
        version->handler = versionHandler;
        addEntry(kern, "version", std::move(version));
        auto aio = makeOid(CTLFLAG_RW, CTLTYPE_INT);
        aio->intVar = &kern_aiothreads;
        addEntry(kern, "aiothreads", std::move(aio));
    });
}

int handleEntry(sysctl_oid* oid, sysctl_req* req)
{
    // A handler takes over the whole request, whatever the kind of the entry, nodes included.
    if (oid->handler)
        return oid->handler(oid, oid->arg, req);
    switch (oid->kind) {
    case CTLTYPE_INT: {
        int value = oid->intVar->load();
        int err = sysctl_out(req, &value, sizeof value);
        // The old value goes out first. If it does not fit, ENOMEM is returned and the new value
        // is not stored.
        if (err || !req->newptr)
            return err;
        if (req->newlen != sizeof(int))
            return EINVAL;
        err = sysctl_in(req, &value, sizeof value);
        if (!err)
            oid->intVar->store(value);
        return err;
    }
    case CTLTYPE_STRING: {
        int err = sysctl_out(req, oid->text.c_str(), oid->text.size() + 1);
        if (err || !req->newptr)
            return err;
        const char* in = static_cast<const char*>(req->newptr);
        // The new string need not be terminated: the length is capped at newlen, and a NUL inside
        // it ends the string early.
        size_t len = strnlen(in, req->newlen);
        if (len >= oid->maxlen)
            return EINVAL;
        oid->text.assign(in, len);
        req->newidx = req->newlen;
        return 0;
    }
    default:
        return EISDIR;
    }
}

} // namespace

int sysctl_out(sysctl_req* req, const void* data, size_t len)
{
    // Without an output buffer only the length is added up, which is how a caller asks for the
    // size it needs.
    if (!req->oldptr) {
        req->oldidx += len;
        return 0;
    }
    size_t room = req->oldlen > req->oldidx ? req->oldlen - req->oldidx : 0;
    size_t n = std::min(room, len);
    if (n)
        std::memcpy(static_cast<char*>(req->oldptr) + req->oldidx, data, n);
    req->oldidx += n;
    // Copies what fits and reports the shortfall: 16 bytes into a buffer with 10 left copy 10 and
    // return ENOMEM. Repeated calls append one after another.
    return n < len ? ENOMEM : 0;
}

int sysctl_in(sysctl_req* req, void* data, size_t len)
{
    // The subtraction is unsigned and relies on newidx not passing newlen, which holds because it
    // advances only after this test or is set equal to newlen.
    if (!req->newptr || req->newlen - req->newidx < len)
        return EINVAL;
    std::memcpy(data, static_cast<const char*>(req->newptr) + req->newidx, len);
    req->newidx += len;
    return 0;
}

sysctl_oid* sysctl_add_node(sysctl_oid* parent, const char* name, unsigned int flags)
{
    builtins();
    auto oid = std::make_unique<sysctl_oid>();
    oid->flags = flags;
    oid->kind = CTLTYPE_NODE;
    return addEntry(parent, name, std::move(oid));
}

sysctl_oid* sysctl_add_int(sysctl_oid* parent, const char* name, unsigned int flags,
                           std::atomic<int>* var)
{
    builtins();
    if (!var)
        return nullptr;
    auto oid = std::make_unique<sysctl_oid>();
    oid->flags = flags;
    oid->kind = CTLTYPE_INT;
    oid->intVar = var;
    return addEntry(parent, name, std::move(oid));
}

sysctl_oid* sysctl_add_string(sysctl_oid* parent, const char* name, unsigned int flags,
                              const char* initial, size_t maxlen)
{
    builtins();
    std::string text = initial ? initial : "";
    if (maxlen == 0 || text.size() >= maxlen)
        return nullptr;
    auto oid = std::make_unique<sysctl_oid>();
    oid->flags = flags;
    oid->kind = CTLTYPE_STRING;
    oid->text = text;
    oid->maxlen = maxlen;
    return addEntry(parent, name, std::move(oid));
}

sysctl_oid* sysctl_add_proc(sysctl_oid* parent, const char* name, unsigned int flags, int kind,
                            sysctl_handler_t handler, void* arg)
{
    builtins();
    if (!handler)
        return nullptr;
    auto oid = std::make_unique<sysctl_oid>();
    oid->flags = flags;
    oid->kind = kind;
    // With a handler set, the kind no longer selects how handleEntry answers. arg is handed back
    // to the handler on each call.
    oid->handler = handler;
    oid->arg = arg;
    return addEntry(parent, name, std::move(oid));
}

int sysctl_unregister_oid(sysctl_oid* oid, bool recursive)
{
    builtins();
    if (!oid)
        return EINVAL;
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    if (!oid->children.empty() && !recursive)
        return ENOTEMPTY;
    sysctl_oid* parent = oid->parent;
    if (!parent)
        return EINVAL;
    auto& siblings = parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [oid](const std::unique_ptr<sysctl_oid>& c) { return c.get() == oid; });
    if (it == siblings.end())
        panic("sysctl_unregister_oid: %p is not registered", static_cast<void*>(oid));
    // Erasing the owning pointer destroys the entry and everything below it, so handles to any of
    // them are invalid from here on.
    siblings.erase(it);
    return 0;
}

sysctl_oid* sysctl_find(const char* name)
{
    builtins();
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    return findLocked(name);
}

std::string sysctl_oid_name(sysctl_oid* oid)
{
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    std::string name;
    for (sysctl_oid* o = oid; o && o->parent; o = o->parent)
        name = name.empty() ? o->name : o->name + "." + name;
    return name;
}

std::string sysctl_string_value(sysctl_oid* oid)
{
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    return oid && oid->kind == CTLTYPE_STRING ? oid->text : std::string();
}

int sysctl_string_set(sysctl_oid* oid, const char* value)
{
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    // Strings served by a handler are refused, as their value does not come from text. The
    // permission flags are not consulted here, so kernel code can set a string that is read-only
    // by name.
    if (!oid || oid->kind != CTLTYPE_STRING || oid->handler || !value ||
        std::strlen(value) >= oid->maxlen)
        return EINVAL;
    oid->text = value;
    return 0;
}

int kern_sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp,
                      size_t newlen, vfs_context_t ctx)
{
    builtins();
    if (!ctx)
        ctx = vfs_context_current();
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    sysctl_oid* oid = findLocked(name);
    if (!oid)
        return ENOENT;
    if (oid->kind == CTLTYPE_NODE && !oid->handler)
        return EISDIR;
    if (newp) {
        if (!(oid->flags & CTLFLAG_WR))
            return EPERM;
        // Writing needs the write flag and then either a superuser context or an entry open to
        // anybody. Reads are not restricted.
        if (!(oid->flags & CTLFLAG_ANYBODY) && !vfs_context_issuser(ctx))
            return EPERM;
    }
    sysctl_req req;
    // Without oldlenp the size of oldp is unknown, so the buffer is ignored and the old value is
    // only counted.
    req.oldptr = oldlenp ? oldp : nullptr;
    req.oldlen = oldlenp ? *oldlenp : 0;
    req.newptr = newp;
    req.newlen = newp ? newlen : 0;
    req.ctx = ctx;
    // With nothing to read or write, the call only tells whether the name exists and is not a
    // plain node.
    if (!oldlenp && !newp)
        return 0;
    int err = handleEntry(oid, &req);
    // Set on errors as well: after ENOMEM it holds the number of bytes copied, not the number
    // needed.
    if (oldlenp)
        *oldlenp = req.oldidx;
    return err;
}

std::vector<std::string> kern_sysctl_children(const char* name)
{
    builtins();
    std::lock_guard<std::recursive_mutex> lock(g_treeMutex);
    // A null or empty name lists the top level. An unknown name and a leaf both give an empty
    // list, and names come in the order of registration.
    sysctl_oid* node = (!name || !*name) ? &top() : findLocked(name);
    std::vector<std::string> names;
    if (node)
        for (auto& c : node->children)
            names.push_back(c->name);
    return names;
}
