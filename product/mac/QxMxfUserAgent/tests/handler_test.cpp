// The handlers over an engine of the test's own: the handle table, the errno of every failure,
// and the read count of a failed read.
#include "CVFAMHandler.h"
#include "VFAMAPIError.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

// One engine whose every answer the test sets.
struct Fake {
    // Engine handles start at 100 and the agent's own numbers at 1, so a test can tell from the
    // logged value which of the two reached the engine.
    DODI_HANDLE nextFile = 100;
    bool failOpen = false, failRead = false, failClose = false, failSize = false, failCloseVolume = false;
    DODI_ERROR failError = 0; // the last error a failing call leaves
    int failErrno = 0;        // the errno a failing call leaves
    DODI_ERROR lastError = 0;
    // Calls are logged in order with the arguments the tests compare. An entry is added before the
    // failure check, so a failing call is logged too.
    std::vector<std::string> calls;
    std::set<DODI_HANDLE> open;
    std::wstring message = L"test failure";
};
Fake g;

// With failError at 0 the previous lastError stays, so a test that wants a failure without an
// engine error must also have lastError at 0. errno is overwritten in either case, by default with
// 0, so an older errno cannot decide the answer.
void Failing()
{
    g.lastError = g.failError != 0 ? g.failError : g.lastError;
    errno = g.failErrno;
}

DODI_HANDLE CreateVolume(const wchar_t*, const _Volume_Param*)
{
    g.calls.push_back("CreateVolume");
    return 0;
}
DODI_BOOL CloseVolume(DODI_HANDLE)
{
    g.calls.push_back("CloseVolume");
    if (g.failCloseVolume) {
        Failing();
        return 0;
    }
    return -1;
}
DODI_HANDLE CreateFile(DODI_HANDLE, const wchar_t*, uint32_t access, uint32_t share, void*, uint32_t creation)
{
    g.calls.push_back("CreateFile " + std::to_string(access) + " " + std::to_string(share) + " " +
                      std::to_string(creation));
    if (g.failOpen) {
        Failing();
        // A failed open returns -1, not 0, unlike the other calls, whose failure value is 0.
        return -1;
    }
    g.open.insert(g.nextFile);
    return g.nextFile++;
}
// The count parameter is unnamed and stays unwritten on success too, so the tests check the count
// after failed reads and not after good ones. The logged number is the engine's handle, which
// shows how the agent translated its own.
DODI_BOOL ReadFile(DODI_HANDLE file, void* buffer, uint32_t length, int64_t, uint32_t*)
{
    g.calls.push_back("ReadFile " + std::to_string(file));
    if (g.failRead) {
        Failing(); // leaves the count as it was
        return 0;
    }
    std::memset(buffer, 0x5A, length);
    return -1;
}
DODI_BOOL GetFileSize(DODI_HANDLE, const wchar_t*, uint64_t* size)
{
    g.calls.push_back("GetFileSize");
    if (g.failSize) {
        Failing();
        return 0;
    }
    *size = 12345;
    return -1;
}
DODI_BOOL CloseHandle(DODI_HANDLE file)
{
    g.calls.push_back("CloseHandle " + std::to_string(file));
    g.open.erase(file);
    if (g.failClose) {
        Failing();
        return 0;
    }
    return -1;
}
DODI_ERROR GetLastError()
{
    return g.lastError;
}
// The needed size includes the terminating zero: 13 for the 12 characters of "test failure". At
// most length - 1 characters are copied so that the zero fits; a buffer of 5 receives "test". Both
// pointers may be null, and the error is returned in any case.
DODI_ERROR GetLastErrorWithMessage(wchar_t* buffer, uint32_t length, uint32_t* needed)
{
    if (needed)
        *needed = static_cast<uint32_t>(g.message.size() + 1);
    if (buffer && length > 0) {
        const size_t n = std::min<size_t>(g.message.size(), length - 1);
        wmemcpy(buffer, g.message.data(), n);
        buffer[n] = L'\0';
    }
    return g.lastError;
}

// The entries are matched by position. CloseVolume and CloseHandle have the same signature, so
// swapping those two would still compile and would show up just in the logged names.
const EngineApi kFake = {CreateVolume, CloseVolume, CreateFile, ReadFile, GetFileSize, CloseHandle,
                         GetLastError, GetLastErrorWithMessage};

