/*
 * Keeps an in-memory tree of a volume's files and directories and ties its nodes to the kernel
 * vnodes made for them. A node is allocated, then hung into a hash bucket of its parent under a
 * normalized, case-folded key, and lookups by name rebuild the same key to find it. Making a vnode
 * appends a record to the node's list, and reclaiming the vnode takes that record off again. A
 * recursive owner lock built on node_mutex guards the list, and it is let go before vnode
 * recycling, which can come back for it. Inactivating a node only hides it from name lookups and
 * listings; its memory goes when the tree is freed.
 */
#include "zkudfr_cache.h"

#include "qxmem_device.h"
#include "zkudfr_cache_build.h"
#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_vfamdev.h"

#include "kern_atomic.h"
#include "kern_utf8.h"

#include <cstring>
#include <vector>

// Handed to vnode_create for each new vnode, so it has to be filled in before the first
// zkudfr_cache_get_vnode call.
VOPFUNC* zkudfr_vnodeop_p = nullptr;

#define CACHE_ERR(fmt, ...) DODI_ERR(ZKUDFR_MOD_CACHE, fmt, ##__VA_ARGS__)

namespace {

// `counted` bits: in the counter of its kind, in the card object count.
constexpr uint32_t kInKindCount = 0x1;
constexpr uint32_t kInObjectCount = 0x2;

const uint16_t* crcTable()
{
    // Built once, on the first call, by the static initializer below; later calls only read it.
    // Entry i is the CRC of the single byte i, high bit first. For i = 1 the value 0x0100 shifts
    // up to 0x8000 in seven steps, and the eighth drops the top bit and leaves 0x1021.
    static uint16_t table[256];
    static bool made = [] {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    return table;
}

// Folds A to Z only. Bytes of 0x80 and above pass unchanged, so multi-byte UTF-8 sequences stay
// intact, and accented letters that differ in case stay different.
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

volatile int32_t* kindCounter(zkudfr_cache_node* n)
{
    zkudfr_mount* zmp = n->zkudfrmp;
    // Tested before the directory check, so a virtual directory counts as virtual too. The counter
    // is chosen again when the count is lowered, so the virtual attribute and the node's kind must
    // not change while the node is counted.
    if (n->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY)
        return &zmp->virtual_count;
    return zkudfr_node_is_dir(n) ? &zmp->dir_count : &zmp->file_count;
}

// Clearing the bit makes a second call do nothing. Inactivating a node and freeing it later
// therefore lowers the counter once.
void lowerKindCount(zkudfr_cache_node* n)
{
    if (n->zkudfrmp && (n->counted & kInKindCount)) {
        OSDecrementAtomic(kindCounter(n));
        n->counted &= ~kInKindCount;
    }
}

bool keysEqual(const zkudfr_cache_node* n, const char* key)
{
    return n->key && std::strcmp(n->key, key) == 0;
}

// Closes what the record holds open, unlinks it from the node's vnode list and frees it. The
// record must already be in the list, since the unlinking writes through info->prev.
void freeRecord(zkudfr_cache_node* node, qxmem_vnode_info* info)
{
    // The attributes were copied from the node when the record was made, and they decide which
    // part of info_data is cleaned up here: the card handles and read buffer, or the agent's
    // handle.
    if (!(info->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY)) {
        qxmem_vnode_card& udf = info->info_data.udf;
        if (node->zkudfrmp)
            if (int err = qxmem_handles_close(node->zkudfrmp, &udf))
                CACHE_ERR("failed to qxmem_device_fileclose. err=%d, name=[%s]\n", err,
                          node->vfs_name);
        if (udf.pt_readbuf)
            zkudfr_free(udf.pt_readbuf, uint32_t(udf.pt_bufferlen));
        udf.pt_readbuf = nullptr;
    } else if (info->info_data.dodi.handle_ref) {
        // The agent's handle of this vnode is closed with it.
        zkudfr_dodi_close(node, info->info_data.dodi.handle, nullptr);
        info->info_data.dodi.handle_ref = 0;
    }
    if (info->mutex)
        lck_mtx_free(info->mutex, zkudfr_lck_grp);
    *info->prev = info->next;
    // prev holds the address of the pointer that leads to this record, so the first record needs
    // no special case. Removing the last one has to move the list's tail back, or the next append
    // would write into freed memory.
    if (info->next)
        info->next->prev = info->prev;
    else
        node->tailq_vnode_last = info->prev;
    if (info->vp) {
        // The vnode can outlive the record, so its back pointer is cleared before the record is
        // freed. The reference dropped next is the one zkudfr_cache_get_vnode took with
        // vnode_addfsref.
        vnode_clearfsnode(info->vp);
        vnode_removefsref(info->vp);
    }
    zkudfr_free(info, sizeof *info);
}

}  // namespace

// Case-insensitive for ASCII and stops at length or at a NUL, whichever comes first, so a buffer
// size may be passed as the length. With a start value of 0, "123456789" gives 0x31C3.
uint16_t zkudfr_calc_str_crc(const char* name, size_t length)
{
    const uint16_t* table = crcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < length && name[i]; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ uint8_t(asciiLower(name[i]))) & 0xFF]);
    return crc;
}

