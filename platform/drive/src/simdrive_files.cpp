// The simulated drive's file and listing commands over the card's file tree.
#include "simdrive.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <unistd.h>

namespace qx::drive {

using namespace t7;

void SimDrive::fileOpen(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1];
    if (mode != kOpenRead && mode != kOpenReadHidden) {
        a.check(kInvalidField);
        return;
    }
    std::string path;
    // The card is checked before the path, so a bad path on an absent card is answered with the
    // card's sense.
    if (!needFileSystem(a) || !pathParameter(c, a, path))
        return;
    if (m_open.size() >= m_state.maxOpenFiles) {
        a.check(kTooManyOpen);
        return;
    }
    int fd = -1;
    CardFiles::Error e = m_files.openFile(path, fd);
    if (e != CardFiles::Error::None) {
        a.check(fileError(e));
        return;
    }
    // Takes the lowest free handle from 1 up, so a closed handle is soon used again. A
    // maxOpenFiles of at most 255 keeps 0 out of use.
    uint8_t handle = 1;
    while (m_open.count(handle))
        ++handle;
    m_open[handle] = OpenFile{fd, 0};
    // The handle travels in the first information byte. The command has succeeded although its
    // status is a check condition, so the host must read the sense to get it.
    uint8_t info[4] = {handle, 0, 0, 0};
    a.check(kCompleted, info);
}

void SimDrive::fileClose(const uint8_t* c, Answer& a)
{
    // The handle is looked up before needCard, so an open file can be closed even during a long
    // operation. needCard only chooses the refusal for an unknown handle.
    auto it = m_open.find(c[1]);
    if (it == m_open.end()) {
        if (needCard(a))
            a.check(kInvalidField);
        return;
    }
    ::close(it->second.fd);
    m_open.erase(it);
}

void SimDrive::logicalSeek(const uint8_t* c, Answer& a)
{
    if (!needCard(a))
        return;
    auto it = m_open.find(c[1]);
    uint8_t whence = c[2];
    uint64_t offset = be64(c + 4);
    if (it == m_open.end() || whence > kSeekEnd || (offset & 3)) {
        a.check(kInvalidField);
        return;
    }
    uint64_t base = 0;
    if (whence == kSeekCurrent)
        base = it->second.position;
    else if (whence == kSeekEnd) {
        // Moves the descriptor's own offset, which does no harm because reads use pread with
        // `position`.
        off_t end = ::lseek(it->second.fd, 0, SEEK_END);
        base = end < 0 ? 0 : uint64_t(end);
    }
    // The sum wraps, which gives backward seeks: position 100 with offset 0xFFFFFFFFFFFFFFFC (-4)
    // becomes 96. The result is not compared with the file size.
    it->second.position = base + offset;
}

