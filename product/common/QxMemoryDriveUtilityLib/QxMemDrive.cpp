// The drive access object and its command door (the user client, or the raw node before 10.8),
// the name look-ups and the volume unmount and mount through disk arbitration.
#include "QxMemDrive.h"

#include "DiskArbitration.h"
#include "QxMemLibLog.h"
#include "qxbsd_disk.h"
#include "qxbsd_gestalt.h"
#include "qxbsd_mount.h"
#include "scsireq.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The two prefixes cannot match the same path, since index 5 holds 'd' in one and 'r' in the
// other. The order of the tests in BsdNameFromMountPoint therefore does not matter.
const std::string DISK = "/dev/disk";
const std::string RDISK = "/dev/rdisk";
// A run loop run in this mode serves what is scheduled in it, so sources that the calling thread
// has only in its default mode do not fire while a volume call waits.
const char* const kRunLoopMode = "QXMemoryDriveLibMode";
constexpr unsigned long kScsiCommandUser = 0xC0645101; // SCIOCCOMMAND_USER
constexpr uint32_t kCommandTimeoutMs = 120000;
constexpr CFTimeInterval kDiskArbitrationWait = 20.0;

// These numbers are the driver's side of the contract: they pick the method in its user client, so
// they must not be renumbered here alone.
enum : uint32_t { kSelectorOpen = 0, kSelectorClose = 1, kSelectorSendCommand = 2 };

// Systems from 10.8 reach the driver through its user clients; earlier ones through the raw
// node. A version that cannot be read counts as current.
bool userClientSystem()
{
    SInt32 version = 0;
    // The packed version is binary-coded decimal, 10.4 being 0x1040. It is tested first because
    // the separate major and minor selectors exist only from 10.4 on.
    if (Gestalt(gestaltSystemVersion, &version) != gestaltNoErr)
        return true;
    if (version < 0x1040)
        return false;
    SInt32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != gestaltNoErr ||
        Gestalt(gestaltSystemVersionMinor, &minor) != gestaltNoErr)
        return true;
    // The parts are compared as numbers, so 10.7 gives false, while 10.8, 10.15 and 11.0 give
    // true. The packed form has one digit for the minor number and could not tell 10.15 from 10.9.
    return major > 10 || (major == 10 && minor >= 8);
}

int codeOfIOReturn(kern_return_t r)
{
    // For failures only: kIOReturnSuccess would fall to the default and come out as an error.
    // Time-out and busy are kept apart from the rest, as there the driver was reached but gave no
    // result.
    switch (r) {
    case kIOReturnNotPrivileged: return QXMEM_ERR_NOT_PERMITTED;
    case kIOReturnError:
    case kIOReturnTimeout:
    case kIOReturnBusy: return QXMEM_ERR_NO_ANSWER;
    default: return QXMEM_ERR_NOT_REACHABLE;
    }
}

int codeOfErrno(int e)
{
    // Counterpart of codeOfIOReturn for the raw node, so that callers see the same library codes
    // whichever channel carried the command.
    switch (e) {
    case EACCES:
    case EPERM: return QXMEM_ERR_NOT_PERMITTED;
    case EINVAL: // the driver's kIOReturnError for a command that timed out
    case EIO:
    case ETIMEDOUT:
    case EBUSY: return QXMEM_ERR_NO_ANSWER;
    default: return QXMEM_ERR_NOT_REACHABLE;
    }
}

std::string stringProperty(io_registry_entry_t entry, const char* key)
{
    // A missing property and one that is not a string both give "", which getServiceEntry cannot
    // mistake for a match because the name it looks for is not empty.
    const OSValue v = IORegistryEntryCreateCFProperty(entry, key);
    return v.getString() ? *v.getString() : "";
}

std::string className(io_object_t object)
{
    std::string name;
    return IOObjectGetClass(object, &name) == kIOReturnSuccess ? name : "";
}