int zkudfr_cache_get_hash_key(const char* name, size_t length)
{
    size_t n = 0;
    while (n < length && name[n])
        ++n;
    // Names ending in .xml, in either case and with at least one character before the dot, share
    // bucket 255. A bare ".xml" has n = 4 and is hashed like other names.
    if (n > 4 && asciiLower(name[n - 4]) == '.' && asciiLower(name[n - 3]) == 'x' &&
        asciiLower(name[n - 2]) == 'm' && asciiLower(name[n - 1]) == 'l')
        return 255;
    // The low byte of the CRC picks the bucket, so 0x31C3 goes to 0xC3, which is 195. A low byte
    // of 255 is moved to 254 to keep the last bucket for the .xml names.
    const int bucket = zkudfr_calc_str_crc(name, n) & 0xFF;
    return bucket == 255 ? 254 : bucket;
}

// Builds the string that names are compared by: precomposed UTF-8 with ASCII letters lowered. An
// "e" followed by a combining acute accent gets the same key as the single precomposed letter. On
// success the caller owns *key and must free it with *key_size, which is the allocated size and
// not the string length. On failure both outputs stay null and zero.
int zkudfr_cache_make_key(const char* name, size_t length, char** key, uint32_t* key_size)
{
    *key = nullptr;
    *key_size = 0;
    size_t n = 0;
    while (n < length && name[n])
        ++n;
    // Precomposition may lengthen a few names (composition exclusions): room for three times.
    const uint32_t size = uint32_t(n * 3 + 4);
    auto* out = static_cast<char*>(ZKUDFR_MALLOC(size));
    if (!out)
        return ENOMEM;
    size_t outlen = 0;
    // The limit is size - 1 so that the terminating NUL below still fits. A 5-byte name gets a
    // 19-byte buffer, of which 18 may be filled. An empty name skips the conversion and yields an
    // empty key.
    int err = n ? utf8_normalizestr(reinterpret_cast<const uint8_t*>(name), n,
                                    reinterpret_cast<uint8_t*>(out), &outlen, size - 1,
                                    UTF_PRECOMPOSED)
                : 0;
    if (err) {
        zkudfr_free(out, size);
        return err == EINVAL ? EILSEQ : err;
    }
    out[outlen] = '\0';
    for (size_t i = 0; i < outlen; ++i)
        out[i] = asciiLower(out[i]);
    *key = out;
    *key_size = size;
    return 0;
}