void SimDrive::fileRead(const uint8_t* c, Answer& a)
{
    if (!needCard(a))
        return;
    auto it = m_open.find(c[1]);
    uint32_t asked = be32(c + 4);
    if (it == m_open.end() || asked > kMaxFileRead) {
        a.check(kInvalidField);
        return;
    }
    size_t room = a.canReceive() ? std::min<size_t>(asked, a.cmd.length) : 0;
    if (m_shortRead)
        room = std::min<size_t>(room, *m_shortRead);
    size_t got = 0;
    // pread may deliver less than asked before the end of the file, so only 0 counts as the end.
    while (got < room) {
        ssize_t n = ::pread(it->second.fd, a.cmd.data + got, room - got, off_t(it->second.position + got));
        if (n < 0) {
            // Returns before the position moves, so the host can repeat the same read.
            a.check(kReadFailed);
            return;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    it->second.position += got;
    a.result.transferred = got;
    // Asking 4096 bytes with 1000 left gives 1000 in both the count and the information field; the
    // next read gives 0. A scripted short read skips this, so only the transferred count reveals
    // it.
    if (got < asked && !m_shortRead) {   // short or at the end: the count delivered, 0 at the end
        uint8_t info[4];
        put32(info, uint32_t(got));
        a.check(kCompleted, info);
    }
}

void SimDrive::listOpen(const uint8_t* c, Answer& a)
{
    std::string path;
    if (!needFileSystem(a) || !pathParameter(c, a, path))
        return;
    // Filled separately, so a failed open leaves the earlier listing and its place untouched.
    std::vector<CardFiles::Entry> entries;
    CardFiles::Error e = m_files.listDirectory(path, entries);
    if (e != CardFiles::Error::None) {
        a.check(fileError(e));
        return;
    }
    m_listing = std::move(entries);
    m_listOpen = true;
    m_listNext = 0;
}

void SimDrive::listRead(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1];
    if (!needCard(a))
        return;
    if (mode < kListEntry || mode > kListEntryAndBlock) {
        a.check(kInvalidField);
        return;
    }
    if (!m_listOpen) {
        a.check(kSequenceError);
        return;
    }
    size_t need = mode == kListEntry ? kListEntrySize : mode == kListBlock ? kListBlockSize : kListEntrySize + kListBlockSize;
    size_t room = a.canReceive() ? std::min<size_t>(be32(c + 4), a.cmd.length) : 0;
    // Refused before the listing advances, so a buffer that is too small loses no entry.
    if (room < need) {
        a.check(kInvalidField);
        return;
    }
    std::vector<uint8_t> d(need, 0);
    if (mode != kListBlock) {
        uint8_t* e = d.data();
        if (m_listNext >= m_listing.size()) {
            // The index stays put here, so further reads keep answering with the end mark.
            put32(e, 0xFFFFFFFF);           // end of the directory
        } else {
            const CardFiles::Entry& entry = m_listing[m_listNext++];
            // Gives each octal digit its own four bits: mode 0754 becomes 0x754.
            uint32_t perm = ((entry.mode >> 6) & 7) << 8 | ((entry.mode >> 3) & 7) << 4 | (entry.mode & 7);
            put32(e + 4, m_state.uid);
            put32(e + 8, m_state.gid);
            put32(e + 12, perm);
            put64(e + 16, entry.size);
            time_t t = time_t(entry.mtime);
            struct tm tm {};
            gmtime_r(&t, &tm);
            // The `tm` values go out unchanged, in UTC: years since 1900 and months from 0, so
            // 2000-01-01 is 100, 0, 1.
            put16(e + 26, uint16_t(tm.tm_year));
            e[28] = uint8_t(tm.tm_mon);
            e[29] = uint8_t(tm.tm_mday);
            e[30] = uint8_t(tm.tm_hour);
            e[31] = uint8_t(tm.tm_min);
            e[32] = uint8_t(tm.tm_sec);
            uint8_t type = 8;
            if (entry.directory) {
                type = 4;
            } else {
                // The part after the last dot decides, in any letter case. A name without a dot
                // keeps type 8.
                size_t dot = entry.name.rfind('.');
                if (dot != std::string::npos) {
                    std::string ext = entry.name.substr(dot + 1);
                    for (const std::string& x : m_state.typeOneExtensions)
                        if (strcasecmp(x.c_str(), ext.c_str()) == 0)
                            type = 1;
                }
            }
            e[33] = type;
            // A longer name is cut, and one that fills the field exactly has no zero after it.
            std::memcpy(e + 36, entry.name.data(), std::min<size_t>(entry.name.size(), kListNameSize));
        }
    }
    if (mode != kListEntry) {
        uint8_t* b = d.data() + (mode == kListEntryAndBlock ? kListEntrySize : 0);
        put32(b, uint32_t(m_listing.size()));
        // Counts what is left after the entry taken above: with 5 entries, the first combined read
        // reports 5 and 4, while a block read alone reports 5 and 5.
        put32(b + 8, uint32_t(m_listing.size() - std::min(m_listNext, m_listing.size())));
    }
    a.dataIn(d.data(), d.size());
}

} // namespace qx::drive
