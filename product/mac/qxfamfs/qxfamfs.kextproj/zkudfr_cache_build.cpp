/*
 * Turns the drive's listing into the in-memory node tree at mount, and later fills in the sizes of
 * the virtual files. A stack of pending directories drives the walk: a directory is popped, its
 * entries are read one by one into nodes, and its subdirectories are pushed for later turns. When
 * a directory's listing ends, names marked as duplicates are removed from it before any of its
 * subdirectories is opened. Virtual twins leave the build marked invalid, and that flag is what
 * the later refresh looks for when it asks the agent for real sizes. Entry counters, the root and
 * the agent slot are shared through the mount.
 */
#include "zkudfr_cache_build.h"

#include "qxmem_device.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_vfamdev.h"

#include "kern_atomic.h"
#include "kern_locks.h"
#include "kern_thread.h"
#include "kern_time.h"
#include "kern_utf8.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#define BUILD_ERR(fmt, ...) DODI_ERR(ZKUDFR_MOD_CACHE, fmt, ##__VA_ARGS__)

// The written final NUL plus the literal's own terminator form the empty item that ends the list;
// without it the scan would run past the array.
const char qxmem_rawfiles_extension_list[] = "s8r\0stp\0";

namespace {

// Indexed directly by medium type, so the order of the values matters. Types 6 to 10 repeat the
// limits of 1 to 5: types 3 and 8 both give 12800.
constexpr uint32_t kObjectLimits[] = {0, 3200, 6400, 12800, 25600, 51200,
                                      3200, 6400, 12800, 25600, 51200};
constexpr size_t kNameSize = 64;

}  // namespace

uint32_t qxmem_objects_limit(uint32_t medium_type)
{
    return medium_type < sizeof kObjectLimits / sizeof kObjectLimits[0] ? kObjectLimits[medium_type] : 0;
}

// ---- directory stack ----

int zkudfr_dirstack_init(zkudfr_dirstack* s)
{
    // Clearing the whole stack first leaves it in a state that zkudfr_dirstack_exit accepts even
    // when the allocation below fails.
    std::memset(s, 0, sizeof *s);
    s->entries = static_cast<zkudfr_cache_node**>(
        ZKUDFR_MALLOC(ZKUDFR_DIRSTACK_STEP * sizeof(zkudfr_cache_node*)));
    if (!s->entries)
        return ENOMEM;
    s->capacity = ZKUDFR_DIRSTACK_STEP;
    return 0;
}

// Pushes a directory, growing the array by a fixed step when it is full. A success returns at
// least 1, so callers test for a negative result and then read the error from the stack. On
// failure the entries already held stay as they were.
int zkudfr_dirstack_insbuf(zkudfr_dirstack* s, zkudfr_cache_node* dir)
{
    if (s->count >= ZKUDFR_DIRSTACK_MAX) {
        s->error = EMFILE;
        return -1;
    }
    if (s->count == s->capacity) {
        const uint32_t grown = s->capacity + ZKUDFR_DIRSTACK_STEP;
        auto* e = static_cast<zkudfr_cache_node**>(ZKUDFR_MALLOC(grown * sizeof(zkudfr_cache_node*)));
        if (!e) {
            s->error = ENOMEM;
            return -1;
        }
        // The new array is filled before the old one is freed, and the free needs the old
        // capacity, so capacity is updated last.
        std::memcpy(e, s->entries, s->count * sizeof(zkudfr_cache_node*));
        zkudfr_free(s->entries, uint32_t(s->capacity * sizeof(zkudfr_cache_node*)));
        s->entries = e;
        s->capacity = grown;
    }
    s->entries[s->count++] = dir;
    return int(s->count);
}

// Takes the most recently pushed directory, which makes the walk depth-first. Null means that
// nothing is pending and ends the walk.
zkudfr_cache_node* zkudfr_dirstack_getbuf(zkudfr_dirstack* s)
{
    return s->count ? s->entries[--s->count] : nullptr;
}

// Takes a directory out of the pending list before its node is freed; otherwise the walk would
// later pop a dangling pointer. Files are ignored because only directories are pushed.
void qxmem_dirstack_delbuf(zkudfr_dirstack* s, zkudfr_cache_node* node)
{
    if (!node || !zkudfr_node_is_dir(node))
        return;
    for (uint32_t i = 0; i < s->count; ++i)
        if (s->entries[i] == node) {
            // Closes the gap and keeps the order of the rest: with 5 entries and a match at index
            // 1, three pointers move down.
            std::memmove(s->entries + i, s->entries + i + 1, (s->count - i - 1) * sizeof(zkudfr_cache_node*));
            --s->count;
            return;
        }
}