void logBsdName(const char* function, int line, const std::string& name)
{
    DODILogger::WriteLog(2, DODILogger::LOG_INFO, DODILogger::TARGET_UTILITY, nullptr, function, line,
                         L"Device BSD Name=%s\n", name.c_str());
}

} // namespace

// ---- names ----

std::string BsdNameFromMountPoint(const std::string& path)
{
    QXMEM_LIB_SCOPE();
    std::string name;
    if (path.empty()) {
        name = "";
    } else if (path.compare(0, RDISK.size(), RDISK) == 0) {
        name = DISK + path.substr(RDISK.size());
    } else if (path.compare(0, DISK.size(), DISK) == 0) {
        name = path;
    } else {
        // A path outside /dev/disk and /dev/rdisk is looked up in the mounts. The result need not
        // start with "/dev/"; getServiceEntry turns such a name away.
        qx::bsd::MountEntry entry;
        if (qx::bsd::mountOf(path, &entry))
            name = entry.from;
    }
    logBsdName(__PRETTY_FUNCTION__, __LINE__, name);
    return name;
}

std::string BsdNameFromService(io_service_t service)
{
    QXMEM_LIB_SCOPE();
    std::string name;
    // The name sits two levels below the service, and only the first child and its first child are
    // looked at. A failing or empty step leaves the name "".
    std::vector<io_registry_entry_t> children, grandchildren;
    if (service && IORegistryEntryGetChildEntries(service, kIOServicePlane, &children) == kIOReturnSuccess &&
        !children.empty() &&
        IORegistryEntryGetChildEntries(children.front(), kIOServicePlane, &grandchildren) == kIOReturnSuccess &&
        !grandchildren.empty()) {
        const std::string bsd = stringProperty(grandchildren.front(), "BSD Name");
        if (!bsd.empty())
            name = "/dev/" + bsd;
    }
    logBsdName(__PRETTY_FUNCTION__, __LINE__, name);
    return name;
}

io_service_t getServiceEntry(const std::string& bsdName, kern_return_t* result)
{
    if (result)
        *result = kIOReturnSuccess;
    // A bare "/dev/" or a name of another form returns 0 with `result` still at success, so it
    // reads as "none found" and not as a failed lookup.
    if (bsdName.compare(0, 5, "/dev/") != 0 || bsdName.size() <= 5)
        return 0;
    const std::string name = bsdName.substr(5);
    std::vector<io_service_t> clients;
    if (const kern_return_t r = IOServiceGetMatchingServices(IOServiceMatching("IOMediaBSDClient"), &clients)) {
        if (result)
            *result = r;
        return 0;
    }
    for (io_service_t client : clients) {
        io_registry_entry_t parent = 0;
        // The client's own class, its parent's class and the parent's BSD name must all agree; the
        // first client that passes is returned. A client whose parent cannot be read is passed
        // over.
        if (className(client) == "IOBSDClient4QX" &&
            IORegistryEntryGetParentEntry(client, kIOServicePlane, &parent) == kIOReturnSuccess &&
            className(parent) == "IOMedia4QX" && stringProperty(parent, "BSD Name") == name)
            return client;
    }
    return 0;
}

// ---- the object ----

QxMemDrive::QxMemDrive(const std::string& path, io_service_t service) : path(path), service(service)
{
    // The name must be set before Open, which finds the service or builds the raw node's path from
    // it. When both a path and a service are given, the name comes from the path and the channel
    // from the service.
    bsdName = path.empty() ? BsdNameFromService(service) : BsdNameFromMountPoint(path);
    // A failed open does not throw. The object stays usable, but its commands return -1 and
    // CommandErrorCode then gives the reason kept in openCode.
    opened = Open();
}

QxMemDrive::~QxMemDrive()
{
    Close();
}

