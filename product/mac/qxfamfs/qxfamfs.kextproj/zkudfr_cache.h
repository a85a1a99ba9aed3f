// The node tree of a card volume: one node per card file, card directory and virtual file, built
// once at mount from the drive's listing and never listed again. Lookups, listings and
// attributes are answered from it; vnodes are made per lookup and hang a per-vnode record on
// their node.
//
// Locking: each node has a recursive owner lock (zkudfr_cache_lock_node) guarding its fields
// and its list of per-vnode records; `node_mutex` guards only the owner fields. A directory's
// child buckets change only while the tree is built or freed (no other access then). The mount
// record's counters change atomically. A per-vnode record's `mutex` and busy flag serialise the
// reads of its vnode (qxmem_read.h).
//
// Names: `vfs_name` keeps the drive's bytes (drive paths and listings use them); `key` is their
// precomposed (NFC) form with ASCII letters folded to lower case, and is what lookups compare and
// hash, so a name spelled in another normalisation form is found.
#pragma once

#include "zkudfr_mount.h"

#include "kern_locks.h"
#include "kern_thread.h"
#include "kern_uio.h"
#include "kern_vfs.h"

#include <cstdint>
#include <ctime>

#define ZKUDFR_ROOT_OBJID 0x7FFFFFFDull
#define ZKUDFR_HASH_BUCKETS 256
#define ZKUDFR_MAX_OBJECTS 51200
#define ZKUDFR_LOCK_FOREVER 0xFFFFFFFFu

#define UDF_FILE_CHAR_DIR 0x02

// `attributes` of a node.
#define ZKUDFR_NODE_ATTR_UDF_ENTRY 0x1
#define ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY 0x2
#define ZKUDFR_NODE_ATTR_HAS_VIRTUAL 0x100
#define ZKUDFR_NODE_ATTR_DUPLICATE 0x1000
#define ZKUDFR_NODE_ATTR_HAS_TWIN 0x2000
#define ZKUDFR_NODE_ATTR_HIDDEN 0x20000
#define ZKUDFR_VNODE_PAGEIN_OPEN 0x100000  // per-vnode only

#define ZKUDFR_NODE_STATUS_ACTIVE 0
#define ZKUDFR_NODE_STATUS_INACTIVE 2

#define ZKUDFR_NODE_CACHE_SIZE_INVALID 0x10000
#define ZKUDFR_NODE_CACHE_CHILDREN_INVALID 0x20000
#define ZKUDFR_NODE_CACHE_INVALID (ZKUDFR_NODE_CACHE_SIZE_INVALID | ZKUDFR_NODE_CACHE_CHILDREN_INVALID)

// The more-entries-remain signal of a listing (never returned to a caller of readdir).
#define ZKUDFR_ENUM_MORE (-1200)

struct zkudfr_cache_node;
struct qxmem_vnode_info;

struct zkudfr_node_bucket {
    zkudfr_cache_node* first;
    zkudfr_cache_node** last;  // the link to fill next
};

// Read timing of a card file (tunable "Profile").
struct zkudfr_read_profile {
    uint64_t read_usec, bytes, open_stamp, open_usec, drive_reads, copyout_usec, device_usec;
};

struct zkudfr_cache_node {
    zkudfr_cache_node* hash_next;    // within the parent's bucket
    zkudfr_cache_node** hash_prev;   // the link that points here
    qxmem_vnode_info* tailq_vnode_first;
    qxmem_vnode_info** tailq_vnode_last;
    lck_mtx_t* node_mutex;           // guards owner_count and owner
    uint32_t owner_count;
    thread_t owner;
    zkudfr_mount* zkudfrmp;
    uint64_t objid;
    zkudfr_cache_node* parent;
    char* vfs_name;                  // the drive's bytes, NUL-terminated
    uint32_t vfs_name_size;          // allocated bytes of vfs_name
    char* key;                       // NFC, ASCII lower case
    uint32_t key_size;
    lck_mtx_t* refresh_mutex;
    uint32_t refresh_busy;
    uint8_t file_char;
    uint32_t file_flags;
    uint32_t attributes;
    uint32_t status;
    uint32_t cache_flags;
    uint32_t perm;
    uint32_t uid, gid;
    uint64_t file_size;
    struct timespec atime, ctime, mtime, attrtime;
    uint8_t file_type;
    uint32_t counted;                // linked with counting and not yet taken off the counts
    zkudfr_read_profile profile;
    zkudfr_node_bucket* children;    // ZKUDFR_HASH_BUCKETS, directories only
};