void zkudfr_dirstack_exit(zkudfr_dirstack* s)
{
    if (s->entries)
        zkudfr_free(s->entries, uint32_t(s->capacity * sizeof(zkudfr_cache_node*)));
    std::memset(s, 0, sizeof *s);
}

// ---- names ----

const char* zkudfr_ext_is_one_of(const char* name, const char* list, char separator,
                                 int case_sensitive)
{
    if (!name || !list)
        return nullptr;
    // Only the text after the last separator counts: "a.b.stp" has the extension "stp", and a name
    // ending in the separator has none.
    const char* dot = std::strrchr(name, separator);
    if (!dot || !dot[1])
        return nullptr;
    const char* ext = dot + 1;
    for (const char* item = list; *item; item += std::strlen(item) + 1)
        if (case_sensitive ? std::strcmp(ext, item) == 0 : strcasecmp(ext, item) == 0)
            return ext;
    return nullptr;
}

const char* zkudfr_listing_name_fault(const char* name, size_t size)
{
    size_t n = 0;
    while (n < size && name[n])
        ++n;
    // A later copy of the name stops at the first NUL, so bytes behind it would be lost silently;
    // padding with NULs up to the field's end is accepted.
    for (size_t i = n; i < size; ++i)
        if (name[i])
            return "bytes after a NUL";
    if (n == 0)
        return "empty name";
    if ((n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.'))
        return "dot name";
    if (std::memchr(name, '/', n))
        return "name holds \"/\"";
    // The normalized text is thrown away; the conversion runs only for its result code. The buffer
    // has room for three output bytes per input byte, and a few more.
    uint8_t out[kNameSize * 3 + 4];
    size_t outlen = 0;
    if (utf8_normalizestr(reinterpret_cast<const uint8_t*>(name), n, out, &outlen, sizeof out,
                          UTF_PRECOMPOSED) != 0)
        return "not UTF-8";
    return "";
}

// ---- entries ----

int64_t zkudfr_entry_seconds(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                             uint32_t minute, uint32_t second)
{
    static const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Months past 11 carry into the year: month 12 of year 99 becomes January 2000.
    int64_t y = int64_t(year) + 1900 + month / 12;
    const uint32_t m = month % 12;
    // In January and February the current year's leap day has not come yet, so leap days are
    // counted up to the year before.
    const int64_t leapYear = m < 2 ? y - 1 : y;
    // Whole days since 1970, with day counted from 1. For 1 March 2000 (year 100, month 2, day 1)
    // this is 59 + 365 * 30 + 0, plus 8 - 1 + 1 leap days, which gives 11017.
    const int64_t days = kDaysBefore[m] + 365 * (y - 1970) + int64_t(day) - 1 +
                         (leapYear - 1968) / 4 - (leapYear - 1900) / 100 + (leapYear - 1600) / 400;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// Fills a node from a listing entry, for real files and for twins alike. The status and cache
// flags are overwritten, so flags a caller wants to keep must be set after this call. An entry
// shorter than the full record is refused before the node is touched.
int zkudfr_cache_init_node(zkudfr_mount* zmp, const qxt7_scsi_list_read_data* e, uint32_t length,
                           zkudfr_cache_node* node)
{
    if (!zmp || !e || !node || length < QXMEM_LIST_ENTRY_SIZE)
        return EINVAL;
    node->status = ZKUDFR_NODE_STATUS_ACTIVE;
    node->cache_flags = 0;
    // The permission keeps each octal digit in a nibble of its own: 0x755 becomes 7 * 64 + 5 * 8 +
    // 5, which is octal 0755.
    uint32_t mode = ((e->permission >> 8) & 7) * 64 + ((e->permission >> 4) & 7) * 8 + (e->permission & 7);
    if (e->type != QXMEM_LIST_TYPE_DIRECTORY && zmp->setModifiedPermission)
        mode |= 0755;
    const int64_t seconds = zkudfr_entry_seconds(e->year, e->month, e->day, e->hour, e->minute, e->second);
    node->perm = mode;
    node->uid = e->uid;
    node->gid = e->gid;
    node->file_size = e->size;
    node->atime = node->ctime = node->mtime = node->attrtime = {time_t(seconds), 0};
    // A twin is allocated with the virtual attribute instead, so it takes no type from the entry.
    if (node->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY)
        node->file_type = e->type;
    if (zmp->setLock)
        node->file_flags |= 0x2;
    return 0;
}

// Renames the twin in place and ties the pair together. The three letters are written over the old
// extension, so "clip.stp" becomes "clip.mxf" without a new allocation; a shorter extension is
// logged and left alone. The twin keeps the raw file's size until a refresh replaces it.
int zkudfr_cache_init_virtual_node(zkudfr_cache_node* raw, zkudfr_cache_node* twin)
{
    char* dot = std::strrchr(twin->vfs_name, '.');
    if (!dot || std::strlen(dot + 1) < 3) {
        BUILD_ERR("ext\n");
    } else {
        std::memcpy(dot + 1, "mxf", 3);
        // The key follows the name.
        char* key = nullptr;
        uint32_t key_size = 0;
        if (zkudfr_cache_make_key(twin->vfs_name, std::strlen(twin->vfs_name), &key, &key_size) == 0) {
            // The old key goes only once the new one exists, so the twin is not left without a key
            // if making one fails.
            zkudfr_free(twin->key, twin->key_size);
            twin->key = key;
            twin->key_size = key_size;
        }
    }
    raw->attributes |= ZKUDFR_NODE_ATTR_HIDDEN | ZKUDFR_NODE_ATTR_HAS_TWIN;
    twin->cache_flags |= ZKUDFR_NODE_CACHE_INVALID;
    return 0;
}

// Removes the marked duplicates of a directory in two passes. The first carries the mark from a
// raw file to its twin, found by name, and so has to finish while all the raw nodes are still
// linked; the second frees everything marked.
void qxmem_cache_remove_same_node(zkudfr_cache_node* dir, zkudfr_dirstack* stack)
{
    if (!dir || !dir->children)
        return;
    for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i)
        for (zkudfr_cache_node* c = dir->children[i].first; c; c = c->hash_next) {
            const uint32_t both = ZKUDFR_NODE_ATTR_DUPLICATE | ZKUDFR_NODE_ATTR_HAS_TWIN;
            if ((c->attributes & both) != both)
                continue;
            char name[kNameSize + 1] = {};
            std::strncpy(name, c->vfs_name, kNameSize);
            const size_t n = std::strlen(name);
            // For "a.stp" the length is 5 and the dot sits at index 1, so the last three
            // characters are replaced and "a.mxf" is looked up.
            if (n > 3 && name[n - 4] == '.') {
                std::memcpy(name + n - 3, "mxf", 3);
                if (zkudfr_cache_node* twin = zkudfr_cache_get_node_by_name(dir->zkudfrmp, dir, name)) {
                    twin->attributes |= ZKUDFR_NODE_ATTR_DUPLICATE;
                    // Gives back the lock that comes with the node found by name.
                    zkudfr_cache_unlock_node(twin);
                }
            }
        }
    for (int i = 0; i < ZKUDFR_HASH_BUCKETS; ++i) {
        zkudfr_cache_node* c = dir->children[i].first;
        while (c) {
            // Read before the node may be freed, since the link lives inside it.
            zkudfr_cache_node* next = c->hash_next;
            if (c->attributes & ZKUDFR_NODE_ATTR_DUPLICATE) {
                BUILD_ERR("File name is duplicated in a direcotry. (%s)\n", c->vfs_name);
                zkudfr_cache_unlink_child(c);
                qxmem_dirstack_delbuf(stack, c);
                zkudfr_cache_free_node(c);
            }
            c = next;
        }
    }
}

namespace {

// One listing entry into the directory; 0 or the error that ends the walk.
int addEntry(zkudfr_mount* zmp, zkudfr_cache_node* dir, const qxt7_scsi_list_read_data* e,
             uint64_t& objid, zkudfr_dirstack* stack)
{
    // A bad name costs only its own entry: it is logged and 0 is returned, so the walk goes on.
    const char* fault = zkudfr_listing_name_fault(e->name, sizeof e->name);
    if (*fault) {
        // The name's bytes up to its last non-NUL one, the unprintable ones escaped.
        size_t last = sizeof e->name;
        while (last > 0 && !e->name[last - 1])
            --last;
        // Worst case is four characters, such as \x1f, for each of the 64 bytes, plus the NUL. The
        // backslash is escaped too, so that an escape in the log can't be confused with a name's
        // own text.
        char shown[4 * kNameSize + 1] = {};
        size_t at = 0;
        for (size_t i = 0; i < last; ++i) {
            const uint8_t ch = uint8_t(e->name[i]);
            if (ch >= 0x20 && ch < 0x7F && ch != '\\')
                shown[at++] = char(ch);
            else
                at += size_t(std::snprintf(shown + at, sizeof shown - at, "\\x%02x", ch));
        }
        BUILD_ERR("Listing entry skipped: %s. (%s)\n", fault, shown);
        return 0;
    }
    const bool is_dir = e->type == QXMEM_LIST_TYPE_DIRECTORY;
    // A name may fill its whole field without a terminator, hence the bounded length.
    const uint32_t length = uint32_t(strnlen(e->name, sizeof e->name));
    char* name = ZKUDFR_STRNDUP(e->name, length);
    if (!name)
        return ENOMEM;
    zkudfr_cache_node* node = zkudfr_cache_alloc_node(zmp, dir, name, 1, is_dir ? UDF_FILE_CHAR_DIR : 0,
                                                      0, ZKUDFR_NODE_ATTR_UDF_ENTRY);
    if (!node)
        return ENOMEM;
    int err = zkudfr_cache_init_node(zmp, e, QXMEM_LIST_ENTRY_SIZE, node);
    if (err) {
        zkudfr_cache_free_node(node);
        return err;
    }
    // The counter belongs to the walk and is passed by reference, so numbering runs on across
    // directories.
    node->objid = objid++;
    if (is_dir) {
        node->attributes |= ZKUDFR_NODE_ATTR_HAS_VIRTUAL;
        node->cache_flags |= ZKUDFR_NODE_CACHE_CHILDREN_INVALID;
        // The push comes before the node joins its parent, so a full stack can be handled by
        // freeing a node nothing else points to. The duplicate case below has to undo the push.
        if (zkudfr_dirstack_insbuf(stack, node) < 0) {
            zkudfr_cache_free_node(node);
            return stack->error;
        }
    }
    if (zkudfr_cache_add_child(dir, node, 1, 1) == EEXIST) {
        BUILD_ERR("File name is duplicated in a direcotry. (%s)\n", node->vfs_name);
        qxmem_dirstack_delbuf(stack, node);
        zkudfr_cache_free_node(node);
        return 0;
    }
    // The comparison ignores case, so "CLIP.STP" gets a twin as well.
    if (is_dir || !zkudfr_ext_is_one_of(node->vfs_name, qxmem_rawfiles_extension_list, '.', 0))
        return 0;
    char* twin_name = ZKUDFR_STRNDUP(node->vfs_name, length);
    if (!twin_name)
        return ENOMEM;
    zkudfr_cache_node* twin = zkudfr_cache_alloc_node(zmp, dir, twin_name, 1, 0, 0,
                                                      ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY);
    if (!twin)
        return ENOMEM;
    zkudfr_cache_init_node(zmp, e, QXMEM_LIST_ENTRY_SIZE, twin);
    twin->objid = objid++;
    zkudfr_cache_init_virtual_node(node, twin);
    // The listing may already hold a file with the twin's name. The twin is then dropped and the
    // walk continues; it was not pushed, so the stack needs no cleanup.
    if (zkudfr_cache_add_child(dir, twin, 1, 1) == EEXIST) {
        BUILD_ERR("File name is duplicated in a direcotry. (%s)\n", twin->vfs_name);
        zkudfr_cache_free_node(twin);
    }
    return 0;
}

}  // namespace

// Prepares the root, which has no listing entry of its own and so gets the current time and fixed
// permissions, then runs the walk. The first error from the device, an allocation or an entry ends
// both loops, and the buffers and the stack are released on the common path below.
int zkudfr_cache_init_udf_node(zkudfr_mount* zmp, zkudfr_cache_node* root)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_CACHE, 1);
    if (!zmp || !root)
        return EINVAL;
    root->attributes |= ZKUDFR_NODE_ATTR_UDF_ENTRY;
    root->status = ZKUDFR_NODE_STATUS_ACTIVE;
    root->cache_flags = 0;
    root->perm = 0777;
    struct timespec now;
    nanotime(&now);
    root->atime = root->ctime = root->mtime = root->attrtime = now;
    root->file_type = QXMEM_LIST_TYPE_DIRECTORY;
    root->objid = ZKUDFR_ROOT_OBJID;

    zkudfr_dirstack stack;
    int err = zkudfr_dirstack_init(&stack);
    if (err) {
        BUILD_ERR("drstack init error\n");
        return err;
    }
    // On a medium that isn't accessible the stack stays empty, so the walk ends at once with a
    // tree of just the root and no error.
    if (zmp->mount_info.AccessMode == QXMEM_ACCESS_MODE_ACCESSIBLE &&
        zkudfr_dirstack_insbuf(&stack, root) < 0) {
        err = stack.error;
        zkudfr_dirstack_exit(&stack);
        return err;
    }
    auto* entry = static_cast<qxt7_scsi_list_read_data*>(ZKUDFR_MALLOC(QXMEM_LIST_ENTRY_SIZE));
    auto* path = static_cast<char*>(ZKUDFR_MALLOC(QXMEM_PATH_MAX));
    if (!entry)
        BUILD_ERR("can't allocate LIST_READ memory.size=%d\n", int(QXMEM_LIST_ENTRY_SIZE));
    if (!path)
        BUILD_ERR("can't allocate dir memory.size=%d\n", int(QXMEM_PATH_MAX));
    if (!entry || !path)
        err = ENOMEM;
    uint64_t objid = 16;
    while (!err) {
        zkudfr_cache_node* dir = zkudfr_dirstack_getbuf(&stack);
        if (!dir)
            break;
        err = zkudfr_cache_get_path(dir, path, QXMEM_PATH_MAX);
        // Subdirectories are opened with a trailing slash; the two bytes copied are the slash and
        // the new terminator. The root's path is used as it comes.
        if (!err && dir != root) {
            const size_t n = std::strlen(path);
            if (n + 1 > MAXPATHLEN)
                err = ENAMETOOLONG;
            else
                std::memcpy(path + n, "/", 2);
        }
        if (!err)
            err = qxmem_device_listopen(zmp, path);
        while (!err) {
            uint32_t used = 0;
            err = qxmem_device_listread(zmp, 1, entry, QXMEM_LIST_ENTRY_SIZE, &used);
            if (err)
                break;
            // The buffer is reused for each entry, so a short answer would leave fields of the
            // previous one in place.
            if (used < QXMEM_LIST_ENTRY_SIZE) {
                err = EINVAL;
                break;
            }
            // A negative status marks the end of the listing. Duplicates are removed here, when
            // all the names are known and the subdirectories are still waiting on the stack
            // without children.
            if (entry->status < 0) {
                qxmem_cache_remove_same_node(dir, &stack);
                break;
            }
            err = addEntry(zmp, dir, entry, objid, &stack);
        }
    }
    if (entry)
        zkudfr_free(entry, QXMEM_LIST_ENTRY_SIZE);
    if (path)
        zkudfr_free(path, QXMEM_PATH_MAX);
    zkudfr_dirstack_exit(&stack);
    ZKUDFR_LEAVE(ZKUDFR_MOD_CACHE, 1, err);
    return err;
}

