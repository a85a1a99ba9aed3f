// The long operations: format and erase, salvage, unlock (eject and wait for the card to go) and
// the firmware downloads. Every wait polls once a second up to a bound of the settings list.
#include "QxMemDriveInternal.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kPage0Length = 108;
constexpr uint32_t kTransferUnit = 32768;
constexpr uint32_t kMaxImageSize = 0xFFFFFF; // WRITE BUFFER offsets have 24 bits
constexpr int kNoCard = 0x023A00;
constexpr int kWriteProtected = 0x072700;
constexpr int kOperationWait = 3600;
constexpr int kRemovalWait = 600;
// Polls in a row that may go unanswered while the drive works on a long operation.
constexpr int kUnansweredPolls = 10;

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    Deadline(const char* key, int fallback) : end(Clock::now() + std::chrono::seconds(SettingSeconds(key, fallback))) {}
    bool passed() const { return Clock::now() >= end; }

private:
    Clock::time_point end;
};

void sleepOneSecond()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

void logSense(const wchar_t* format, const QX_SF_SENSE_DATA& s)
{
    QXMEM_LIB_ERROR(format, s.senseKey, s.asc, s.ascq);
}

// Polls page 0 once a second while byte 13 has `busyBit`; false on a refused poll, after
// kUnansweredPolls polls in a row without an answer, or at the bound. A poll without an answer
// is tried again: the operation goes on in the drive.
bool waitWhileBusy(QxMemDrive& drive, OperationCode& code, uint8_t busyBit, const wchar_t* what)
{
    const Deadline deadline(QXMEM_KEY_OPERATION_WAIT, kOperationWait);
    for (int unanswered = 0;;) {
        uint8_t page[kPage0Length] = {};
        QX_SF_SENSE_DATA sense{};
        const int r = drive.ExecuteMediaInfo(page, kPage0Length, 0, &sense);
        const bool answered = code.answered(r, sense);
        if (r == -1 && code.value() == QXMEM_ERR_NO_ANSWER && ++unanswered < kUnansweredPolls &&
            !deadline.passed()) {
            QXMEM_LIB_ERROR(L"%S poll not answered, polling again\n", what);
            sleepOneSecond();
            continue;
        }
        if (!answered)
            return false;
        unanswered = 0;
        if (!(page[13] & busyBit))
            return true;
        if (deadline.passed()) {
            QXMEM_LIB_ERROR(L"%S did not finish in time!\n", what);
            code.set(QXMEM_ERR_TIMED_OUT);
            return false;
        }
        sleepOneSecond();
    }
}

// FORMAT (1) or ERASE (2) and the wait for its end.
bool runFormat(QxMemDrive& drive, OperationCode& code, bool erase, const char* label)
{
    QX_SF_SENSE_DATA sense{};
    const int r = erase ? drive.ExecuteErase(label, &sense) : drive.ExecuteFormat(label, &sense);
    if (!code.answered(r, sense)) {
        logSense(L"Execute Format Error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", sense);
        return false;
    }
    if (!waitWhileBusy(drive, code, 0x02, L"Format")) {
        QXMEM_LIB_ERROR(L"Execute Format Error!(Code=0x%06X)\n", code.value());
        return false;
    }
    return true;
}

// Forced unmount; false (logged) when it fails.
bool lockVolume(QxMemDrive& drive, OperationCode& code)
{
    if (drive.LockVolume())
        return true;
    code.set(drive.CommandErrorCode());
    QXMEM_LIB_ERROR(L"Lock Volume fail!(ErrorCode=%d)\n", GetErrorCode());
    return false;
}

// Mount again. A failure is logged; after an operation that was done it becomes the operation's
// code, so that the caller learns the card changed but its volume did not come back.
void unlockVolume(QxMemDrive& drive, OperationCode& code, bool done)
{
    if (drive.UnLockVolume())
        return;
    QXMEM_LIB_ERROR(L"Remount failed!(ErrorCode=0x%06X)\n", drive.CommandErrorCode());
    if (done)
        code.set(QXMEM_ERR_NOT_REMOUNTED);
}

