// User clients: the door from a user process (through the kernel host's control socket) to a
// driver, with method calls by selector carrying scalar and structure arguments.
//
// The opening process is described by a task: its process id and credentials, as the control
// socket learns them from the peer (SO_PEERCRED); `kernel_task` stands for in-kernel callers.
// Left out: asynchronous methods (wake ports), memory-descriptor arguments and shared memory.
#pragma once

#include "IOService.h"

#include <sys/types.h>

#include <vector>

struct task {
    task() = default;
    task(pid_t p, uid_t u, gid_t g, std::vector<gid_t> gs = {}) : pid(p), uid(u), gid(g), groups(std::move(gs)) {}
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, as taken when the process connected
};
typedef struct task* task_t;

// The kernel itself (pid 0, superuser).
extern task_t const kernel_task;

// Privilege names for IOUserClient::clientHasPrivilege.
#define kIOClientPrivilegeAdministrator "root"
#define kIOClientPrivilegeLocalUser "local"

constexpr uint32_t kIOUCVariableStructureSize = 0xffffffff;

struct IOExternalMethodArguments {
    uint32_t version = 2;
    uint32_t selector = 0;
    const uint64_t* scalarInput = nullptr;
    uint32_t scalarInputCount = 0;
    const void* structureInput = nullptr;
    uint32_t structureInputSize = 0;
    uint64_t* scalarOutput = nullptr;
    uint32_t scalarOutputCount = 0;    // in: room; out: filled
    void* structureOutput = nullptr;
    uint32_t structureOutputSize = 0;  // in: room; out: filled
};

typedef IOReturn (*IOExternalMethodAction)(OSObject* target, void* reference, IOExternalMethodArguments* arguments);

struct IOExternalMethodDispatch {
    IOExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};

// A pair of fields of a method's structure input (or of an ioctl record) that names a buffer of
// the calling process: its address (u64) and its length (u32), at these byte offsets. The kernel
// host maps such buffers as the caller's memory for the call, so copyin and copyout reach them.
struct IOUserBufferField {
    uint32_t selector = 0; // the method (unused for ioctl records)
    uint32_t addressOffset = 0;
    uint32_t lengthOffset = 0;
};

class IOUserClient : public IOService {
    OSDeclareDefaultStructors(IOUserClient)
public:
    // Initialises the user client for the opening task (copied; null means the kernel).
    virtual bool initWithTask(task_t owningTask, void* securityToken, uint32_t type,
                              const OSValueDictionary* properties = nullptr);
    // With a dispatch row: checks the argument counts and sizes against it (kIOReturnBadArgument
    // on a mismatch) and calls its function with `target` (this user client when null). Without
    // one: kIOReturnUnsupported (no method for the selector).
    virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr, OSObject* target = nullptr,
                                    void* reference = nullptr);
    // A call from the user side (the platform's IOConnectCallMethod): externalMethod with no
    // dispatch row, target or reference, as the platform passes it to the user client.
    IOReturn callMethod(uint32_t selector, IOExternalMethodArguments* arguments);
    // The user process closed its connection. The default refuses (kIOReturnUnsupported).
    virtual IOReturn clientClose();
    // The user process died: clientClose().
    virtual IOReturn clientDied();

    // The structure fields of its methods that name a buffer of the caller; none by default.
    virtual std::vector<IOUserBufferField> getUserBufferFields() const;

    const task& getOwningTask() const { return owner_; }
    uint32_t getType() const { return type_; }
    // kIOReturnSuccess when the task holds the privilege, else kIOReturnNotPrivileged.
    // "root": uid 0. "local": any task (every peer of the socket is local). Others: unsupported.
    static IOReturn clientHasPrivilege(task_t securityToken, const char* privilegeName);

private:
    task owner_;
    uint32_t type_ = 0;
};