class Handler : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the agent begins with an empty table. The
    // engine state is global and has to be reset by hand. The agent is constructed before SetUp
    // runs, so anything its constructor may have logged is dropped here.
    void SetUp() override
    {
        EnsureTestRoot();
        g = Fake{};
    }
    uint32_t Open(const wchar_t* path = L"/Clip/C1.MXF", uint32_t mode = 0, int* result = nullptr)
    {
        // The handle starts as a non-zero junk value. A test that expects 0 after a refused open
        // therefore proves that OnOpen wrote the 0 itself.
        void* handle = reinterpret_cast<void*>(0xDEAD);
        const int r = agent.OnOpen(path, mode, &handle);
        if (result)
            *result = r;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    }
    // Widening through uintptr_t keeps the upper half zero on a 64-bit system: 0xFFFFFFFF arrives
    // as that number, not as a pointer with all bits set.
    static void* H(uint32_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

    CVFAMHandler agent{kFake};
};

TEST_F(Handler, TheKernelGetsSmallNumbersOfTheAgentsOwnTable)
{
    int r = -1;
    EXPECT_EQ(Open(L"/Clip/C1.MXF", 0, &r), 1u);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Open(), 2u);
    EXPECT_EQ(Open(), 3u);
    EXPECT_EQ(g.calls.front(), "CreateFile 2147483648 0 3"); // read access, no sharing, open existing
    EXPECT_EQ(agent.OpenFileCount(), 3u);

    // Each number reaches its own engine handle.
    uint8_t buffer[8];
    uint32_t count = 0;
    EXPECT_EQ(agent.OnRead(H(2), 0, sizeof buffer, buffer, &count), 0);
    // The second open got engine handle 101, because the engine counts 100, 101, 102 while the
    // agent counts 1, 2, 3.
    EXPECT_EQ(g.calls.back(), "ReadFile 101");

    // A closed number is not handed out again at once; a new open takes the next one.
    EXPECT_EQ(agent.OnClose(H(2)), 0);
    EXPECT_EQ(g.calls.back(), "CloseHandle 101");
    EXPECT_EQ(Open(), 4u);
    // Three files are open again: 1 and 3 from before and the new 4.
    EXPECT_EQ(agent.OpenFileCount(), 3u);
}

TEST_F(Handler, AHandleTheAgentDidNotIssueIsNoHandle)
{
    Open();
    // Number 1 is the one issued. The others are zero, the next number not yet handed out, all
    // bits set, and a large value.
    const uint32_t foreign[] = {0, 2, 0xFFFFFFFFu, 0x7FFFF000u};
    for (uint32_t h : foreign) {
        SCOPED_TRACE(h);
        uint8_t buffer[16];
        uint32_t count = sizeof buffer; // as the request decoder leaves it
        EXPECT_EQ(agent.OnRead(H(h), 0, sizeof buffer, buffer, &count), EIO);
        EXPECT_EQ(count, 0u);
        // Closing an unknown number answers 0, whereas reading from it answers EIO.
        EXPECT_EQ(agent.OnClose(H(h)), 0);
    }
    // A handle closed once is no handle the second time.
    EXPECT_EQ(agent.OnClose(H(1)), 0);
    // The log length before the second close is the reference: an unchanged length shows that the
    // agent answered from its own table.
    const size_t calls = g.calls.size();
    EXPECT_EQ(agent.OnClose(H(1)), 0);
    EXPECT_EQ(g.calls.size(), calls); // the engine is not asked again
    uint32_t count = 4;
    uint8_t b[4];
    EXPECT_EQ(agent.OnRead(H(1), 0, 4, b, &count), EIO);
    EXPECT_EQ(count, 0u);
}