// Makes an active node that is not linked anywhere yet; parent is used only to recognise children
// of the root, and zkudfr_cache_add_child does the linking. With take_name the node adopts the
// caller's buffer and later frees it as strlen + 1 bytes, so it must have been allocated with that
// size.
zkudfr_cache_node* zkudfr_cache_alloc_node(zkudfr_mount* zmp, zkudfr_cache_node* parent,
                                           char* name, int take_name, uint8_t file_char,
                                           uint32_t file_flags, uint32_t attributes)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_CACHE, 3);
    if (!zmp || !name)
        return nullptr;
    const bool card = (attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY) != 0;
    if (card && OSLoadAtomic(&zmp->object_count) > ZKUDFR_MAX_OBJECTS) {
        CACHE_ERR("number of files is beyond the limit.\n");
        return nullptr;
    }
    if (card && zmp->object_limit && uint32_t(OSLoadAtomic(&zmp->object_count)) == zmp->object_limit)
        CACHE_ERR("file/dir count overflow.\n");
    auto* n = static_cast<zkudfr_cache_node*>(ZKUDFR_CALLOC(sizeof(zkudfr_cache_node)));
    if (!n)
        return nullptr;
    n->zkudfrmp = zmp;
    // An empty list has its tail pointing at its own head. It is set before anything can fail
    // below, because the failure path runs the ordinary zkudfr_cache_free_node on the half-built
    // node.
    n->tailq_vnode_last = &n->tailq_vnode_first;
    n->file_char = file_char;
    n->file_flags = file_flags;
    n->attributes = attributes;
    const uint32_t length = uint32_t(std::strlen(name));
    n->vfs_name = take_name ? name : ZKUDFR_STRNDUP(name, length);
    n->vfs_name_size = length + 1;
    n->node_mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    n->refresh_mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    bool ok = n->vfs_name && n->node_mutex && n->refresh_mutex;
    if (ok) {
        int err = zkudfr_cache_make_key(n->vfs_name, length, &n->key, &n->key_size);
        if (err == EILSEQ) {  // not UTF-8: the bytes themselves, folded
            n->key = ZKUDFR_STRNDUP(n->vfs_name, length);
            n->key_size = length + 1;
            for (char* p = n->key; p && *p; ++p)
                *p = asciiLower(*p);
        }
        ok = n->key != nullptr;
    }
    if (ok && zkudfr_node_is_dir(n)) {
        n->children = static_cast<zkudfr_node_bucket*>(
            ZKUDFR_CALLOC(sizeof(zkudfr_node_bucket) * ZKUDFR_HASH_BUCKETS));
        ok = n->children != nullptr;
        for (int i = 0; ok && i < ZKUDFR_HASH_BUCKETS; ++i)
            n->children[i].last = &n->children[i].first;
    }
    if (!ok) {
        zkudfr_cache_free_node(n);
        return nullptr;
    }
    // Hidden nodes are left out of directory listings but are still found by name. The comparison
    // uses the original name and is case-sensitive.
    if (parent && parent == zmp->root_node && std::strcmp(n->vfs_name, "FileEntries.bin") == 0)
        n->attributes |= ZKUDFR_NODE_ATTR_HIDDEN;
    if (card) {
        // Counted only once nothing more can fail. The bit tells zkudfr_cache_free_node whether
        // this node has to be taken off the count again.
        OSIncrementAtomic(&zmp->object_count);
        n->counted |= kInObjectCount;
    }
    return n;
}

// Links the child at the tail of its bucket, so nodes within a bucket keep the order in which they
// were added. With EEXIST the child stays out of the bucket and still belongs to the caller,
// although its parent pointer is already set.
int zkudfr_cache_add_child(zkudfr_cache_node* parent, zkudfr_cache_node* child, int count,
                           int mark_duplicates)
{
    if (!parent || !child || !parent->children)
        return EINVAL;
    if (!parent->zkudfrmp)
        return EINVAL;
    child->parent = parent;
    zkudfr_node_bucket& b = parent->children[zkudfr_cache_get_hash_key(child->key, child->key_size)];
    for (zkudfr_cache_node* n = b.first; n; n = n->hash_next) {
        // Inactive nodes stay in their buckets, so a new entry may have the same name as one that
        // was switched off.
        if (zkudfr_node_status(n) == ZKUDFR_NODE_STATUS_ACTIVE && keysEqual(n, child->key)) {
            if (mark_duplicates) {
                n->attributes |= ZKUDFR_NODE_ATTR_DUPLICATE;
                child->attributes |= ZKUDFR_NODE_ATTR_DUPLICATE;
            }
            return EEXIST;
        }
    }
    child->hash_next = nullptr;
    child->hash_prev = b.last;
    *b.last = child;
    b.last = &child->hash_next;
    if (count) {
        OSIncrementAtomic(kindCounter(child));
        child->counted |= kInKindCount;
    }
    return 0;
}

void zkudfr_cache_unlink_child(zkudfr_cache_node* child)
{
    // hash_prev is null for a node that was never linked or was already unlinked, which makes a
    // repeated call harmless. The bucket is worked out again from the key, so the key must not
    // change while the node is linked.
    if (!child || !child->hash_prev || !child->parent)
        return;
    zkudfr_node_bucket& b =
        child->parent->children[zkudfr_cache_get_hash_key(child->key, child->key_size)];
    *child->hash_prev = child->hash_next;
    if (child->hash_next)
        child->hash_next->hash_prev = child->hash_prev;
    else
        b.last = child->hash_prev;
    child->hash_next = nullptr;
    child->hash_prev = nullptr;
}

