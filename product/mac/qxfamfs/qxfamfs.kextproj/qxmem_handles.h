// The drive's file handles of one volume, shared by its card vnodes.
//
// The drive keeps few files open at once (QXMEM_DRIVE_HANDLES), far fewer than a volume's readers
// may have open. A card vnode therefore holds a drive handle only for the length of one read
// (ACTIVE); after it the handle stays open on the vnode but is idle, and the next read of the
// vnode uses it again without a command. A read that finds no handle free closes the idle handle
// used longest ago and takes its place; when every handle is in a read it waits (bounded) for
// one to end. The volume's own needs, reads of the kernel itself and of the volume's agent
// (catalogue, recordings), may use every handle; other readers leave QXMEM_DRIVE_HANDLES_OWN to
// them, so the agent always gets one. When the drive itself refuses a file because too many are
// open (handles held outside the volume), an idle handle is closed, or the read waits and tries
// again.
//
// Locking: `mutex` guards the counters, the idle list and, of every card record, `pool_state`,
// `pool_own`, the idle links and, while the record is IDLE, `handle` and `handle_ref` (an IDLE
// handle may be taken from its record by another read). While ACTIVE, the record's fields
// belong to the read that holds its busy flag. Drive commands run without the mutex.
#pragma once

#include "kern_locks.h"

#include <cstdint>

struct zkudfr_mount;
struct qxmem_vnode_card;

#define QXMEM_DRIVE_HANDLES 16u     // files the drive keeps open at once
#define QXMEM_DRIVE_HANDLES_OWN 2u  // of them, kept for the volume's own reads
#define QXMEM_HANDLE_WAIT_MS 120000u

// `pool_state` of a card record.
#define QXMEM_HANDLE_CLOSED 0  // no drive file open
#define QXMEM_HANDLE_IDLE 1    // open, no read running, on the idle list
#define QXMEM_HANDLE_ACTIVE 2  // a read is running (the file open or about to be opened)

struct qxmem_handle_pool {
    lck_mtx_t* mutex;
    uint32_t open;    // handles the volume holds on the drive, and places taken to open one
    uint32_t active;  // records in a read, and places taken for a single command pair
    uint32_t others;  // of `active`, those of other processes than the volume's own
    qxmem_vnode_card* idle_first;   // used longest ago first
    qxmem_vnode_card** idle_last;
};

// 0 or ENOMEM.
int qxmem_handles_init(qxmem_handle_pool* pool);
void qxmem_handles_term(qxmem_handle_pool* pool);

// Whether the calling process is one of the volume's own: the kernel or the volume's agent.
bool qxmem_handles_own_caller(zkudfr_mount* zmp);

// Starts a read of the record (its busy flag held): takes a place among the drive handles,
// closing the idle handle used longest ago when that is needed, or waits (interruptibly, bounded)
// for one. 0: the record is ACTIVE; with `handle_ref` set its file is open, else the caller
// opens it with qxmem_handles_open. EBUSY when no handle came in time, EINTR when interrupted.
int qxmem_handles_begin(zkudfr_mount* zmp, qxmem_vnode_card* udf, bool own);
// FILE_OPEN of `path` for an ACTIVE record without a handle: when the drive has no handle
// free, idle handles of the volume are closed or the call waits and tries again (bounded). Sets
// `handle`, `handle_ref` and `pt_fileoffset` (0) on success.
int qxmem_handles_open(zkudfr_mount* zmp, qxmem_vnode_card* udf, const char* path, uint8_t mode);
// Ends the read: an open handle becomes idle, a record without one gives its place back.
void qxmem_handles_end(zkudfr_mount* zmp, qxmem_vnode_card* udf);
// Closes the record's drive file (the vnode's close or reclaim; no read of it runs). The
// result of FILE_CLOSE (0 when nothing was open).
int qxmem_handles_close(zkudfr_mount* zmp, qxmem_vnode_card* udf);

// FILE_OPEN and FILE_CLOSE of `path` at once for the volume itself (whether the drive opens it),
// in a place of the pool.
int qxmem_handles_open_close(zkudfr_mount* zmp, const char* path, uint8_t mode);

// How long a read waits for a handle (tests shorten it); 0 restores QXMEM_HANDLE_WAIT_MS.
void qxmem_handles_set_wait(uint32_t milliseconds);