bool QxMemDrive::OpenUserClient()
{
    kern_return_t r = IOServiceOpen(service, 0, &connection);
    if (r != kIOReturnSuccess) {
        // Close and ExecuteDriveCommand take a nonzero connection as a live one, so it is put back
        // to 0 after a failure.
        connection = 0;
        openCode = r == kIOReturnNotPrivileged ? QXMEM_ERR_NOT_PERMITTED : QXMEM_ERR_NOT_REACHABLE;
        return false;
    }
    // A connection alone is not enough: the driver must also accept the open method. If it
    // refuses, `connection` stays set until Close, while the false result keeps `opened` false and
    // so blocks commands.
    r = IOConnectCallScalarMethod(connection, kSelectorOpen, nullptr, 0, nullptr, nullptr);
    if (r != kIOReturnSuccess)
        openCode = r == kIOReturnNotPrivileged ? QXMEM_ERR_NOT_PERMITTED : QXMEM_ERR_NOT_REACHABLE;
    return r == kIOReturnSuccess;
}

bool QxMemDrive::Open(bool)
{
    QXMEM_LIB_SCOPE();
    // A service handed in by the caller selects the user client even on a system that would
    // otherwise use the raw node.
    if (userClientSystem() || service) {
        if (!service) {
            kern_return_t r = kIOReturnSuccess;
            service = getServiceEntry(bsdName, &r);
            ownsService = service != 0;
            if (!service) {
                // With r still at success the lookup worked but found no card, and openCode keeps
                // its initial QXMEM_ERR_NOT_REACHABLE.
                if (r != kIOReturnSuccess)
                    openCode = codeOfIOReturn(r);
                return false;
            }
        }
        return OpenUserClient();
    }
    if (bsdName.size() <= 5)
        return false;
    // "/dev/disk3" loses its first five characters and becomes "/dev/rdisk3". The size test above
    // guards this substr against a name that is too short.
    const std::string raw = "/dev/r" + bsdName.substr(5);
    fd = qx::bsd::openDiskNode(raw, O_RDONLY);
    if (fd == -1) // a node refused to this caller, or none there
        openCode = errno == EACCES || errno == EPERM ? QXMEM_ERR_NOT_PERMITTED : QXMEM_ERR_NOT_REACHABLE;
    return fd != -1;
}

void QxMemDrive::Close()
{
    if (fd != -1) {
        qx::bsd::closeDiskNode(fd);
        fd = -1;
    }
    // The close method travels over the connection, so it has to come before IOServiceClose. Both
    // handles are reset once closed, which makes a second Close, such as the destructor's after an
    // explicit one, harmless.
    if (connection) {
        IOConnectCallScalarMethod(connection, kSelectorClose, nullptr, 0, nullptr, nullptr);
        IOServiceClose(connection);
        connection = 0;
    }
    // Registry entries are ids here: a looked-up service holds nothing to release.
    service = 0;
    ownsService = false;
    opened = false;
}

int QxMemDrive::Fail(int code)
{
    // Stores the code and returns the -1 that ExecuteDriveCommand hands on, so a failure result
    // and its reason are set together.
    lastCode = code;
    return -1;
}