TEST_F(Handler, OpensWithWriteAccessAreRefusedWithoutTheEngine)
{
    // The access mode is in the two lowest bits. 0x0202 leaves 2 there, so it counts as write
    // access in spite of its higher bit, while 0x0400 below leaves 0 and passes.
    for (uint32_t mode : {1u, 2u, 3u, 0x0202u}) {
        SCOPED_TRACE(mode);
        int r = 0;
        EXPECT_EQ(Open(L"/Clip/C1.MXF", mode, &r), 0u);
        EXPECT_EQ(r, ENOTSUP);
    }
    // No engine call was logged for the four refusals. They used up no number either, since the
    // next open gets 1.
    EXPECT_TRUE(g.calls.empty());
    // Higher flag bits with read-only access are an ordinary open.
    EXPECT_EQ(Open(L"/Clip/C1.MXF", 0x0400), 1u);
}

// A failed engine call: the errno of the map, and never success when the engine left no error.
struct FailureRow {
    const char* name;
    DODI_ERROR error;
    int err; // errno the failing call leaves behind
    int expected;
};

TEST_F(Handler, AFailedOpenIsNeverAnsweredAsSuccess)
{
    const FailureRow rows[] = {
        {"open-clip limit", -8, 0, ENOTSUP}, {"not found", 1000, 0, EIO},   {"invalid handle", -4, 0, EBADF},
        {"unlisted code", -9, 0, EIO},       {"no error", 0, 0, EIO},       {"no error, errno", 0, ENOENT, ENOENT},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A full reset for each row, because Failing() keeps an old lastError when failError is 0.
        // Without it the "no error" row would still see -9 from the row before and would not test
        // the case it names.
        g = Fake{};
        g.failOpen = true;
        g.failError = row.error;
        g.failErrno = row.err;
        int r = 0;
        EXPECT_EQ(Open(L"/Clip/C1.MXF", 0, &r), 0u);
        EXPECT_EQ(r, row.expected);
        EXPECT_EQ(agent.OpenFileCount(), 0u);
    }
}