// Recursive lock: node_mutex protects only the owner fields and is held briefly, while ownership
// itself may last across long operations. Each successful call needs one zkudfr_cache_unlock_node
// by the same thread.
int zkudfr_cache_lock_node(zkudfr_cache_node* node, uint32_t timeout_ms)
{
    if (!node)
        return EINVAL;
    thread_t self = current_thread();
    lck_mtx_lock(node->node_mutex);
    if (node->owner == self) {
        ++node->owner_count;
        lck_mtx_unlock(node->node_mutex);
        return 0;
    }
    while (node->owner) {
        struct timespec slice;
        if (timeout_ms == ZKUDFR_LOCK_FOREVER) {
            // Waiting forever is done in slices of three seconds, after which the loop looks at
            // the owner again.
            slice = {3, 0};
        } else {
            // 1500 ms becomes 1 s and 500000000 ns. The limit applies to each sleep: a thread that
            // is woken and finds the lock taken again waits for the full time once more.
            slice.tv_sec = timeout_ms / 1000;
            slice.tv_nsec = long(timeout_ms % 1000) * 1000000L;
        }
        const int r = msleep(&node->owner, node->node_mutex, PRIBIO, "NDLCK", &slice);
        // msleep takes node_mutex again before it returns, so the owner can be read here. If the
        // lock came free just as the time ran out, the loop ends and the lock is taken.
        if (r == EWOULDBLOCK && timeout_ms != ZKUDFR_LOCK_FOREVER && node->owner) {
            lck_mtx_unlock(node->node_mutex);
            return EWOULDBLOCK;
        }
    }
    node->owner = self;
    node->owner_count = 1;
    lck_mtx_unlock(node->node_mutex);
    return 0;
}

// Gives up all holds of the calling thread at once and returns how many there were, for
// zkudfr_cache_restore_node. A thread that is not the owner gets 0, and restoring 0 does nothing.
uint32_t zkudfr_cache_release_node(zkudfr_cache_node* node)
{
    if (!node)
        return 0;
    lck_mtx_lock(node->node_mutex);
    uint32_t depth = 0;
    if (node->owner == current_thread()) {
        depth = node->owner_count;
        node->owner_count = 0;
        node->owner = nullptr;
        wakeup_one(&node->owner);
    }
    lck_mtx_unlock(node->node_mutex);
    return depth;
}

void zkudfr_cache_restore_node(zkudfr_cache_node* node, uint32_t depth)
{
    if (!node || depth == 0)
        return;
    // Taking the lock leaves a count of 1, which is then replaced by the saved depth. After a
    // release that returned 2, two unlocks are needed again.
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    lck_mtx_lock(node->node_mutex);
    node->owner_count = depth;
    lck_mtx_unlock(node->node_mutex);
}

void zkudfr_cache_unlock_node(zkudfr_cache_node* node)
{
    if (!node)
        return;
    lck_mtx_lock(node->node_mutex);
    // An unlock by a thread that is not the owner is ignored. Waiters are woken only when the
    // count reaches zero.
    if (node->owner == current_thread()) {
        if (node->owner_count == 0)
            CACHE_ERR("owned lock has zero count: node=%p name=%s\n", static_cast<void*>(node),
                      node->vfs_name);
        else
            --node->owner_count;
        if (node->owner_count == 0) {
            node->owner = nullptr;
            wakeup_one(&node->owner);
        }
    }
    lck_mtx_unlock(node->node_mutex);
}

// On success the node is returned locked, and the caller must unlock it. Null means no active
// match, or a name for which no key could be made.
zkudfr_cache_node* zkudfr_cache_get_node_by_name(zkudfr_mount* zmp, zkudfr_cache_node* dir,
                                                 const char* name)
{
    if (!zmp || !dir || !dir->children || !name)
        return nullptr;
    char* key = nullptr;
    uint32_t key_size = 0;
    if (zkudfr_cache_make_key(name, std::strlen(name), &key, &key_size))
        return nullptr;
    zkudfr_cache_node* found = nullptr;
    for (zkudfr_cache_node* n = dir->children[zkudfr_cache_get_hash_key(key, key_size)].first; n;
         n = n->hash_next) {
        zkudfr_cache_lock_node(n, ZKUDFR_LOCK_FOREVER);
        if (!found && zkudfr_node_status(n) == ZKUDFR_NODE_STATUS_ACTIVE && keysEqual(n, key)) {
            found = n;
            // Skips the unlock below, which keeps the match locked for the caller; the other nodes
            // of the bucket are locked only while they are looked at.
            continue;
        }
        zkudfr_cache_unlock_node(n);
    }
    zkudfr_free(key, key_size);
    return found;
}

// Returns the node locked. Until zkudfr_cache_get_vnode has filled in info->cache, a new vnode
// yields null here.
zkudfr_cache_node* zkudfr_cache_get_node(vnode_t vp)
{
    auto* info = vp ? static_cast<qxmem_vnode_info*>(vnode_fsnode(vp)) : nullptr;
    if (!info || !info->cache)
        return nullptr;
    zkudfr_cache_lock_node(info->cache, ZKUDFR_LOCK_FOREVER);
    return info->cache;
}

