// The simulated drive's queries: identity, media information, last error; clock and host.
#include "simdrive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx::drive {

using namespace t7;

namespace {

// `text` cut or blank-padded to `width` bytes at `p`, left-aligned (or right-aligned).
void putText(uint8_t* p, const std::string& text, size_t width, bool rightAligned = false)
{
    // Blanks go in first, so short text needs no further padding. Right-aligned, "QXT7001" in 16
    // bytes starts at offset 9; text that is too long keeps its beginning in either alignment.
    std::memset(p, ' ', width);
    size_t n = std::min(text.size(), width);
    std::memcpy(p + (rightAligned ? width - n : 0), text.data(), n);
}

} // namespace

void SimDrive::testUnitReady(Answer& a)
{
    // needCard has already filled in the answer when it returns false, so the model test must not
    // run then and overwrite it.
    if (needCard(a) && !supportedCard())
        a.check(kUnsupportedCard);
}

void SimDrive::inquiry(const uint8_t* c, Answer& a)
{
    bool evpd = c[1] & 1;
    uint8_t page = c[2];
    size_t allocation = be16(c + 3);
    std::vector<uint8_t> d;
    // Without the EVPD bit the page code has to be 0; with it, the code selects one of the pages
    // below.
    if (!evpd) {
        if (page != 0) {
            a.check(kInvalidField);
            return;
        }
        d.assign(36, 0);
        d[0] = 0x07;          // optical memory device
        d[1] = 0x80;          // removable medium
        d[2] = 0x05;
        d[3] = 0x02;
        // Additional length: the 36 bytes less the 5 up to and including this one. The pages below
        // store their size less a 4-byte header in byte 3, for example 20 - 4 = 16.
        d[4] = 31;
        putText(&d[8], m_card.vendor, 8);
        putText(&d[16], m_card.product, 16);
        putText(&d[32], m_card.revision, 4);
    } else if (page == 0x00) {
        d = {0x07, 0x00, 0x00, 0x04, 0x00, 0x80, 0xC1, 0xC2};
    } else if (page == 0x80) {
        d.assign(20, 0);
        d[0] = 0x07;
        d[1] = 0x80;
        d[3] = 16;
        putText(&d[4], m_card.serialNumber, 16, true);
    } else if (page == 0xC1) {
        // This page describes the medium, so it is the one inquiry page that needs a card in.
        if (!m_card.inserted) {
            a.check(kNoCard);
            return;
        }
        d.assign(18, 0);
        d[0] = 0x07;
        d[1] = 0xC1;
        d[3] = 14;
        putText(&d[4], m_card.mediumUniqueId, 14);
    } else if (page == 0xC2) {
        d.assign(24, 0);
        d[0] = 0x07;
        d[1] = 0xC2;
        d[3] = 20;
        put32(&d[8], m_state.powerOnMinutes);
        put32(&d[16], uint32_t(m_state.lockCounter.value_or(0)));
    } else {
        a.check(kInvalidField);
        return;
    }
    // The host's allocation length cuts the answer without an error: asking for 8 bytes of the 36
    // returns 8.
    a.dataIn(d.data(), std::min(allocation, d.size()));
}

void SimDrive::modeSense(const uint8_t* c, Answer& a)
{
    // Only the 8-byte header: no mode pages; the card is read-only for the host.
    uint8_t d[8] = {0, 6, 0, 0x80, 0, 0, 0, 0};
    a.dataIn(d, std::min<size_t>(be16(c + 7), sizeof d));
}