int zkudfr_cache_construct(zkudfr_mount* zmp)
{
    zmp->file_count = 0;
    zmp->virtual_count = 0;
    zmp->object_count = 0;
    zmp->dir_count = 1;
    char root_name[] = "<Root>";
    zkudfr_cache_node* root = zkudfr_cache_alloc_node(zmp, nullptr, root_name, 0, UDF_FILE_CHAR_DIR,
                                                      0, ZKUDFR_NODE_ATTR_HAS_VIRTUAL);
    if (!root)
        return ENOMEM;
    // Stored before the walk, so that after a failure the partly built tree can still be reached
    // and torn down.
    zmp->root_node = root;
    const int err = zkudfr_cache_init_udf_node(zmp, root);
    // Has to follow the call above, which clears the root's cache flags. Without it a refresh
    // starting at the root would find nothing to do.
    root->cache_flags |= ZKUDFR_NODE_CACHE_INVALID;
    return err;
}

int zkudfr_cache_init(zkudfr_mount* zmp, vfs_context_t ctx)
{
    (void)ctx;
    ZKUDFR_ENTER(ZKUDFR_MOD_CACHE, 1);
    if (!zmp)
        return EINVAL;
    const int err = zkudfr_cache_construct(zmp);
    if (err) {
        BUILD_ERR("failed to build node cache. (err=%d)\n", err);
        zkudfr_cache_term(zmp);
    }
    ZKUDFR_LEAVE(ZKUDFR_MOD_CACHE, 1, err);
    return err;
}

