// The user-space end of an agent device: attaches to the device of one mounted card volume, makes
// the mount-point link through which the volume is reached, serves the kernel's requests through
// the six handlers a subclass implements, and cleans up when the kernel says stop. Requests are
// taken one at a time; reads are served on a few threads side by side (OnRead may be called from
// several threads at once), and every other request alone, once the reads before it are answered.
//
// Handlers return errno values (0 for success). Paths reach them as wide strings in NFC.
// The handle a subclass gives back from OnOpen travels to the kernel as 32 bits: its value must
// fit in 32 bits (a subclass on a wider address space hands out numbers, not addresses).
#pragma once

#include "dodi_protocol.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

class CVFAMObject {
public:
    CVFAMObject();
    virtual ~CVFAMObject();
    CVFAMObject(const CVFAMObject&) = delete;
    CVFAMObject& operator=(const CVFAMObject&) = delete;

    // The whole life of an agent: [-S] [-L level] mount-directory device-path. 0 after a normal
    // stop, else the errno of the first failure.
    int Start(int argc, char** argv);
    // Serves requests until the stop request, end of file on the device or a failure.
    int MainLoop();

    // The path through which the volume is reached: the mount-point link (re-made when it no
    // longer resolves; empty when it cannot be had) while no other user can change it or a folder
    // above it, else the mount directory in its folder held open since the start
    // ("/proc/PID/fd/N/NAME").
    const std::string& GetMountPoint();
    std::wstring GetMountPointW();
    const std::string& GetDODIDevice() const { return m_DODIDevPath; }
    std::wstring GetDODIDeviceW() const;

    // The mounted-from device of `dir` (empty when unknown) and the current mount directory of a
    // mounted-from device (empty when it is not mounted).
    static std::string GetMountedDevice(const std::string& dir);
    static std::string GetPathMountOn(const std::string& device);

    // ".#NAME" beside the mount directory, or ".#NAME1", ".#NAME2"... while the name is taken by
    // something else; a stale link to this very directory is replaced. A link of another user is
    // refused (an error line) and never followed. Empty when it cannot be made.
    std::string CreateMountSymLink(const std::string& dir);
    // True when only root or this process's user can change `path` or a folder above it (an entry
    // of a sticky folder counts as its owner's).
    static bool IsPrivatePath(const std::string& path);
    // Points the link again at wherever the device is mounted now; an errno value.
    int UpdateMountSymLink();

protected:
    virtual int OnMount() = 0;
    virtual int OnUnmount() = 0;
    virtual int OnOpen(const wchar_t* path, uint32_t mode, void** handle) = 0;
    virtual int OnClose(void* handle) = 0;
    virtual int OnRead(void* handle, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) = 0;
    virtual int OnGetFileSize(const wchar_t* path, uint64_t* size) = 0;

    // Decoders: check and unpack the body of `request` (header and `received` - 16 body bytes),
    // call the handler and build the answer; `*answer` stays null when there is none to send.
    int OnRequestOpen(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer);
    int OnRequestClose(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer);
    int OnRequestRead(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer);
    int OnRequestGetFileSize(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer);

private:
    typedef int (CVFAMObject::*Decoder)(const dodi_req_header_t*, size_t, dodi_ans_header_t**);
    struct HandlerRow {
        uint32_t reqId;
        Decoder decoder;
    };
    static const HandlerRow m_HandlerTbl[];

    class ReadWorkers;

    // Clears the answer's header and the first `clearSize` bytes of its payload (in the answer
    // buffer, or in `area` of DODI_ANSWER_BUFFER_SIZE bytes).
    dodi_ans_header_t* BeginAnswer(uint32_t payloadSize, uint32_t clearSize = UINT32_MAX);
    static dodi_ans_header_t* BeginAnswerIn(uint8_t* area, uint32_t payloadSize, uint32_t clearSize = UINT32_MAX);
    // A well-formed read request, answered in `area`.
    int ServeRead(const dodi_req_header_t* request, uint8_t* area, dodi_ans_header_t** answer);
    // Sends `answer` for `header` with the handler's `result`.
    void SendAnswer(const dodi_req_header_t& header, dodi_ans_header_t* answer, int result);
    void SignalReady();
    // Opens the folder of the mount directory `dir` and keeps it: the path of the mount
    // directory inside it, which nobody can change while the volume is mounted; empty (errno set,
    // an error line when it is no longer the mounted volume) when it cannot be had.
    std::string HoldMountFolder(const std::string& dir);
    // Removes `link` when it is still a link of this process's user.
    static void RemoveOwnLink(const std::string& link);
    int MalformedRequest(const dodi_req_header_t* request, uint32_t payloadSize, dodi_ans_header_t** answer);

    std::string m_MountedDev;
    std::string m_DODIDevPath;
    int m_DODIDevFDesc;
    std::string m_MountSymLink;
    int m_MountParentFd;       // the mount directory's folder, held open for the agent's life
    std::string m_HeldPath;    // "/proc/PID/fd/N/NAME": the mount directory in that folder
    bool m_LinkIsPrivate;      // no other user can change the link or its folders
    int32_t m_RequestPid;
    uint8_t* m_pRequest;
    uint8_t* m_pAnswer;
    pid_t m_ParentPid;  // the parent at start, the only process the ready signal may go to
    int m_ParentPidFd;  // a handle on that very process, -1 when the system gives none
};
