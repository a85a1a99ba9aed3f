// The simulated drive's card commands: eject, salvage, lock and unlock, format and erase, the
// firmware download, and the long operations they start.
#include "simdrive.h"

#include <cstdio>
#include <cstring>

namespace qx::drive {

using namespace t7;

namespace {

// True for well-formed UTF-8 (card.json holds the label as text).
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces; 4 marks a byte that
        // cannot start a character, such as a stray 0x80.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        // A character cut off by the end of the string is refused before its bytes are read: a
        // lone 0xC3 has n = 1 and 0 + 1 >= 1. For n = 0 the bound becomes size + 1, which i cannot
        // reach.
        if (n == 4 || i + n >= s.size() + (n ? 0 : 1))
            return false;
        uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 0x2)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        // The least code point each length may carry. This refuses overlong forms: C0 80 decodes
        // to 0, which is below 0x80.
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

void SimDrive::cardControl(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub > kUnlock) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a))
        return;
    // Eject is handled before the write-protect test, so a protected card can still be let go.
    // With removal polls set, mediaInfo counts them down and takes the card out.
    if (sub == kEject) {        // the card is let go; it leaves after the set polls
        closeAll();
        if (m_state.ejectRemovalPolls == 0)
            setInserted(false);
        else
            m_state.ejectedPolls = m_state.ejectRemovalPolls;
        saved(a);
        return;
    }
    // Just the card's own protection counts here; testing the software lock as well would make
    // unlock impossible.
    if (m_card.writeProtected) {
        a.check(kWriteProtected);
        return;
    }
    if (sub == kSalvage) {
        if (!m_open.empty()) {
            a.check(kFilesOpen);
            return;
        }
        startOperation(LongOperation::Salvage);
        saved(a);
        return;
    }
    // Only lock and unlock get this far, so anything that is not lock clears the flag.
    m_card.softwareWriteProtected = sub == kLock;
    saved(a);
}

void SimDrive::format(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub != kFormatCard && sub != kEraseCard) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a))
        return;
    size_t n = 0;
    const uint8_t* p = a.parameters(c[3], n);
    // The block is a two-byte big-endian length and then the label. The n < 2 test must come first
    // because be16 reads two bytes; bytes after the label are accepted.
    if (!p || n < 2 || be16(p) > kMaxLabel || 2u + be16(p) > n) {
        a.check(kInvalidParameter);
        return;
    }
    std::string label(reinterpret_cast<const char*>(p + 2), be16(p));
    if (!validUtf8(label)) {
        a.check(kBadLabel);
        return;
    }
    // Bytes from 0x80 up pass, as validUtf8 has already vouched for them. A zero byte is caught by
    // the range test, before strchr could match its own terminator.
    for (unsigned char ch : label)
        if (ch < 0x20 || ch == 0x7F || std::strchr("/\\:*?\"<>|", ch)) {
            a.check(kBadLabel);
            return;
        }
    // The software lock does not stop a format when the card needs salvage, since formatting is
    // one way to make such a card usable again.
    if (m_card.writeProtected || (m_card.softwareWriteProtected && !(m_card.mediaStatus & kNeedsSalvage))) {
        a.check(kWriteProtected);
        return;
    }
    if (!m_open.empty()) {
        a.check(kFilesOpen);
        return;
    }
    startOperation(LongOperation::Format, label);
    saved(a);
}