namespace {

int appendPath(zkudfr_cache_node* node, char* buffer, size_t& used)
{
    if (!node->zkudfrmp)
        return EINVAL;
    if (node == node->zkudfrmp->root_node)
        return 0;
    if (!node->parent)
        return EINVAL;
    // The parents are written first, so the recursion goes up to the root and the names come out
    // from the top down. No NUL is added here.
    if (int err = appendPath(node->parent, buffer, used))
        return err;
    const size_t n = std::strlen(node->vfs_name);
    if (used + 1 + n > MAXPATHLEN)
        return ENAMETOOLONG;
    buffer[used++] = '/';
    std::memcpy(buffer + used, node->vfs_name, n);
    used += n;
    return 0;
}

}  // namespace

int zkudfr_cache_get_path(zkudfr_cache_node* node, char* buffer, size_t size)
{
    if (!node || !buffer)
        return EINVAL;
    if (!node->zkudfrmp)
        return EINVAL;
    auto* path = static_cast<char*>(ZKUDFR_MALLOC(MAXPATHLEN + 1));
    if (!path)
        return ENOMEM;
    size_t used = 0;
    int err = 0;
    // appendPath writes nothing for the root, so its "/" is put in here.
    if (node == node->zkudfrmp->root_node)
        path[used++] = '/';
    else
        err = appendPath(node, path, used);
    // The extra byte is for the NUL: "/a/b" has used = 4 and needs a size of 5. The caller's
    // buffer is written only on success.
    if (!err && used + 1 > size)
        err = ENAMETOOLONG;
    if (!err) {
        std::memcpy(buffer, path, used);
        buffer[used] = '\0';
    }
    zkudfr_free(path, MAXPATHLEN + 1);
    return err;
}

uint64_t zkudfr_cache_get_file_size(zkudfr_cache_node* node)
{
    return !node || zkudfr_node_is_dir(node) ? 0 : node->file_size;
}

// Adds to the values already in *files and *dirs, so the caller has to set them first. Virtual
// entries go into the files total, even for a virtual directory.
void zkudfr_cache_get_object_count(zkudfr_mount* zmp, int kinds, uint64_t* files, uint64_t* dirs)
{
    if (!zmp)
        return;
    if (kinds & ZKUDFR_COUNT_CARD) {
        if (files)
            *files += uint64_t(OSLoadAtomic(&zmp->file_count));
        if (dirs)
            *dirs += uint64_t(OSLoadAtomic(&zmp->dir_count));
    }
    if ((kinds & ZKUDFR_COUNT_VIRTUAL) && files)
        *files += uint64_t(OSLoadAtomic(&zmp->virtual_count));
}

// Hidden and virtual children are included, so the number can be higher than what a listing shows.
int zkudfr_cache_nchildren(zkudfr_cache_node* dir)
{
    if (!dir || !dir->children)
        return 0;
    int n = 0;
    for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i)
        for (zkudfr_cache_node* c = dir->children[i].first; c; c = c->hash_next)
            if (zkudfr_node_status(c) == ZKUDFR_NODE_STATUS_ACTIVE)
                ++n;
    return n;
}

// The node stays linked and allocated; only its status and the counter of its kind change.
// object_count is lowered when the node is freed. The root is left active, and that counts as
// success.
int zkudfr_cache_inactivate_node(zkudfr_cache_node* node)
{
    if (!node || !node->zkudfrmp)
        return EINVAL;
    if (node == node->zkudfrmp->root_node || zkudfr_node_status(node) == ZKUDFR_NODE_STATUS_INACTIVE)
        return 0;
    __atomic_store_n(&node->status, uint32_t(ZKUDFR_NODE_STATUS_INACTIVE), __ATOMIC_RELEASE);
    lowerKindCount(node);
    return 0;
}

void qxmem_cache_inactive_all_nodes(zkudfr_cache_node* node)
{
    if (!node)
        return;
    if (node->children)
        for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i)
            for (zkudfr_cache_node* c = node->children[i].first; c; c = c->hash_next)
                qxmem_cache_inactive_all_nodes(c);
    std::vector<vnode_t> vnodes;
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    // Recycling can reclaim a vnode at once, and zkudfr_cache_reclaim_vnode then takes its record
    // off this list. The vnodes are therefore copied out first and recycled after the node is
    // unlocked.
    for (qxmem_vnode_info* i = node->tailq_vnode_first; i; i = i->next)
        vnodes.push_back(i->vp);
    // Under the node's lock, which the operations that read the status hold.
    if (zkudfr_node_status(node) == ZKUDFR_NODE_STATUS_ACTIVE)
        zkudfr_cache_inactivate_node(node);
    zkudfr_cache_unlock_node(node);
    for (vnode_t vp : vnodes)
        vnode_recycle(vp);
}