bool isQXT7(QxMemDrive& drive)
{
    if (drive.IsQXT7Drive())
        return true;
    QXMEM_LIB_ERROR(L"Not a QX-T7 drive!\n");
    return false;
}

// isQXT7 with the reason kept: a drive that answered as another product, or the open's failure.
bool isQXT7(QxMemDrive& drive, OperationCode& code)
{
    if (isQXT7(drive))
        return true;
    code.set(drive.CommandErrorCode() ? drive.CommandErrorCode() : QXMEM_ERR_OTHER_PRODUCT);
    return false;
}

// Format or erase: protection is checked before the volume is taken away.
bool formatCard(const std::string& path, const char* label, QXMEM_ERROR_INFO* error, io_service_t service,
                bool erase)
{
    if (!label) {
        QXMEM_LIB_ERROR(L"Invalid Parameters!\n");
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    bool ok = isQXT7(drive, code) && drive.IsUnitReady();
    if (ok) {
        uint8_t page[kPage0Length] = {};
        QX_SF_SENSE_DATA sense{};
        ok = code.answered(drive.ExecuteMediaInfo(page, kPage0Length, 0, &sense), sense);
        if (ok && ((page[12] & 0x01) || ((page[12] & 0x02) && !(page[13] & 0x04)))) {
            QXMEM_LIB_ERROR(L"Media is Write Protected!\n");
            code.set(kWriteProtected);
            ok = false;
        }
    }
    if (ok && lockVolume(drive, code)) {
        ok = runFormat(drive, code, erase, label);
        unlockVolume(drive, code, ok);
        ok = ok && code.value() != QXMEM_ERR_NOT_REMOUNTED;
    } else {
        ok = false;
    }
    code.finish(ok, error);
    return ok;
}

// WRITE BUFFER with buffer id 1 and the vendor flag.
bool writeBuffer(QxMemDrive& drive, OperationCode& code, int mode, uint32_t offset, const void* data, uint32_t length)
{
    QX_SF_SENSE_DATA sense{};
    if (code.answered(drive.ExecuteWriteBuffer(mode, 1, offset, data, length, true, &sense), sense))
        return true;
    QXMEM_LIB_ERROR(L"Execute WriteBuffer error!\n");
    return false;
}

void report(const DRIVE_UPDATE_INFORMATION* update, int percent)
{
    if (update->progress)
        update->progress(percent);
}

// The image refused before any command: missing or unreadable (QXMEM_ERR_IMAGE_UNREADABLE), not
// a regular file or too large for 24-bit offsets (QXMEM_ERR_FIRMWARE_IMAGE).
FILE* openImage(const char* imagePath, uint32_t* size, int* why)
{
    FILE* f = imagePath ? std::fopen(imagePath, "rb") : nullptr;
    struct stat st;
    *why = QXMEM_ERR_FIRMWARE_IMAGE;
    if (!f || ::fstat(fileno(f), &st) != 0) {
        QXMEM_LIB_ERROR(L"Bad fireware file\n");
        *why = QXMEM_ERR_IMAGE_UNREADABLE;
    } else if (!S_ISREG(st.st_mode)) {
        QXMEM_LIB_ERROR(L"Bad fireware file\n");
    } else if (st.st_size > off_t(kMaxImageSize)) {
        QXMEM_LIB_ERROR(L"Fireware file too large!(%lld bytes)\n", static_cast<long long>(st.st_size));
    } else {
        *size = uint32_t(st.st_size);
        return f;
    }
    if (f)
        std::fclose(f);
    return nullptr;
}

// Start, transfer, end and apply of one image; `scale` is the apply-time scale of the progress.
bool runFirmwareUpdate(QxMemDrive& drive, OperationCode& code, const DRIVE_UPDATE_INFORMATION* update, int scale)
{
    uint32_t size = 0;
    int why = 0;
    FILE* image = openImage(update->imagePath, &size, &why);
    if (!image) { // refused before any progress: nothing has begun
        code.set(why);
        return false;
    }
    report(update, 0);
    std::vector<uint8_t> buffer(kTransferUnit);
    bool ok = writeBuffer(drive, code, 4, 0, nullptr, 0);
    uint32_t sent = 0;
    while (ok && sent < size) {
        const size_t want = std::min(kTransferUnit, size - sent);
        const size_t n = std::fread(buffer.data(), 1, want, image);
        if (n != want) { // a read error or an image that ended early: nothing is applied
            QXMEM_LIB_ERROR(L"Bad fireware file\n");
            code.set(QXMEM_ERR_IMAGE_UNREADABLE);
            ok = false;
            break;
        }
        ok = writeBuffer(drive, code, 2, sent, buffer.data(), uint32_t(n));
        if (ok) {
            sent += uint32_t(n);
            report(update, int(uint64_t(sent) * 5 / size));
        }
    }
    std::fclose(image);
    if (!ok || !writeBuffer(drive, code, 5, sent, nullptr, 0))
        return false;
    // Apply. A card taken out meanwhile ("no card") is waited for: when it comes back the drive
    // either goes on (the update finishes) or has dropped the image; either way the outcome is
    // reported as what happened, and an image reported as failed is one the drive no longer holds.
    const Deadline deadline(QXMEM_KEY_OPERATION_WAIT, kOperationWait);
    bool cardWasOut = false;
    for (int k = 95;; k += 95) {
        QX_SF_SENSE_DATA sense{};
        const int r = drive.ExecuteWriteBuffer(1, 1, 0, nullptr, 0, true, &sense);
        code.answered(r, sense);
        if (r == -1) {
            QXMEM_LIB_ERROR(L"Execute WriteBuffer error!\n");
            return false;
        }
        if (sense.senseKey == 0)
            break;
        const bool noCard = sense.senseKey == 2 && sense.asc == 0x3A && sense.ascq == 0;
        if (noCard && !cardWasOut)
            QXMEM_LIB_ERROR(L"The card was taken out during its firmware update!\n");
        cardWasOut = cardWasOut || noCard;
        if (sense.senseKey != 2 || (sense.asc != 0x80 && sense.asc != 0x3A) || sense.ascq != 0) {
            if (cardWasOut) {
                QXMEM_LIB_ERROR(L"The card came back without its firmware update!\n");
                code.set(QXMEM_ERR_CARD_TAKEN_OUT);
            }
            return false;
        }
        if (deadline.passed()) {
            QXMEM_LIB_ERROR(L"Firmware update did not finish in time!\n");
            code.set(noCard ? QXMEM_ERR_CARD_TAKEN_OUT : QXMEM_ERR_TIMED_OUT);
            return false;
        }
        sleepOneSecond();
        const int p = k / scale + 5;
        if (p < 100)
            report(update, p);
    }
    if (cardWasOut)
        QXMEM_LIB_ERROR(L"The card came back and its firmware update finished\n");
    report(update, 100);
    return true;
}

} // namespace

