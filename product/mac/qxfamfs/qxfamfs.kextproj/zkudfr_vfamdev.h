// The agent devices "/dev/qxmemN": one per card volume with virtual files, through which the file
// system hands virtual-file requests to the volume's user agent and takes back its answers.
//
// A table of 32 slots; each has a request queue (requests the agent has not taken whole), a
// waiting queue (taken, not answered, with 16 hints by seq_id modulo 16) and an answer queue.
// Answers of up to 1 MiB of data come from a pool of 32 preallocated blocks. The switch entry is
// one character device for all slots; a slot's minor number is its index.
//
// Locks per slot: io (open, close, sequence, io_count), req, waiting (taken inside req), ans; the
// global slot lock for allocation. Vnode references are dropped only after these are released
// (dropping one can reclaim the vnode, which sends a close through the same slot).
#pragma once

#include "dodi_protocol.h"

#include "kern_thread.h"
#include "kern_types.h"
#include "kern_uio.h"
#include "kern_vfs.h"

#include <cstdint>

struct zkudfr_mount;
struct zkudfr_vfamdev;

#define ZKUDFR_VFAMDEV_SLOTS 32
#define ZKUDFR_VFAMDEV_POOL_BLOCKS 32
#define ZKUDFR_VFAMDEV_POOL_BLOCK_SIZE 0x100044u

struct zkudfr_vfamdev_req {
    zkudfr_vfamdev_req* next;
    vnode_t vnode;  // with a use reference while queued, or null
    dodi_req_header_t header;
    uint8_t body[];
};

struct zkudfr_vfamdev_ans {
    zkudfr_vfamdev_ans* next;
    vnode_t vnode;
    uint32_t pool_block;  // index + 1 in the pool; 0: allocated on its own
    uint32_t truncated;   // the agent's write carried fewer payload bytes than its header says
    dodi_ans_header_t header;
    uint8_t payload[];
};

int zkudfr_vfamdev_init();
int zkudfr_vfamdev_term();

zkudfr_vfamdev* zkudfr_vfamdev_alloc(zkudfr_mount* zmp);
int zkudfr_vfamdev_free(zkudfr_vfamdev* slot);
int zkudfr_vfamdev_index(const zkudfr_vfamdev* slot);
dev_t zkudfr_vfamdev_dev(const zkudfr_vfamdev* slot);

zkudfr_vfamdev_req* zkudfr_vfamdev_alloc_req(zkudfr_vfamdev* slot, uint32_t payload_size);
int zkudfr_vfamdev_free_req(zkudfr_vfamdev_req* req);
zkudfr_vfamdev_ans* zkudfr_vfamdev_alloc_ans(const dodi_ans_header_t* header);
int zkudfr_vfamdev_free_ans(zkudfr_vfamdev_ans* ans);

// 0: the queue owns the request. ENXIO: the caller still owns it (no agent, or closing).
int zkudfr_vfamdev_send_req(zkudfr_vfamdev* slot, zkudfr_vfamdev_req* req, vnode_t vp);
// 0 with the answer (the caller frees it); ENXIO (closed, or the answer's life passed: virtual
// files off), EINTR (the caller gave up; its answer is dropped when it comes), EHOSTDOWN.
int zkudfr_vfamdev_wait_ans(zkudfr_vfamdev* slot, uint32_t seq_id, zkudfr_vfamdev_ans** ans);
int zkudfr_vfamdev_mark_will_free(zkudfr_vfamdev* slot);
int zkudfr_vfamdev_wait_close(zkudfr_vfamdev* slot, int milliseconds);
// Wakes the senders waiting for answers, so that they look at the volume's state again (a
// forced unmount began).
void zkudfr_vfamdev_wake_waiters(zkudfr_vfamdev* slot);
// Drops the requests the agent has not taken yet (their senders are gone: a forced unmount
// flushed their vnodes), so that the stop request queued next is the agent's next one.
void zkudfr_vfamdev_drop_requests(zkudfr_vfamdev* slot);
// Hangs up on an agent that still holds the device open, as if it had closed it during an
// unmount: every queued request goes, every waiting sender gets ENXIO. The slot stays allocated.
void zkudfr_vfamdev_hangup(zkudfr_vfamdev* slot);
uint32_t zkudfr_vfamdev_is_opened(zkudfr_vfamdev* slot);
// The agent's process id while it holds the device open, else 0.
pid_t zkudfr_vfamdev_get_owner(zkudfr_vfamdev* slot);
// True while an unmount closes the slot (state closing).
bool zkudfr_vfamdev_is_closing(zkudfr_vfamdev* slot);
// The same for slot `index` (0 when out of range or the table is down).
pid_t zkudfr_vfamdev_owner_at(int index);

// Test settings: the answer life and the sleep slice in milliseconds (0: the defaults, 1200 s
// and 5 s), and the number of pool blocks in use.
void zkudfr_vfamdev_set_times(uint32_t life_ms, uint32_t slice_ms);
// Test setting: the acknowledgement wait's sleep in milliseconds (0: 1 s) and its number of
// time-outs (0: 420).
void zkudfr_dodi_set_wait(uint32_t sleep_ms, uint32_t timeouts);
int zkudfr_vfamdev_pool_in_use();

// Switching virtual files on and off for the slot's volume, called by open and close.
void zkudfr_dodi_start(zkudfr_mount* zmp);
void zkudfr_dodi_stop(zkudfr_mount* zmp, bool unmounting);

// Requests of the file system to the agent. The node, when its owner lock is held by the caller,
// gives up one level of it while the answer is awaited. An agent `err` outside 1..511 and an
// answer shorter than its value are EIO.
struct zkudfr_cache_node;
// Opens the node's card path with `mode` (open flags; needs FREAD): the agent's handle.
int zkudfr_dodi_open(zkudfr_cache_node* node, int mode, uint32_t* handle, vnode_t vp);
// The vnode's shared agent handle: opened by the first user (`*opened` then 1), counted for each
// further one. Without FREAD in `mode`: 0 and no handle. The caller holds the node's lock.
int zkudfr_dodi_get_handle(zkudfr_cache_node* node, int mode, uint32_t* handle, int* opened,
                           vnode_t vp);
// Gives one use of the vnode's handle back; the last one sends the close.
int zkudfr_dodi_return_handle(zkudfr_cache_node* node, int mode, vnode_t vp);
// Reads up to `length` bytes (at most 1 MiB) at `offset` into `uio`; `*read_len` the bytes
// copied (0: the end). A `read_len` above `length` is ENOBUFS, data short of it EIO.
int zkudfr_dodi_read(zkudfr_cache_node* node, uint32_t handle, uint64_t offset, uint32_t length,
                     uio_t uio, uint32_t* read_len, vnode_t vp);
int zkudfr_dodi_getfilesize(zkudfr_cache_node* node, uint64_t* size, vnode_t vp);
int zkudfr_dodi_close(zkudfr_cache_node* node, uint32_t handle, vnode_t vp);
int zkudfr_dodi_unmount(zkudfr_mount* zmp);
// Holds an ordinary process back until the agent acknowledged the mount (1 s sleeps, 420 of them
// at most; then the volume turns read-only without virtual files and the caller goes on).
// `node`, when the calling thread holds its lock, is released at every depth meanwhile. 0, ENXIO
// (unmount in progress) or EINTR (a signal).
int zkudfr_wait_dodi_mounted(zkudfr_mount* zmp, zkudfr_cache_node* node, vfs_context_t ctx);
// 1 when `pid` is a scanner that never waits for the agent (its short name, any ASCII case).
int zkudfr_process_can_read_udf(zkudfr_mount* zmp, pid_t pid);