void qxmem_cache_inactive_virtual_nodes(zkudfr_cache_node* node)
{
    if (!node)
        return;
    if (node->children)
        for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i)
            for (zkudfr_cache_node* c = node->children[i].first; c; c = c->hash_next)
                qxmem_cache_inactive_virtual_nodes(c);
    // Nodes that are not virtual are passed through only to reach their children; they keep their
    // vnodes and their status.
    if (!(node->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY))
        return;
    std::vector<vnode_t> vnodes;
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    for (qxmem_vnode_info* i = node->tailq_vnode_first; i; i = i->next)
        vnodes.push_back(i->vp);
    zkudfr_cache_unlock_node(node);
    for (vnode_t vp : vnodes)
        vnode_recycle(vp);
    if (node->status == ZKUDFR_NODE_STATUS_ACTIVE)
        zkudfr_cache_inactivate_node(node);
}

// Finds the node for a name, "." or "..", or the root when cnp is null, and makes a new vnode for
// it. The caller is expected to hold the lock on parent, which may be dropped and retaken on the
// way, so the directory's contents can change during the call. A returned vnode carries the
// reference from vnode_create, which the caller has to put.
vnode_t zkudfr_cache_get_vnode(zkudfr_mount* zmp, zkudfr_cache_node* parent,
                               componentname* cnp, vfs_context_t ctx)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_CACHE, 2);
    if (!zmp || !parent || !zkudfr_node_is_dir(parent))
        return nullptr;
    zkudfr_cache_node* found = nullptr;
    if (!cnp) {
        found = zmp->root_node;
    } else if (cnp->cn_flags & ISDOTDOT) {
        found = parent == zmp->root_node || !parent->parent ? zmp->root_node : parent->parent;
    } else if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
        found = parent;
    } else {
        char* key = nullptr;
        uint32_t key_size = 0;
        if (!cnp->cn_nameptr ||
            zkudfr_cache_make_key(cnp->cn_nameptr, size_t(cnp->cn_namelen), &key, &key_size))
            return nullptr;
        for (zkudfr_cache_node* n = parent->children[zkudfr_cache_get_hash_key(key, key_size)].first;
             n; n = n->hash_next)
            if (zkudfr_node_status(n) == ZKUDFR_NODE_STATUS_ACTIVE && keysEqual(n, key)) {
                found = n;
                break;
            }
        zkudfr_free(key, key_size);
    }
    if (!found)
        return nullptr;
    if ((found->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY) && (found->cache_flags & ZKUDFR_NODE_CACHE_INVALID)) {
        // The directory is released through the wait, so that other lookups in it go on.
        if (zkudfr_wait_dodi_mounted(zmp, parent, ctx))
            return nullptr;
        auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
        // The result is not looked at: whether the lookup goes on depends on the node's status
        // afterwards.
        if (slot && zkudfr_vfamdev_is_opened(slot))
            zkudfr_cache_refresh_released(parent, ctx);
        if (zkudfr_node_status(found) != ZKUDFR_NODE_STATUS_ACTIVE)
            return nullptr;  // virtual files went off meanwhile
    }

    zkudfr_cache_lock_node(found, ZKUDFR_LOCK_FOREVER);
    auto* info = static_cast<qxmem_vnode_info*>(ZKUDFR_CALLOC(sizeof(qxmem_vnode_info)));
    if (info)
        info->mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    if (!info || !info->mutex) {
        if (info)
            zkudfr_free(info, sizeof *info);
        zkudfr_cache_unlock_node(found);
        return nullptr;
    }
    info->attributes = found->attributes;
    info->info_data.udf.pt_buffoffset = -1;
    vnode_fsparam p;
    p.vnfs_mp = zmp->mount;
    p.vnfs_vtype = zkudfr_node_is_dir(found) ? VDIR : VREG;
    p.vnfs_str = QXFAMFS_NAME;
    p.vnfs_dvp = nullptr;
    p.vnfs_fsnode = info;
    p.vnfs_vops = zkudfr_vnodeop_p;
    p.vnfs_markroot = found == zmp->root_node;
    p.vnfs_filesize = off_t(zkudfr_cache_get_file_size(found));
    p.vnfs_cnp = cnp;
    // Keeps the names out of the kernel's name cache, so lookups come back here and see a node's
    // current status.
    p.vnfs_flags = VNFS_NOCACHE | VNFS_CANTCACHE;
    // The vnode layer may reclaim other vnodes of this volume while it makes one: no node lock
    // is held across it.
    zkudfr_cache_unlock_node(found);
    const bool released_parent = parent != found;
    if (released_parent)
        zkudfr_cache_unlock_node(parent);
    vnode_t vp = nullptr;
    const int err = vnode_create(VNCREATE_FLAVOR, VCREATESIZE, &p, &vp);
    if (released_parent)
        zkudfr_cache_lock_node(parent, ZKUDFR_LOCK_FOREVER);
    zkudfr_cache_lock_node(found, ZKUDFR_LOCK_FOREVER);
    if (err) {
        // The record was never linked into the node's list, so it is freed directly; freeRecord
        // would write through its unset prev pointer.
        lck_mtx_free(info->mutex, zkudfr_lck_grp);
        zkudfr_free(info, sizeof *info);
        zkudfr_cache_unlock_node(found);
        return nullptr;
    }
    info->vp = vp;
    // The vid changes when the kernel reuses the vnode, which lets zkudfr_cache_check_vnode notice
    // a stale pointer.
    info->vid = vnode_vid(vp);
    vnode_addfsref(vp);
    info->next = nullptr;
    info->prev = found->tailq_vnode_last;
    *found->tailq_vnode_last = info;
    found->tailq_vnode_last = &info->next;
    info->cache = found;
    zkudfr_cache_unlock_node(found);
    return vp;
}