namespace QX_MEMORY_DRIVE_UTILITY_LIB {

bool Format(const std::string& path, const char* label, _QXMEM_ERROR_INFO* error, io_service_t service)
{
    QXMEM_OPERATION(L"Format");
    return formatCard(path, label, error, service, false);
}

bool Erase(const std::string& path, const char* label, _QXMEM_ERROR_INFO* error, io_service_t service)
{
    QXMEM_OPERATION(L"Erase");
    return formatCard(path, label, error, service, true);
}

bool Salvage(const std::string& path, _QXMEM_ERROR_INFO* error, io_service_t service)
{
    QXMEM_OPERATION(L"Salvage");
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    bool ok = isQXT7(drive, code) && drive.IsUnitReady();
    if (ok && !drive.IsSalvagePossible()) {
        const int failed = drive.CommandErrorCode();
        if (failed)
            code.set(failed); // the page could not be read
        else if (drive.IsMediaWP())
            code.set(kWriteProtected); // the reason the drive would give
        else
            code.set(QXMEM_ERR_SALVAGE_NOT_NEEDED);
        ok = false;
    }
    ok = ok && lockVolume(drive, code);
    if (ok) {
        QX_SF_SENSE_DATA sense{};
        ok = code.answered(drive.ExecuteSalvage(&sense), sense);
        if (ok)
            ok = waitWhileBusy(drive, code, 0x08, L"Salvage");
        if (!ok) {
            const int c = code.value();
            QXMEM_LIB_ERROR(L"Salvage Error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", (c >> 16) & 0xFF, (c >> 8) & 0xFF,
                            c & 0xFF);
        }
        unlockVolume(drive, code, ok);
        ok = ok && code.value() != QXMEM_ERR_NOT_REMOUNTED;
    }
    code.finish(ok, error);
    return ok;
}

bool Unlock(const std::string& path, _QXMEM_ERROR_INFO* error, io_service_t service)
{
    QXMEM_OPERATION(L"Unlock");
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    QX_SF_SENSE_DATA sense{};
    bool ok = code.answered(drive.ExecuteEject(&sense), sense);
    if (!ok) {
        logSense(L"Eject Error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", sense);
    } else {
        // Only "no card", or the card's device gone, means the card was taken out.
        const Deadline deadline(QXMEM_KEY_REMOVAL_WAIT, kRemovalWait);
        for (;;) {
            uint8_t page[kPage0Length] = {};
            const int r = drive.ExecuteMediaInfo(page, kPage0Length, 0, &sense);
            const bool still = code.answered(r, sense);
            if (!still) {
                logSense(L"Inquery MeidaInfo Error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", sense);
                const bool gone = code.value() == kNoCard ||
                                  (!drive.BsdName().empty() && !getServiceEntry(drive.BsdName()));
                ok = gone;
                break;
            }
            if (deadline.passed()) {
                QXMEM_LIB_ERROR(L"The card was not taken out in time!\n");
                code.set(QXMEM_ERR_TIMED_OUT);
                ok = false;
                break;
            }
            sleepOneSecond();
        }
    }
    code.finish(ok, error);
    return ok;
}

bool MediaFirmwareUpdate(const std::string& path, DRIVE_UPDATE_INFORMATION* update, _QXMEM_ERROR_INFO* error,
                         io_service_t service)
{
    QXMEM_OPERATION(L"MediaFirmwareUpdate");
    if (!update) {
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    const bool ok = isQXT7(drive, code) && drive.IsUnitReady() && runFirmwareUpdate(drive, code, update, 20);
    code.finish(ok, error);
    return ok;
}

bool DriveFirmwareUpdate(const std::string& path, DRIVE_UPDATE_INFORMATION* update, _QXMEM_ERROR_INFO* error,
                         io_service_t service)
{
    QXMEM_OPERATION(L"DriveFirmwareUpdate");
    if (!update) {
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    bool ok = isQXT7(drive, code);
    if (ok) {
        // Only an empty drive takes its image: any other answer may mean a card that would get it.
        QX_SF_SENSE_DATA sense{};
        const int r = drive.ExecuteTestUnitReady(&sense);
        if (r == -1 || SenseErrorCode(sense) != kNoCard) {
            QXMEM_LIB_ERROR(L"Drive Firmware update needs media ejected!\n");
            code.set(r == -1 ? drive.CommandErrorCode() : QXMEM_ERR_NOT_PERMITTED);
            ok = false;
        }
    }
    ok = ok && runFirmwareUpdate(drive, code, update, 250);
    code.finish(ok, error);
    return ok;
}

} // namespace QX_MEMORY_DRIVE_UTILITY_LIB