void SimDrive::writeBuffer(const uint8_t* c, Answer& a)
{
    uint8_t mode = c[1] & 0x1F;
    uint32_t offset = be24(c + 3);
    uint32_t length = be24(c + 6);
    bool busy = busyWith(LongOperation::Firmware);
    if (c[2] != 1 ||
        (mode != kApplyFirmware && mode != kFirmwareData && mode != kStartFirmware && mode != kEndFirmware)) {
        a.check(kInvalidField);
        return;
    }
    // While an image is being applied, the apply mode is the one accepted, because it doubles as
    // the progress poll.
    if (busy && mode != kApplyFirmware) {
        a.check(kInProgress);
        return;
    }
    if (mode == kStartFirmware) {   // the image is for the card when one is in, else the drive
        if (m_state.busy) {
            a.check(kInProgress);
            return;
        }
        m_state.download = Download{};
        m_state.download->toCard = m_card.inserted;
        m_cardApplyDropped = false;
        saved(a);
        return;
    }
    std::optional<Download>& download = m_state.download;
    uint64_t received = download ? download->received : 0;
    if (mode == kFirmwareData || mode == kEndFirmware) {
        if (!download || download->complete) {
            a.check(kSequenceError);
            return;
        }
        // Pieces must arrive in order without gaps. The end command uses the same field for the
        // total, so after 70000 bytes it must say 70000.
        if (offset != received) {
            a.check(kInvalidField);
            return;
        }
        if (mode == kEndFirmware) {
            // The version word occupies bytes 16 to 19, hence the minimum of 20.
            if (received < 20) {        // no version word: not an image
                download.reset();
                // If saving fails, that error stays as the answer instead of being replaced.
                if (saved(a))
                    a.check(kInvalidParameter);
                return;
            }
            download->complete = true;
            saved(a);
            return;
        }
        size_t n = 0;
        const uint8_t* p = a.parameters(length, n);
        if (length == 0 || !p || n != length) {
            a.check(kInvalidParameter);
            return;
        }
        // Only the head is kept, because completeOperation needs just the version from it;
        // received still counts every byte.
        for (size_t i = 0; i < n && download->head.size() < DriveState::kFirmwareHead; ++i)
            download->head.push_back(p[i]);
        download->received = received + n;
        saved(a);
        return;
    }
    // Apply, polled until it answers GOOD.
    if (m_cardApplyDropped) {
        // The mark lasts until the first apply poll with a card in. That poll answers a sequence
        // error and clears it.
        if (m_card.inserted)
            m_cardApplyDropped = false;
        a.check(m_card.inserted ? kSequenceError : kNoCard);
        return;
    }
    if (!busy) {
        if (!download || !download->complete) {
            a.check(kSequenceError);
            return;
        }
        if (download->toCard && !m_card.inserted) {
            a.check(kNoCard);
            return;
        }
        startOperation(LongOperation::Firmware);
    }
    // The call that starts the apply is also its first poll. With 3 polls, calls one to three
    // answer kApplying and the fourth completes; with 0, startOperation has already finished it.
    bool applying = busyWith(LongOperation::Firmware) && pollOperation();
    if (saved(a) && applying)
        a.check(kApplying);
}

void SimDrive::startOperation(LongOperation op, const std::string& label)
{
    m_state.busy = BusyOperation{op, m_state.pollsOf(op), label};
    if (m_state.busy->polls == 0)
        completeOperation();
}

// Needs an operation in m_state.busy. Returns true while it is still running: a count of 2 gives
// true, true, and then false with the work done.
bool SimDrive::pollOperation()
{
    if (m_state.busy->polls > 0) {
        --m_state.busy->polls;
        return true;
    }
    completeOperation();
    return false;
}

void SimDrive::completeOperation()
{
    // Copied before the reset because the format branch still needs the label.
    BusyOperation busy = *m_state.busy;
    m_state.busy.reset();
    if (busy.operation == LongOperation::Format) {
        if (m_state.formatErasesFiles)
            m_files.eraseAll();
        // A new file system: an empty catalogue, and the description filled at the next host
        // announcement.
        m_files.writeRootFile(kCatalogueFile, "");
        m_files.writeRootFile(kCardDescriptionFile, "");
        m_card.label = busy.label;
        m_card.mediaStatus &= ~uint32_t(kNeedsFormat | kFormatting | kNeedsSalvage | kSalvaging |
                                        kVirtualVolume | kMountError);
        m_card.softwareWriteProtected = false;
    } else if (busy.operation == LongOperation::Salvage) {
        m_card.mediaStatus &= ~uint32_t(kNeedsSalvage | kSalvaging | kMountError);
    } else if (busy.operation == LongOperation::Firmware) {
        Download download = m_state.download.value_or(Download{});
        m_state.download.reset();
        uint32_t version = 0;
        // Reads the word little-endian, from byte 19 down to 16, taking missing bytes as 0: 20 01
        // 00 00 gives 0x120.
        for (int i = 3; i >= 0; --i)
            version = version << 8 | uint32_t(download.head.size() > size_t(16 + i) ? download.head[16 + i] : 0);
        if (download.toCard) {
            m_card.cardFirmware = cardFirmwareText(version << 12);
        } else {
            char revision[8];
            // Version 0x130 becomes the revision "0130", and the firmware text splits after its
            // first digit: "0.130".
            std::snprintf(revision, sizeof revision, "%04X", version & 0xFFFF);
            m_card.revision = revision;
            m_card.driveFirmware = std::string(revision, 1) + "." + std::string(revision + 1);
        }
    }
}

} // namespace qx::drive