// The card part of a per-vnode record (the read cache of qxmem_read.h). `handle`, `handle_ref`
// and the pool fields follow the locking of qxmem_handles.h.
struct qxmem_vnode_card {
    uint8_t handle;
    uint32_t handle_ref;
    uint32_t pool_state;             // QXMEM_HANDLE_CLOSED, _IDLE or _ACTIVE
    bool pool_own;                   // the running read is the volume's own
    qxmem_vnode_card* idle_next;     // the pool's idle list
    qxmem_vnode_card** idle_prev;
    uint64_t pt_fileoffset;          // the drive's position in the file
    int64_t pt_buffoffset;           // file offset of the window; -1 when empty
    uint64_t pt_bufferlen;           // window size
    uint64_t pt_validlen;            // bytes of the window read from the drive
    char* pt_readbuf;
};
struct qxmem_vnode_virtual {
    uint32_t handle;
    uint32_t handle_ref;
};

struct qxmem_vnode_info {
    qxmem_vnode_info* next;
    qxmem_vnode_info** prev;
    zkudfr_cache_node* cache;
    vnode_t vp;
    uint32_t vid;
    uint32_t attributes;
    lck_mtx_t* mutex;
    uint32_t busy;                   // sleep tag "HSTATUS"
    union {
        qxmem_vnode_card udf;
        qxmem_vnode_virtual dodi;
    } info_data;
};

// The operation vector of the file system's vnodes (filled when the file system registers).
extern VOPFUNC* zkudfr_vnodeop_p;

zkudfr_cache_node* zkudfr_cache_alloc_node(zkudfr_mount* zmp, zkudfr_cache_node* parent,
                                           char* name, int take_name, uint8_t file_char,
                                           uint32_t file_flags, uint32_t attributes);
// `take_name`: the node owns `name` (allocated with zkudfr_malloc, strlen + 1 bytes).
int zkudfr_cache_add_child(zkudfr_cache_node* parent, zkudfr_cache_node* child, int count,
                           int mark_duplicates);
// Unlinks a child from its parent's bucket.
void zkudfr_cache_unlink_child(zkudfr_cache_node* child);
int zkudfr_cache_get_hash_key(const char* name, size_t length);
uint16_t zkudfr_calc_str_crc(const char* name, size_t length);
// The lookup key of a name: 0, EILSEQ (not UTF-8), ENAMETOOLONG or ENOMEM. `key` is allocated
// (freed with `key_size`).
int zkudfr_cache_make_key(const char* name, size_t length, char** key, uint32_t* key_size);

zkudfr_cache_node* zkudfr_cache_get_node_by_name(zkudfr_mount* zmp, zkudfr_cache_node* dir,
                                                 const char* name);
zkudfr_cache_node* zkudfr_cache_get_node(vnode_t vp);
int zkudfr_cache_lock_node(zkudfr_cache_node* node, uint32_t timeout_ms);
void zkudfr_cache_unlock_node(zkudfr_cache_node* node);
// Releases every level of the node's lock that the calling thread holds: the depth (0 when it
// holds none), for zkudfr_cache_restore_node.
uint32_t zkudfr_cache_release_node(zkudfr_cache_node* node);
void zkudfr_cache_restore_node(zkudfr_cache_node* node, uint32_t depth);
int zkudfr_cache_get_path(zkudfr_cache_node* node, char* buffer, size_t size);
uint64_t zkudfr_cache_get_file_size(zkudfr_cache_node* node);
#define ZKUDFR_COUNT_CARD 1
#define ZKUDFR_COUNT_VIRTUAL 2
void zkudfr_cache_get_object_count(zkudfr_mount* zmp, int kinds, uint64_t* files, uint64_t* dirs);
int zkudfr_cache_nchildren(zkudfr_cache_node* dir);
int zkudfr_cache_inactivate_node(zkudfr_cache_node* node);
void qxmem_cache_inactive_all_nodes(zkudfr_cache_node* node);
// Only the virtual files below `node`: the card's own files and folders stay, as a volume
// without virtual files shows them.
void qxmem_cache_inactive_virtual_nodes(zkudfr_cache_node* node);
vnode_t zkudfr_cache_get_vnode(zkudfr_mount* zmp, zkudfr_cache_node* parent,
                               componentname* cnp, vfs_context_t ctx);
int zkudfr_cache_check_vnode(zkudfr_cache_node* node, int keep_locked, vnode_t vp);
int zkudfr_cache_reclaim_vnode(vnode_t vp);
void zkudfr_cache_free_node(zkudfr_cache_node* node);
void zkudfr_cache_term(zkudfr_mount* zmp);
int zkudfr_cache_enumerate_children(zkudfr_cache_node* dir, uio_t uio, int* count_out,
                                    vfs_context_t ctx);
int zkudfr_uiomove_atomic(const void* record, int length, uio_t uio);

// A node's status is written under its own lock and read by scans of its parent under the
// parent's lock: an atomic word.
inline uint32_t zkudfr_node_status(const zkudfr_cache_node* n)
{
    return __atomic_load_n(&n->status, __ATOMIC_ACQUIRE);
}

inline bool zkudfr_node_is_dir(const zkudfr_cache_node* n)
{
    return (n->file_char & UDF_FILE_CHAR_DIR) != 0;
}