int zkudfr_cache_check_vnode(zkudfr_cache_node* node, int keep_locked, vnode_t vp)
{
    (void)keep_locked;  // the node's lock is left as it was found either way
    if (!node || !vp)
        return ENOENT;
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    uint32_t vid = 0;
    bool mine = false;
    for (qxmem_vnode_info* i = node->tailq_vnode_first; i; i = i->next)
        if (i->vp == vp) {
            vid = i->vid;
            mine = true;
            break;
        }
    zkudfr_cache_unlock_node(node);
    if (!mine)
        return ENOENT;
    // Done after the node's lock is dropped, with the vid saved above. The reference is put back
    // immediately, so success tells only that the vnode was valid at that moment.
    const int err = vnode_getwithvid(vp, vid);
    if (!err)
        vnode_put(vp);
    return err;
}

int zkudfr_cache_reclaim_vnode(vnode_t vp)
{
    auto* info = vp ? static_cast<qxmem_vnode_info*>(vnode_fsnode(vp)) : nullptr;
    if (!info || !info->cache)
        return EINVAL;
    zkudfr_cache_node* node = info->cache;
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    freeRecord(node, info);
    zkudfr_cache_unlock_node(node);
    return 0;
}

// Frees the node with its whole subtree. It does not unlink the node from its own parent, so a
// linked node must first go through zkudfr_cache_unlink_child, as is done for the children below.
void zkudfr_cache_free_node(zkudfr_cache_node* node)
{
    if (!node)
        return;
    while (node->tailq_vnode_first) {
        // Last first.
        qxmem_vnode_info* last = node->tailq_vnode_first;
        while (last->next)
            last = last->next;
        freeRecord(node, last);
    }
    if (node->children) {
        for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i) {
            while (zkudfr_cache_node* c = node->children[i].first) {
                zkudfr_cache_unlink_child(c);
                zkudfr_cache_free_node(c);
            }
        }
        zkudfr_free(node->children, sizeof(zkudfr_node_bucket) * ZKUDFR_HASH_BUCKETS);
    }
    lowerKindCount(node);
    if (node->zkudfrmp && (node->counted & kInObjectCount))
        OSDecrementAtomic(&node->zkudfrmp->object_count);
    if (node->node_mutex)
        lck_mtx_free(node->node_mutex, zkudfr_lck_grp);
    if (node->refresh_mutex)
        lck_mtx_free(node->refresh_mutex, zkudfr_lck_grp);
    zkudfr_free(node->vfs_name, node->vfs_name_size);
    zkudfr_free(node->key, node->key_size);
    zkudfr_free(node, sizeof *node);
}

void zkudfr_cache_term(zkudfr_mount* zmp)
{
    if (!zmp)
        return;
    zkudfr_cache_free_node(zmp->root_node);
    zmp->root_node = nullptr;
}