int QxMemDrive::ExecuteDriveCommand(const uint8_t* cdb, uint8_t cdbLength, void* data, int length, int flags,
                                    QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    // This return comes before `sense` is cleared, so the caller's structure keeps its old
    // contents. Callers that read it after a failure should zero it first.
    if (!opened) {
        QXMEM_LIB_ERROR(L"Open device %s fail!\n", path.c_str());
        return Fail(openCode);
    }
    // After a later failure the summary is all zero, which looks like success. The result must
    // therefore be checked for -1 before the sense key is trusted.
    if (sense)
        std::memset(sense, 0, sizeof *sense);
    scsireq_t req;
    std::memset(&req, 0, sizeof req);
    req.flags = static_cast<uint32_t>(flags);
    req.timeout = kCommandTimeoutMs;
    std::memcpy(req.cmd, cdb, std::min<size_t>(cdbLength, sizeof req.cmd));
    req.cmdlen = cdbLength;
    // The buffer is passed as an address, not copied into the request, so it must stay valid for
    // `length` bytes until the call returns.
    req.databuf = reinterpret_cast<uintptr_t>(data);
    req.datalen = static_cast<uint32_t>(length);
    req.datalen_used = static_cast<uint32_t>(length);
    req.senselen = 24;
    if (connection) {
        size_t outSize = sizeof req;
        const kern_return_t r =
            IOConnectCallStructMethod(connection, kSelectorSendCommand, &req, sizeof req, &req, &outSize);
        if (r != kIOReturnSuccess)
            return Fail(codeOfIOReturn(r));
    } else if (fd == -1) {
        return Fail(QXMEM_ERR_NOT_REACHABLE);
    } else if (qx::bsd::diskNodeIoctl(fd, kScsiCommandUser, &req) == -1) {
        return Fail(codeOfErrno(errno));
    }
    // Answered: done, or refused with sense data. Anything else is no answer.
    const bool withSense = req.retsts == SCCMD_SENSE && req.senselen_used > 0;
    // A sense status without any sense bytes also ends here, because there would be nothing to
    // build an error code from.
    if (req.retsts != SCCMD_OK && !withSense)
        return Fail(QXMEM_ERR_NO_ANSWER);
    QX_SF_SENSE_DATA summary{};
    if (withSense) {
        summary.senseKey = req.sense[2] & 0x0F;
        summary.asc = req.sense[12];
        summary.ascq = req.sense[13];
        summary.information[0] = req.sense[8];
        summary.information[1] = req.sense[9];
        summary.information[2] = req.sense[10];
    }
    if (sense)
        *sense = summary;
    // A refused command still returns a byte count, not -1; the refusal shows in the sense key and
    // here. Key 2, ASC 3A, ASCQ 00 gives 0x023A00, while a command that went through gives 0.
    lastCode = SenseErrorCode(summary);
    return static_cast<int>(req.datalen_used);
}

// ---- the volume ----

bool QxMemDrive::LockVolume()
{
    QXMEM_LIB_SCOPE();
    int code = 0;
    const bool ok = MacQxDriveUnmount(bsdName, &code);
    lastCode = ok ? 0 : code;
    return ok;
}

bool QxMemDrive::UnLockVolume()
{
    QXMEM_LIB_ENTER();
    int code = 0;
    const bool ok = MacQxDriveMount(bsdName, &code);
    lastCode = ok ? 0 : code;
    return ok;
}

namespace {

// `otherwise` is the caller's own code for statuses not listed. kDAReturnSuccess falls there too,
// so the result means something only when the operation failed.
int codeOfDissenter(DAReturn status, int otherwise)
{
    switch (status) {
    case kDAReturnNotPrivileged:
    case kDAReturnNotPermitted: return QXMEM_ERR_NOT_PERMITTED;
    case kDAReturnNotReady: return QXMEM_ERR_NOT_REACHABLE;
    default: return otherwise;
    }
}

// Lives on the stack of the waiting function and is filled in by the callback. `ok` starts false,
// so a callback that does not come counts as failure.
struct UnmountContext {
    bool ok = false;
    DAReturn status = kDAReturnSuccess;
};

void DiskUnmountCallback(DADiskRef, DADissenterRef dissenter, void* context)
{
    QXMEM_LIB_SCOPE();
    if (context) {
        auto* c = static_cast<UnmountContext*>(context);
        c->status = DADissenterGetStatus(dissenter);
        // A volume that was not mounted counts as unmounted, since the wanted state already holds.
        c->ok = !dissenter || c->status == kDAReturnSuccess || c->status == kDAReturnNotMounted;
    }
    // Ends the wait of the function that started the request. The session is scheduled on that
    // thread's run loop, so the current loop here is the waiting one.
    CFRunLoopStop(CFRunLoopGetCurrent());
}

void DiskMountCallback(DADiskRef, DADissenterRef dissenter, void* context)
{
    QXMEM_LIB_SCOPE();
    if (context) {
        auto* c = static_cast<UnmountContext*>(context);
        // Stricter than the unmount callback: any dissenter makes the mount a failure, whatever
        // its status.
        c->ok = !dissenter;
        c->status = DADissenterGetStatus(dissenter);
        if (dissenter)
            QXMEM_LIB_ERROR(L"Dismount:DussebterStatus=0x%x\n", static_cast<unsigned>(c->status));
    }
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// A session scheduled on this thread's run loop in the library's mode, and the card's disk.
struct Arbitration {
    explicit Arbitration(const std::string& bsdName)
    {
        session = DASessionCreate(kCFAllocatorDefault);
        if (!session)
            return;
        disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, bsdName.c_str());
        if (disk)
            DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kRunLoopMode);
    }
    ~Arbitration()
    {
        // The session is scheduled only when the disk was created, so `disk` also tells whether
        // there is something to unschedule. That must happen before the session is released.
        if (disk) {
            DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kRunLoopMode);
            CFRelease(disk);
        }
        if (session)
            CFRelease(session);
    }
    DASessionRef session = nullptr;
    DADiskRef disk = nullptr;
};

} // namespace

