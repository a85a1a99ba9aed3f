/*
 * Runs command blocks against a card image and answers as the drive would. execute pads the block
 * and hands it to dispatch, where the fault script comes first and the opcode then picks a handler
 * that writes into an Answer. The public calls here lock the mutex themselves, while helpers such
 * as save and setInserted count on it being held. A card change is only noted under the lock; its
 * handler runs after the release, so it can call the drive again without a deadlock.
 */
#include "simdrive.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace qx::drive {

using namespace t7;

namespace {

// Card model keys of the medium unique id; a card matching none is unsupported.
const char* const kCardModels[] = {"MQA7K1", "MQB7K2", "MQC83", "MQD83", "MQE83",
                                   "MQA7K9", "MQB7K9", "MQC89", "MQD89", "MQE89"};

// Turns the image's exception into DriveError, the type openSgDrive throws too, so callers handle
// one type for both backends.
CardImage loadCard(const std::string& dir)
{
    try {
        return CardImage::load(dir);
    } catch (const CardImageError& e) {
        throw DriveError(e.what());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Answers

void SimDrive::Answer::dataIn(const uint8_t* bytes, size_t n)
{
    // A buffer too small for the answer gets the first part with no error; only the transferred
    // count shows it.
    size_t count = canReceive() ? std::min(n, cmd.length) : 0;
    if (count)
        std::memcpy(cmd.data, bytes, count);
    result.transferred = count;
}

// Builds 18 bytes of fixed-format sense. `info`, if given, must point to four bytes and also sets
// the valid bit (0x70 becomes 0xF0). Successful commands use this too, with kCompleted, to hand
// back a number.
void SimDrive::Answer::check(const Sense& s, const uint8_t* info)
{
    result.status = kStatusCheckCondition;
    result.sense.assign(18, 0);
    result.sense[0] = info ? 0xF0 : 0x70;
    result.sense[kSenseKeyByte] = s.key & 0x0F;
    if (info)
        std::memcpy(&result.sense[3], info, 4);
    result.sense[7] = 10;
    result.sense[kSenseAscByte] = s.asc;
    result.sense[kSenseAscqByte] = s.ascq;
}

const uint8_t* SimDrive::Answer::parameters(size_t declared, size_t& n) const
{
    n = 0;
    if (cmd.direction != Direction::ToDevice || !cmd.data)
        return nullptr;
    // A host may declare more than it sent, so the smaller count wins. The pointer is the host's
    // own buffer, not a copy.
    n = std::min(declared, cmd.length);
    return cmd.data;
}

// ---------------------------------------------------------------------------------------------
// The drive, its card and its fault script

SimDrive::SimDrive(const std::string& dir)
    : m_card(loadCard(dir)), m_state(DriveState::fromJson(m_card.drive)), m_files(m_card.filesDir())
{
}

// Takes no lock, so no other thread may still be using the drive at this point.
SimDrive::~SimDrive() { closeAll(); }

bool SimDrive::cardInserted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_card.inserted;
}

void SimDrive::setMediaChangeHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onMediaChange = std::move(handler);
}

bool SimDrive::addFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ScriptedFault f;
    f.readable = true;
    f.fault = fault;
    f.fault.seen = 0;
    // A zero would make the fault useless: with nth 0 and count 1, `seen` is already 1 at the
    // first command and 1 - 0 < 1 is false.
    f.fault.nth = std::max<uint32_t>(1, f.fault.nth);
    f.fault.count = std::max<uint32_t>(1, f.fault.count);
    m_state.faults.push_back(f);
    return save();
}

bool SimDrive::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes the unreadable entries as well, which faults() does not list.
    m_state.faults.clear();
    return save();
}

std::vector<Fault> SimDrive::faults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Fault> out;
    for (const ScriptedFault& f : m_state.faults)
        if (f.readable)
            out.push_back(f.fault);
    return out;
}

bool SimDrive::setBusyPolls(LongOperation op, uint32_t polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.busyPolls[size_t(op)] = polls;
    return save();
}

HostState SimDrive::hostState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host;
}

