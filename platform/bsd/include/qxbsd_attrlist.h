// getattrlist(2) for the one attribute the system asks: the volume name of a volume root.
//
// Outside a mounted volume, when the path is the files/ folder of a card image, the name is the
// image's label from card.json. Any other path fails with ENOTSUP.
#pragma once

#include <cstddef>
#include <cstdint>

#define ATTR_BIT_MAP_COUNT 5
#define ATTR_VOL_NAME 0x00002000u
#define ATTR_VOL_INFO 0x80000000u

typedef uint32_t attrgroup_t;

struct attrlist {
    uint16_t bitmapcount; // ATTR_BIT_MAP_COUNT
    uint16_t reserved;
    attrgroup_t commonattr;
    attrgroup_t volattr;
    attrgroup_t dirattr;
    attrgroup_t fileattr;
    attrgroup_t forkattr;
};

// Where a variable-length attribute lies, relative to this record.
struct attrreference_t {
    int32_t attr_dataoffset;
    uint32_t attr_length; // including the terminating zero
};

// The answer starts with its total length (uint32), then the attribute references in attribute
// order, then their data. Returns 0, or -1 with errno.
int getattrlist(const char* path, struct attrlist* list, void* buffer, size_t size, unsigned long options);
