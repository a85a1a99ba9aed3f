// Records of the agent device: the requests the kernel file system queues for the user agent and
// the answers the agent writes back. Native byte order, packed, fixed-width fields only, so the
// 64-bit kernel side and any agent build agree byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct dodi_req_header_t {
    uint32_t seq_id;       // request number on this device; the answer carries it back
    uint32_t req_id;       // request code (DODI_REQ_*)
    uint32_t payload_size; // body bytes after the header
    int32_t pid;           // process behind the request, -1 when none
};

struct dodi_ans_header_t {
    uint32_t seq_id;       // copied from the request
    uint32_t req_id;       // copied from the request
    uint64_t life;         // 0 from the agent; the kernel sets the expiry time
    uint32_t payload_size; // payload bytes after the header
    int32_t err;           // errno result, 0 for success
};

#pragma pack(pop)

enum : uint32_t {
    DODI_REQ_OPEN = 2,
    DODI_REQ_CLOSE = 3,
    DODI_REQ_READ = 7,
    DODI_REQ_GET_FILE_SIZE = 19,
    DODI_REQ_UNMOUNT = 0x8FFFFFFF,
};

// Path field of the open and file-size bodies: at most 1024 bytes of UTF-8 and the terminator.
constexpr size_t DODI_PATH_FIELD_SIZE = 1025;

// Body layouts (offsets from the first byte after the request header).
constexpr size_t DODI_OPEN_PATH_OFFSET = 0;
constexpr size_t DODI_OPEN_MODE_OFFSET = 1025;   // uint16, unaligned
constexpr size_t DODI_OPEN_BODY_SIZE = 1027;
constexpr size_t DODI_CLOSE_HANDLE_OFFSET = 0;   // uint32
constexpr size_t DODI_CLOSE_BODY_SIZE = 4;
constexpr size_t DODI_READ_HANDLE_OFFSET = 0;    // uint32
constexpr size_t DODI_READ_OFFSET_OFFSET = 4;    // uint64, unaligned
constexpr size_t DODI_READ_LENGTH_OFFSET = 12;   // uint32
constexpr size_t DODI_READ_BODY_SIZE = 16;
constexpr size_t DODI_GETSIZE_PATH_OFFSET = 0;
constexpr size_t DODI_GETSIZE_BODY_SIZE = 1025;

// Answer payloads.
constexpr uint32_t DODI_OPEN_ANSWER_SIZE = 4;    // uint32 handle
constexpr uint32_t DODI_CLOSE_ANSWER_SIZE = 1;   // one zero byte
constexpr uint32_t DODI_READ_ANSWER_HEAD = 4;    // uint32 read_len, then the data
constexpr uint32_t DODI_GETSIZE_ANSWER_SIZE = 8; // uint64 size

// Size limits.
constexpr uint32_t DODI_MAX_READ_DATA = 1048576;                 // data part of one read answer
constexpr uint32_t DODI_MAX_REQUEST_SIZE = 0x100024;             // header and body: 1,048,612
constexpr size_t DODI_REQUEST_BUFFER_SIZE = 1048628;
constexpr uint32_t DODI_MAX_ANSWER_PAYLOAD = 1048612;
constexpr size_t DODI_ANSWER_BUFFER_SIZE = 1048636;

static_assert(sizeof(dodi_req_header_t) == 16, "request header is 16 bytes");
static_assert(offsetof(dodi_req_header_t, seq_id) == 0, "seq_id at 0");
static_assert(offsetof(dodi_req_header_t, req_id) == 4, "req_id at 4");
static_assert(offsetof(dodi_req_header_t, payload_size) == 8, "payload_size at 8");
static_assert(offsetof(dodi_req_header_t, pid) == 12, "pid at 12");
static_assert(sizeof(dodi_ans_header_t) == 24, "answer header is 24 bytes");
static_assert(offsetof(dodi_ans_header_t, seq_id) == 0, "seq_id at 0");
static_assert(offsetof(dodi_ans_header_t, req_id) == 4, "req_id at 4");
static_assert(offsetof(dodi_ans_header_t, life) == 8, "life at 8");
static_assert(offsetof(dodi_ans_header_t, payload_size) == 16, "payload_size at 16");
static_assert(offsetof(dodi_ans_header_t, err) == 20, "err at 20");
static_assert(DODI_MAX_REQUEST_SIZE == DODI_MAX_READ_DATA + 36, "largest request: 1 MiB plus 36");
static_assert(DODI_REQUEST_BUFFER_SIZE == DODI_MAX_REQUEST_SIZE + sizeof(dodi_req_header_t), "request buffer");
static_assert(DODI_ANSWER_BUFFER_SIZE == DODI_MAX_ANSWER_PAYLOAD + sizeof(dodi_ans_header_t), "answer buffer");