// Any exception becomes false. The change in memory is not undone, so a caller that gets false
// still has the new state in effect until the object goes.
bool SimDrive::save()
{
    try {
        m_card.drive = m_state.toJson(m_card.drive);
        m_card.save(m_card.dir);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Lets a handler return at once on false, with the failure already in its answer.
bool SimDrive::saved(Answer& a)
{
    if (save())
        return true;
    a.check(kInternalFailure);
    return false;
}

void SimDrive::closeAll()
{
    // The map holds plain descriptors, so they must be closed before it is cleared or they would
    // leak.
    for (auto& [handle, file] : m_open)
        ::close(file.fd);
    m_open.clear();
    m_listing.clear();
    m_listOpen = false;
    m_listNext = 0;
}

bool SimDrive::changeCard(bool inserted)
{
    std::function<void(bool)> notify;
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Inserting a card twice changes nothing: no files are closed, the lock counter stays, and
        // the handler is not called.
        if (m_card.inserted == inserted)
            return true;
        setInserted(inserted);
        ok = save();
        notify = m_onMediaChange;
    }
    // Called even if the save failed, since the card has changed in memory by then.
    if (notify)
        notify(inserted);
    return ok;
}

// Under the lock. The card comes or goes: open files, listings, a pending eject go with it.
void SimDrive::setInserted(bool inserted)
{
    closeAll();
    m_card.inserted = inserted;
    m_state.ejectedPolls.reset();
    // A format, a salvage or a card's firmware apply ends with its card: nothing of it completes,
    // and the card comes back ready.
    if (!inserted && (busyWith(LongOperation::Format) || busyWith(LongOperation::Salvage)))
        m_state.busy.reset();
    // Only an apply meant for the card is dropped; one for the drive itself goes on without a
    // card. `download` must be looked at before it is reset.
    if (!inserted && busyWith(LongOperation::Firmware) && m_state.download && m_state.download->toCard) {
        m_state.busy.reset();
        m_state.download.reset();
        m_cardApplyDropped = true;
    }
    if (inserted)
        m_state.lockCounter = m_state.lockCounter.value_or(0) + 1;
    // execute clears this before each command, so a flag left by changeCard is not reported a
    // second time.
    m_mediaChanged = true;
}

bool SimDrive::supportedCard() const
{
    // Compares the start of the id only: "MQC83" followed by other characters matches, an id
    // shorter than the key does not.
    for (const char* key : kCardModels)
        if (m_card.mediumUniqueId.compare(0, std::strlen(key), key) == 0)
            return true;
    return false;
}

uint8_t SimDrive::writeProtectFlags() const
{
    return uint8_t((m_card.writeProtected ? 1 : 0) | (m_card.softwareWriteProtected ? 2 : 0));
}

uint8_t SimDrive::mediaStatus() const
{
    // The bits of a running operation are added to this copy alone and never reach the stored
    // status.
    uint8_t status = uint8_t(m_card.mediaStatus);
    if (busyWith(LongOperation::Format))
        status |= kFormatting;
    else if (busyWith(LongOperation::Salvage))
        status |= kSalvaging;
    return status;
}

// The fault script: true when a fault takes this command. Every fault of the opcode counts it;
// the first one due answers it.
bool SimDrive::scriptedFault(uint8_t opcode, Answer& a)
{
    bool counted = false, fired = false;
    std::vector<ScriptedFault>& list = m_state.faults;
    for (size_t i = 0; i < list.size();) {
        Fault& f = list[i].fault;
        if (!list[i].readable || f.opcode != opcode) {
            ++i;
            continue;
        }
        ++f.seen;
        counted = true;
        // With nth 3 and count 2 the fault is due at the 3rd and 4th command. Testing `>=` first
        // keeps the unsigned subtraction from wrapping, and no sum of nth and count can overflow.
        bool due = f.seen >= f.nth && f.seen - f.nth < f.count;
        if (due && !fired && f.kind == Fault::Kind::ShortRead) {
            // `fired` stays false, so the command still reaches its handler and a later fault in
            // the list can still answer it.
            m_shortRead = f.deliver;    // the command runs, short
        } else if (due && !fired) {
            fired = true;
            if (f.kind == Fault::Kind::ListEntry)
                craftedEntry(f, a);
            else if (f.kind == Fault::Kind::Timeout)
                a.result.transport = Transport::Timeout;
            else if (f.kind == Fault::Kind::TransportFailure)
                a.result.transport = Transport::Failure;
            else
                a.check({f.key, f.asc, f.ascq});
            if (list[i].lastError.drive)
                m_state.lastError.drive = list[i].lastError.drive;
            if (list[i].lastError.card)
                m_state.lastError.card = list[i].lastError.card;
        }
        // In the example above, 4 - 3 + 1 = 2 removes it right after its second turn. A due fault
        // uses up its turn even when an earlier one answered. After the erase the next entry sits
        // at `i`, so the index does not move.
        if (f.seen >= f.nth && f.seen - f.nth + 1 >= f.count)   // its last firing
            list.erase(list.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    // A count that cannot be kept fails the command instead of running it.
    if (counted && !save()) {
        // Drops whatever a fired fault had already put in the answer.
        a.result = Result{};
        a.check(kInternalFailure);
        return true;
    }
    return fired;
}

// A LIST_READ answer of one entry made by the fault script.
void SimDrive::craftedEntry(const Fault& f, Answer& a)
{
    uint8_t e[kListEntrySize] = {};
    put64(e + 16, f.entrySize);
    put16(e + 26, 100);                 // 2000-01-01
    e[29] = 1;
    e[33] = f.entryType;
    std::memcpy(e + 36, f.entryName.data(), std::min<size_t>(f.entryName.size(), kListNameSize));
    a.dataIn(e, sizeof e);
}

// Common refusals of commands that need the card.
bool SimDrive::needCard(Answer& a, bool mayBeBusy)
{
    // A missing card is reported before a busy drive, so the host learns of the removal first.
    if (!m_card.inserted) {
        a.check(kNoCard);
        return false;
    }
    if (!mayBeBusy && m_state.busy) {
        a.check(kInProgress);
        return false;
    }
    return true;
}

bool SimDrive::needFileSystem(Answer& a)
{
    if (!needCard(a))
        return false;
    if (m_card.mediaStatus & kUnusable) {
        a.check(kNotMounted);
        return false;
    }
    return true;
}

// Reads the path parameter of FILE_OPEN and LIST_OPEN.
bool SimDrive::pathParameter(const uint8_t* cdb, Answer& a, std::string& path)
{
    size_t n = 0;
    const uint8_t* p = a.parameters(be16(cdb + 7), n);
    if (!p || n < 2) {
        a.check(kInvalidParameter);
        return false;
    }
    size_t len = be16(p);
    // The list's own length must fit what arrived: with n = 8 a path of 6 bytes passes and one of
    // 7 is refused. Padding after the path is ignored.
    if (len > kMaxPath || 2 + len > n) {
        a.check(kInvalidParameter);
        return false;
    }
    path.assign(reinterpret_cast<const char*>(p + 2), len);
    // An embedded zero would end the path early wherever it is used as a C string.
    if (path.find('\0') != std::string::npos) {
        a.check(kInvalidParameter);
        return false;
    }
    return true;
}

Sense SimDrive::fileError(CardFiles::Error e)
{
    switch (e) {
    case CardFiles::Error::Escape:
    case CardFiles::Error::IsDirectory: return kPermissionDenied;
    case CardFiles::Error::Invalid: return kInvalidParameter;
    default: return kNotExist;
    }
}

Result SimDrive::execute(const Command& cmd)
{
    Answer a{cmd, {}};
    std::function<void(bool)> notify;
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (cmd.cdb.empty() || cmd.cdb.size() > 16) {
            a.result.transport = Transport::Failure;
            return a.result;
        }
        // The zero padding lets handlers read fields at fixed offsets, such as be64(c + 4), even
        // when the host sent a shorter block.
        uint8_t c[16] = {};
        std::memcpy(c, cmd.cdb.data(), cmd.cdb.size());
        m_mediaChanged = false;
        try {
            dispatch(c, a);
        } catch (const std::exception&) {       // never let one command take the host down
            // Discards the half-built answer, so no data count or status of the failed handler
            // gets out.
            a.result = Result{};
            a.check(kInternalFailure);
        }
        // Tested after the catch, so a card change made before an exception is still reported.
        // Handler and state are copied while the lock is held.
        if (m_mediaChanged) {
            notify = m_onMediaChange;
            inserted = m_card.inserted;
            m_mediaChanged = false;
        }
    }
    if (notify)
        notify(inserted);
    return a.result;
}

void SimDrive::dispatch(const uint8_t* c, Answer& a)
{
    // The cap holds for one command and has to be cleared before the fault script, which may set
    // it anew.
    m_shortRead.reset();
    // Comes ahead of the opcode switch, so faults can be scripted for opcodes without a handler
    // too.
    if (scriptedFault(c[0], a))
        return;
    switch (c[0]) {
    case kTestUnitReady: testUnitReady(a); break;
    case kInquiry: inquiry(c, a); break;
    case kModeSense10: modeSense(c, a); break;
    case kWriteBuffer: writeBuffer(c, a); break;
    case kFileOpen: fileOpen(c, a); break;
    case kFileClose: fileClose(c, a); break;
    case kLogicalSeek: logicalSeek(c, a); break;
    case kFileRead: fileRead(c, a); break;
    case kGetLastError: lastError(a); break;
    case kTimeOrMaintenance: timeOrMaintenance(c, a); break;
    case kListOpen: listOpen(c, a); break;
    case kListRead: listRead(c, a); break;
    case kCardControl: cardControl(c, a); break;
    case kMediaInfo: mediaInfo(c, a); break;
    case kFormat: format(c, a); break;
    case kHostInfo: hostInfo(c, a); break;
    default: a.check(kInvalidOpcode); break;
    }
}

std::unique_ptr<SimulatedDrive> openSimulatedDrive(const std::string& cardDir)
{
    return std::make_unique<SimDrive>(cardDir);
}

} // namespace qx::drive
