// The tree build at mount: one depth-first walk of the drive's listing into the node tree, a
// virtual MXF twin beside every raw clip file (which is hidden from listings), and the removal
// of every name a directory holds twice.
#pragma once

#include "zkudfr_cache.h"

struct qxt7_scsi_list_read_data;

// The directory stack of the walk.
struct zkudfr_dirstack {
    zkudfr_cache_node** entries;
    uint32_t count;
    uint32_t capacity;
    int error;
};
#define ZKUDFR_DIRSTACK_STEP 500u
#define ZKUDFR_DIRSTACK_MAX 51200u

int zkudfr_dirstack_init(zkudfr_dirstack* stack);
// The new count, or -1 with the error (ENOMEM, EMFILE) stored in the stack.
int zkudfr_dirstack_insbuf(zkudfr_dirstack* stack, zkudfr_cache_node* dir);
zkudfr_cache_node* zkudfr_dirstack_getbuf(zkudfr_dirstack* stack);
void qxmem_dirstack_delbuf(zkudfr_dirstack* stack, zkudfr_cache_node* node);
void zkudfr_dirstack_exit(zkudfr_dirstack* stack);

// Builds the tree; on error frees it (the volume keeps no root) and returns the error.
int zkudfr_cache_init(zkudfr_mount* zmp, vfs_context_t ctx);
int zkudfr_cache_construct(zkudfr_mount* zmp);
int zkudfr_cache_init_udf_node(zkudfr_mount* zmp, zkudfr_cache_node* root);
int zkudfr_cache_init_node(zkudfr_mount* zmp, const qxt7_scsi_list_read_data* entry,
                           uint32_t length, zkudfr_cache_node* node);
int zkudfr_cache_init_virtual_node(zkudfr_cache_node* raw, zkudfr_cache_node* twin);
void qxmem_cache_remove_same_node(zkudfr_cache_node* dir, zkudfr_dirstack* stack);
// The extension of `name` when it is one of `list` (NUL-separated, ending with an empty string).
const char* zkudfr_ext_is_one_of(const char* name, const char* list, char separator,
                                 int case_sensitive);
extern const char qxmem_rawfiles_extension_list[];
// Fetches the sizes of the virtual files under `node` that are not known yet, from the agent,
// one request after another; one caller does the work while the others wait for it. 0, EINVAL
// (no mount), ENXIO (no agent) or the first error of a child's refresh. The caller holds no node
// lock (refresh locks nodes).
int zkudfr_cache_refresh_virtual_node(zkudfr_cache_node* node, vfs_context_t ctx);
// The refresh from the root, for a caller holding `held` (at any depth): released meanwhile, so
// that the refresh can lock it. Lookup and listing pass their directory, an attribute query of a
// virtual file passes the file.
int zkudfr_cache_refresh_released(zkudfr_cache_node* held, vfs_context_t ctx);
// The object limit of a medium type (0 for a type without a row: no limit).
uint32_t qxmem_objects_limit(uint32_t medium_type);
// Seconds since 1970 of a listing entry's UTC date and time (year since 1900, month 0..11).
int64_t zkudfr_entry_seconds(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                             uint32_t minute, uint32_t second);
// Why a listing name cannot become a node ("" when it can): empty, "." or "..", holding "/",
// bytes after a NUL, or not UTF-8. `name` is the entry's 64 bytes.
const char* zkudfr_listing_name_fault(const char* name, size_t size);