int zkudfr_cache_refresh_virtual_node(zkudfr_cache_node* node, vfs_context_t ctx)
{
    if (!node || !node->zkudfrmp)
        return EINVAL;
    zkudfr_mount* zmp = node->zkudfrmp;
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (!slot || !zkudfr_vfamdev_is_opened(slot))
        return ENXIO;
    if (!(node->attributes & (ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY | ZKUDFR_NODE_ATTR_HAS_VIRTUAL)) ||
        zkudfr_node_status(node) != ZKUDFR_NODE_STATUS_ACTIVE)
        return 0;
    const pid_t pid = ctx ? vfs_context_pid(ctx) : kern_thread_identity().pid;
    // The agent must not wait here for answers that only it can give.
    if (pid == -1 || pid == zkudfr_vfamdev_get_owner(slot))
        return 0;
    if (!__atomic_load_n(&zmp->acknowledged, __ATOMIC_ACQUIRE) && zkudfr_process_can_read_udf(zmp, pid))
        return 0;

    // The mutex guards only the busy flag: the work (agent requests of up to 1200 s each) runs
    // without it, and the others wait for the flag, interruptibly.
    lck_mtx_lock(node->refresh_mutex);
    // A wakeup reaches all the waiters but only one gets the flag, so each checks it again after
    // sleeping.
    while (node->refresh_busy) {
        if (lck_mtx_sleep(node->refresh_mutex, LCK_SLEEP_DEFAULT, &node->refresh_busy, THREAD_INTERRUPTIBLE) ==
            THREAD_INTERRUPTED) {
            lck_mtx_unlock(node->refresh_mutex);
            return EINTR;
        }
    }
    node->refresh_busy = 1;
    lck_mtx_unlock(node->refresh_mutex);

    int err = 0;
    // Tested only once the busy flag is held: a caller that waited finds the mark already cleared
    // and doesn't repeat the requests.
    if (node->cache_flags & ZKUDFR_NODE_CACHE_INVALID) {
        if (zkudfr_node_is_dir(node)) {
            for (int i = 0; !err && i < ZKUDFR_HASH_BUCKETS; ++i) {
                // Children go through this same method, each with its own busy flag. The first
                // error stops the loop and leaves this directory marked, so a later call tries
                // again and passes quickly over children already done.
                for (zkudfr_cache_node* c = node->children[i].first; !err && c; c = c->hash_next) {
                    if (zkudfr_node_status(c) != ZKUDFR_NODE_STATUS_ACTIVE ||
                        !((c->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY) || zkudfr_node_is_dir(c)))
                        continue;
                    err = zkudfr_cache_refresh_virtual_node(c, ctx);
                }
            }
            if (err) {
                DODI_ERRNO(ZKUDFR_MOD_CACHE, err);
            } else {
                zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
                node->cache_flags &= ~uint32_t(ZKUDFR_NODE_CACHE_INVALID);
                zkudfr_cache_unlock_node(node);
            }
        } else {
            // The size request gives up one level of this lock while it waits for the agent and
            // takes it again before returning.
            zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
            if (node->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY) {
                uint64_t size = 0;
                if (int failed = zkudfr_dodi_getfilesize(node, &size, nullptr)) {
                    ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, ZKUDFR_MOD_CACHE,
                               "QX{WARN}(tid=%08x)[%s:%d]failed to get virtual file size with %d\n", zkudfr_tid(),
                               __func__, __LINE__, failed);
                    // The failure is only logged: the file shows a size of 0 and the caller still
                    // gets success.
                    size = 0;
                }
                node->file_size = size;
            }
            // A failed size is not asked again.
            node->cache_flags &= ~uint32_t(ZKUDFR_NODE_CACHE_INVALID);
            zkudfr_cache_unlock_node(node);
        }
    }

    // Reached after errors too; leaving the flag set would keep the other callers asleep.
    lck_mtx_lock(node->refresh_mutex);
    node->refresh_busy = 0;
    thread_wakeup(&node->refresh_busy);
    lck_mtx_unlock(node->refresh_mutex);
    return err;
}

int zkudfr_cache_refresh_released(zkudfr_cache_node* held, vfs_context_t ctx)
{
    if (!held || !held->zkudfrmp)
        return EINVAL;
    // The lock may be held several levels deep; the depth is kept so that the same number is taken
    // again, whether or not the refresh succeeded.
    const uint32_t depth = zkudfr_cache_release_node(held);
    const int err = zkudfr_cache_refresh_virtual_node(held->zkudfrmp->root_node, ctx);
    zkudfr_cache_restore_node(held, depth);
    return err;
}