void SimDrive::mediaInfo(const uint8_t* c, Answer& a)
{
    uint8_t page = c[1];
    if (page > 1) {
        a.check(kInvalidField);
        return;
    }
    if (!needCard(a, true))
        return;
    // The count is tested before it is lowered. Starting from 2, two polls are answered normally
    // and the third takes the card out and answers kNoCard.
    if (m_state.ejectedPolls) {       // an ejected card waiting to be taken out
        if (*m_state.ejectedPolls == 0) {
            setInserted(false);
            if (saved(a))
                a.check(kNoCard);
            return;
        }
        --*m_state.ejectedPolls;
        if (!saved(a))
            return;
    }
    // Page 0 is what moves a format or salvage forward; page 1 leaves the count alone. A firmware
    // apply is polled through writeBuffer instead.
    if (page == 0 && (busyWith(LongOperation::Format) || busyWith(LongOperation::Salvage))) {
        pollOperation();
        if (!saved(a))
            return;
    }

    uint32_t entries = 0;
    uint64_t used = 0;
    m_files.usage(entries, used);
    if (page == 1) {
        // The card's own catalogue and description files are not among the files it counts.
        for (const char* own : {kCatalogueFile, kCardDescriptionFile}) {
            struct stat st;
            const std::string path = m_files.root() + "/" + own;
            // lstat does not follow links, so a link bearing one of these names stays counted. The
            // entries > 0 test keeps the unsigned count from wrapping.
            if (entries > 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                --entries;
        }
        uint8_t d[kMediaInfoPage1Size] = {};
        put32(&d[8], entries + 1);
        a.dataIn(d, sizeof d);
        return;
    }
    // Areas: the NRT area (card.json "drive"."nrtArea", bytes) is the second part of each pair.
    uint64_t total = m_card.capacity;
    // Capped at the capacity so that total - nrt below cannot wrap.
    uint64_t nrt = std::min<uint64_t>(m_state.nrtArea, total);
    uint64_t free = total > used ? total - used : 0;
    // Free space is credited to the NRT area first. With total 1000, used 300 and nrt 200, nrtFree
    // is 200 and the other part 500; with 900 used, all 100 free bytes are NRT.
    uint64_t nrtFree = std::min(free, nrt);
    uint8_t d[kMediaInfoPage0Size] = {};
    put32(&d[0], m_state.mediaInfoValue);
    put64(&d[4], free - nrtFree);
    d[12] = writeProtectFlags();
    d[13] = mediaStatus();
    d[15] = m_state.dipSwitch ? 1 : 0;
    put64(&d[16], nrtFree);
    put64(&d[24], total - nrt);
    put64(&d[32], nrt);
    // The buffer starts zeroed, so a label shorter than its field is followed by zeros.
    std::memcpy(&d[40], m_card.label.data(), std::min<size_t>(m_card.label.size(), kMaxLabel));
    put32(&d[104], cardFirmwareWord(m_card.cardFirmware));
    a.dataIn(d, sizeof d);
}

void SimDrive::lastError(Answer& a)
{
    uint8_t d[kLastErrorSize] = {};
    // The drive's bytes go first and the card's start at offset 4. A side with no recorded error
    // stays zero.
    if (m_state.lastError.drive)
        std::copy(m_state.lastError.drive->begin(), m_state.lastError.drive->end(), d);
    if (m_state.lastError.card)
        std::copy(m_state.lastError.card->begin(), m_state.lastError.card->end(), d + 4);
    a.dataIn(d, sizeof d);
}

void SimDrive::timeOrMaintenance(const uint8_t* c, Answer& a)
{
    uint8_t sub = c[1];
    if (sub > 4) {
        a.check(kInvalidField);
        return;
    }
    size_t n = 0;
    const uint8_t* p = a.parameters(be16(c + 7), n);
    // Every subcommand needs the full block, even those that use just its first byte.
    if (!p || n < kTimeParameterSize) {
        a.check(kInvalidParameter);
        return;
    }
    // The clock is host state held in m_host, so this branch returns without the save that the
    // maintenance settings below need.
    if (sub == 0) {             // TIME: seconds since 2003-01-01T00:00:00Z
        m_host.clockSet = true;
        m_host.clockSeconds = be32(p);
        return;
    }
    if (sub == 1) {
        m_state.maintenance.config = p[0];
    } else if (sub == 2) {
        char serial[16];
        // At least seven hex digits: 0x01234567 prints as "1234567", and a larger value takes
        // eight.
        std::snprintf(serial, sizeof serial, "%07X", be32(p));
        m_card.serialNumber = serial;
    } else if (sub == 3) {
        m_state.maintenance.deviceType = {p[0], p[1]};
    } else {
        m_state.maintenance.hangUpLimit = p[0];
    }
    saved(a);
}

void SimDrive::hostInfo(const uint8_t* c, Answer&)
{
    // What the host announced is recorded before the card is looked at, so it is kept even with no
    // card in.
    m_host.hostInfoSet = true;
    m_host.timeZoneCode = c[1];
    std::memcpy(m_host.hardwareAddress, c + 2, 6);
    if (!m_card.inserted || m_state.busy || m_card.writeProtected || !m_state.writeVadezuda)
        return;
    // The drive writes the card's description file when the card has none, or an empty one
    // (as a format leaves it).
    char mac[18];
    // Six pairs and five colons make 17 characters, plus the terminator.
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", c[2], c[3], c[4], c[5], c[6], c[7]);
    CardDescription d{m_card.label, m_card.mediumUniqueId, m_files.filesWithExtensions("/Clip", {"stp", "s8r"}),
                      mac, c[1]};
    m_files.writeRootFileIfEmpty(kCardDescriptionFile, cardDescriptionXml(d));
}

} // namespace qx::drive