bool MacQxDriveUnmount(const std::string& bsdName, int* failureCode)
{
    QXMEM_LIB_SCOPE();
    if (bsdName.empty())
        return true; // no card: nothing to unmount
    int code = QXMEM_ERR_UNMOUNT_FAILED;
    UnmountContext context;
    // Declared after `context` and so destroyed before it: the session leaves the run loop while
    // the pointer given to the callback is still valid, also after a time-out.
    Arbitration da(bsdName);
    if (!da.session) {
        QXMEM_LIB_ERROR(L"UnMount Error: no disk arbitration session.\n");
        code = QXMEM_ERR_NOT_REACHABLE;
    } else if (!da.disk) {
        QXMEM_LIB_ERROR(L"UnMount Error: no disk for %s.\n", bsdName.c_str());
    } else {
        DADiskUnmount(da.disk, kDADiskUnmountOptionForce, DiskUnmountCallback, &context);
        // The `true` lets the loop return after one handled source. Success is therefore judged by
        // context.ok and not by the loop's result.
        if (CFRunLoopRunInMode(kRunLoopMode, kDiskArbitrationWait, true) == kCFRunLoopRunTimedOut) {
            QXMEM_LIB_ERROR(L"UnMount Error: runloop timeout.\n");
            code = QXMEM_ERR_TIMED_OUT;
        } else {
            code = codeOfDissenter(context.status, code);
        }
    }
    // `failureCode` is written on failure only; callers must not read it after success.
    if (!context.ok && failureCode)
        *failureCode = code;
    return context.ok;
}

bool MacQxDriveMount(const std::string& bsdName, int* failureCode)
{
    QXMEM_LIB_SCOPE();
    // This code stands when there is no session or no disk, because the whole block below is then
    // skipped.
    int code = QXMEM_ERR_NOT_REACHABLE;
    bool ok = false;
    UnmountContext context;
    Arbitration da(bsdName);
    if (da.disk) {
        // The argument list ends at a null pointer, so this one passes no mount arguments.
        const char* noArguments[] = {nullptr};
        DADiskMountWithArguments(da.disk, nullptr, kDADiskMountOptionDefault, DiskMountCallback, &context,
                                 noArguments);
        // With `false` the loop runs on until the callback stops it, the time is up or the mode
        // has nothing left to serve. The last case is no time-out, which is why success also
        // requires kCFRunLoopRunStopped.
        const SInt32 run = CFRunLoopRunInMode(kRunLoopMode, kDiskArbitrationWait, false);
        if (run == kCFRunLoopRunTimedOut) {
            QXMEM_LIB_ERROR(L"Mount Error: runloop timeout.\n");
            code = QXMEM_ERR_TIMED_OUT;
        } else {
            ok = run == kCFRunLoopRunStopped && context.ok;
            code = codeOfDissenter(context.status, QXMEM_ERR_NOT_REACHABLE);
        }
    }
    if (!ok && failureCode)
        *failureCode = code;
    return ok;
}

int GetErrorCode()
{
    // The value holds only until the next call that sets errno, so ask for it right after the
    // failure.
    return errno;
}