// Copies the whole record or nothing, so a reader never gets a cut-off directory entry. ENOBUFS
// means that the remaining space is too small.
int zkudfr_uiomove_atomic(const void* record, int length, uio_t uio)
{
    if (uio_resid(uio) < length)
        return ENOBUFS;
    return uiomove(static_cast<const char*>(record), length, uio);
}

// The uio offset counts entries, not bytes: 0 is ".", 1 is "..", and the visible children follow
// from 2. A call resumes at the offset where the previous one stopped, which holds as long as the
// set of visible children stays the same.
int zkudfr_cache_enumerate_children(zkudfr_cache_node* dir, uio_t uio, int* count_out,
                                    vfs_context_t ctx)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_CACHE, 2);
    if (count_out)
        *count_out = 0;
    if (!dir || !uio || !dir->children || !dir->zkudfrmp)
        return EINVAL;
    zkudfr_mount* zmp = dir->zkudfrmp;
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    // Only an interrupted refresh ends the listing; after other results it goes on with the
    // children that are cached.
    if (zmp->root_node && (zmp->root_node->cache_flags & ZKUDFR_NODE_CACHE_CHILDREN_INVALID) && slot &&
        zkudfr_vfamdev_is_opened(slot) && zkudfr_cache_refresh_released(dir, ctx) == EINTR)
        return EINTR;
    const off_t start = uio_offset(uio);
    if (start < 0)
        return EINVAL;
    const bool no_virtual = (__atomic_load_n(&zmp->ext_flags, __ATOMIC_ACQUIRE) & QXFAMFS_EXT_NOVFAM) != 0;
    int emitted = 0;
    off_t index = 0;
    // One directory entry: number, record length, type, name length, name and NUL.
    auto emit = [&](uint64_t objid, uint8_t type, const char* name) -> int {
        const size_t namlen = std::strlen(name);
        // Eight bytes of header, then the name and its NUL rounded up to a multiple of four. A
        // 1-byte name gives 8 + 4 = 12, a 4-byte name 8 + 8 = 16.
        const uint16_t reclen = uint16_t(8 + ((namlen + 4) & ~size_t(3)));
        uint8_t record[8 + 256 + 4] = {};
        const uint32_t ino = uint32_t(objid);
        std::memcpy(record, &ino, 4);
        std::memcpy(record + 4, &reclen, 2);
        record[6] = type;
        record[7] = uint8_t(namlen);
        std::memcpy(record + 8, name, namlen);
        const int err = zkudfr_uiomove_atomic(record, reclen, uio);
        if (err == ENOBUFS) {
            // uiomove has advanced the offset by bytes, so it is set back to the number of the
            // entry that did not fit. The next call starts with that entry.
            uio_setoffset(uio, index);
            return ZKUDFR_ENUM_MORE;
        }
        if (err)
            return err;
        ++emitted;
        return 0;
    };
    // The same values as DT_DIR and DT_REG.
    constexpr uint8_t kTypeDir = 4, kTypeReg = 8;
    int err = 0;
    if (start == 0) {
        index = 0;
        err = emit(dir->objid, kTypeDir, ".");
    }
    if (!err && start <= 1) {
        index = 1;
        err = emit(dir->parent ? dir->parent->objid : dir->objid, kTypeDir, "..");
    }
    off_t visible = 0;
    for (int i = 0; !err && i < ZKUDFR_HASH_BUCKETS; ++i) {
        for (zkudfr_cache_node* c = dir->children[i].first; !err && c; c = c->hash_next) {
            if (zkudfr_node_status(c) != ZKUDFR_NODE_STATUS_ACTIVE || (c->attributes & ZKUDFR_NODE_ATTR_HIDDEN) ||
                (no_virtual && (c->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY)))
                continue;
            // Children before the starting point are numbered too, so the numbers agree between
            // calls. With start = 5 the children 2, 3 and 4 are passed over and 5 is the first one
            // written.
            index = 2 + visible++;
            if (index < start)
                continue;
            if (!c->vfs_name) {
                err = EINVAL;
                break;
            }
            err = emit(c->objid, zkudfr_node_is_dir(c) ? kTypeDir : kTypeReg, c->vfs_name);
        }
    }
    if (count_out)
        *count_out = emitted;
    // Reached when everything fitted. The offset now lies just past the last entry, so a further
    // call finds nothing to write and reports a count of 0.
    if (!err)
        uio_setoffset(uio, 2 + visible);
    ZKUDFR_LEAVE(ZKUDFR_MOD_CACHE, 2, err);
    return err;
}