TEST_F(Handler, AFailedReadAnswersNoBytesAndAnErrno)
{
    // One handle serves all rows, which also shows that a failed read does not close the file. The
    // codes are mapped per operation: -8 is ENOTSUP for an open but EIO for a read.
    const uint32_t h = Open();
    const FailureRow rows[] = {
        {"invalid handle", -4, 0, EBADF}, {"invalid operation", -3005, 0, EPERM}, {"unsupported", -6, 0, EIO},
        {"limit code", -8, 0, EIO},        {"no error", 0, 0, EIO},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        g.failRead = true;
        g.failError = row.error;
        g.lastError = 0;
        uint8_t buffer[64];
        // The count begins at 64, so the expected 0 has to be written by OnRead; the engine leaves
        // the count alone.
        uint32_t count = sizeof buffer;
        EXPECT_EQ(agent.OnRead(H(h), 0, sizeof buffer, buffer, &count), row.expected);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(Handler, AFailedCloseStillForgetsTheFile)
{
    const FailureRow rows[] = {
        {"invalid handle", -4, 0, EBADF}, {"other", -3, 0, EIO}, {"no error", 0, 0, EIO}};
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t h = Open();
        g.failClose = true;
        g.failError = row.error;
        g.lastError = 0;
        EXPECT_EQ(agent.OnClose(H(h)), row.expected);
        EXPECT_EQ(agent.OpenFileCount(), 0u);
        // failClose is still set here. A 0 can come back just because the agent no longer knows
        // the number and does not call the engine, which would fail again.
        EXPECT_EQ(agent.OnClose(H(h)), 0); // gone
        g.failClose = false;
    }
}

TEST_F(Handler, FileSizeAndUnmountFailuresAreMapped)
{
    uint64_t size = 0;
    EXPECT_EQ(agent.OnGetFileSize(L"/Clip/C1.MXF", &size), 0);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(agent.OnGetFileSize(nullptr, &size), EINVAL);
    EXPECT_EQ(agent.OnGetFileSize(L"/x", nullptr), EINVAL);

    g.failSize = true;
    g.failError = -4;
    EXPECT_EQ(agent.OnGetFileSize(L"/Clip/C1.MXF", &size), EBADF);
    g.failError = 0;
    // The -4 of the previous failure has to be cleared by hand, since a failError of 0 leaves
    // lastError in place and the answer would be EBADF again.
    g.lastError = 0;
    EXPECT_EQ(agent.OnGetFileSize(L"/Clip/C1.MXF", &size), EIO);

    g.failCloseVolume = true;
    g.failError = -4;
    EXPECT_EQ(agent.OnUnmount(), EBADF);
    g.failError = 0;
    g.lastError = 0;
    EXPECT_EQ(agent.OnUnmount(), EIO);
    g.failCloseVolume = false;
    EXPECT_EQ(agent.OnUnmount(), 0);
}

TEST_F(Handler, MountInformationForEngineErrors)
{
    struct Row {
        DODI_ERROR error;
        uint32_t flags;
        uint32_t status;
        uint32_t reasons;
    };
    // A row varies either the error or the flags, with the other at 0. Errors change the status
    // and leave the reasons at 0; the flags 0x10 and 0x40000 give reason 0x200 and status 0, and
    // 0x20 gives neither.
    const Row rows[] = {
        {0, 0, 0, 0},
        {-1000, 0, 0xC0040000u, 0},  {-1002, 0, 0xC0040000u, 0}, {-1003, 0, 0xC0030000u, 0},
        {-1006, 0, 0xC0040000u, 0},  {-1012, 0, 0xC0040000u, 0}, {-1013, 0, 0xC0030000u, 0},
        {-1100, 0, 0xC0040000u, 0},  {-1212, 0, 0xC0040000u, 0}, {-1306, 0, 0xC0040000u, 0},
        {-1312, 0, 0xC0040000u, 0},  {-1400, 0, 0xC0030000u, 0}, {-3007, 0, 0xC0020000u, 0},
        {-1, 0, 0xC0030000u, 0},     {0, 0x10, 0, 0x200},        {0, 0x40000, 0, 0x200},
        {0, 0x20, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // The first word starts with all bits set, so a row that expects 0 there passes only if
        // the function writes it.
        QXMEM_FILTER_MOUNT_INFORMATION info{0xFFFFFFFFu, 0};
        EXPECT_TRUE(CVFAMHandler::GetMountInformation(row.error, row.flags, &info));
        EXPECT_EQ(info.MountStatus, row.status);
        EXPECT_EQ(info.WriteProtectReasonFlags, row.reasons);
    }
}

// Everything the agent's logger copy wrote so far below the test root.
std::string LogText()
{
    std::string text;
    const std::filesystem::path folder = EnsureTestRoot() + "/Library/Logs/QXMEM4MAC";
    std::error_code ec;
    // With the error_code overload a folder that cannot be opened yields an empty loop and so an
    // empty text, not an exception. The directory order is unspecified, so callers can search for
    // lines but not rely on the order of files.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    return text;
}

TEST_F(Handler, EngineErrorLinesCutTheMessageAndNeedAnError)
{
    g.lastError = -5;
    // The message has 300 characters and the log keeps 256: all 250 of the first letter and 6 of
    // the second. The change of letter makes the place of the cut visible.
    g.message = std::wstring(250, L'a') + std::wstring(50, L'b');
    // The log text accumulates, so each call in this test uses its own API name; otherwise a line
    // from an earlier call could satisfy a later search.
    VFAMAPI_Error("QXMEMAPI_FirstApi", kFake);
    VFAMAPI_Warn("QXMEMAPI_SecondApi", kFake);
    const std::string cut = std::string(250, 'a') + std::string(6, 'b');
    const std::string text = LogText();
    EXPECT_NE(text.find("[E] "), std::string::npos);
    EXPECT_NE(text.find("{UseAgent}"), std::string::npos);
    EXPECT_NE(text.find(cut + " err=-5 (QXMEMAPI_FirstApi)"), std::string::npos) << text;
    EXPECT_NE(text.find("QXMEMAPI_FirstApi err=-5 msg=" + cut + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("QXMEMAPI_SecondApi err=-5 msg=" + cut + "\n"), std::string::npos) << text;
    // A seventh "b" after the cut would mean that 257 characters were kept.
    EXPECT_EQ(text.find(cut + "b"), std::string::npos);

    // With no engine error the call writes nothing, so its API name must not occur anywhere in the
    // log.
    g.lastError = 0;
    VFAMAPI_Error("QXMEMAPI_ThirdApi", kFake);
    EXPECT_EQ(LogText().find("QXMEMAPI_ThirdApi"), std::string::npos);
}

} // namespace
