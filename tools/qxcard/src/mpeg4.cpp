#include "mpeg4.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qxcard {

namespace {

// Offset of the first visual object sequence start code (00 00 01 B0) at or after `from`.
size_t findSequence(const std::vector<uint8_t>& b, size_t from)
{
    for (size_t i = from; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB0)
            return i;
    return std::string::npos;
}

} // namespace

Mpeg4Stream::Mpeg4Stream(const Mpeg4Request& r) : m_count(r.count)
{
    const char* env = std::getenv("QXCARD_FFMPEG");
    std::string ffmpeg = env && *env ? env : "ffmpeg";
    std::string source = "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                         ":rate=" + std::to_string(r.rateNum) + "/" + std::to_string(r.rateDen);
    std::string filter = r.variant == 1 ? "negate,format=yuv420p" : "format=yuv420p";
    std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-f", "lavfi", "-i", source, "-frames:v", std::to_string(r.count),
                                     "-vf", filter, "-c:v", "mpeg4", "-g", "1", "-bf", "0",
                                     "-qscale:v", std::to_string(r.qscale), "-fflags", "+bitexact",
                                     "-flags:v", "+bitexact", "-bsf:v", "dump_extra=freq=all",
                                     "-f", "m4v", "pipe:1"};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw EncodeError(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        m_pid = -1;
        throw EncodeError("cannot run " + ffmpeg + ": " + std::strerror(rc));
    }
    m_fd = fds[0];
}

Mpeg4Stream::~Mpeg4Stream() { stop(); }

void Mpeg4Stream::stop()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

bool Mpeg4Stream::fill()
{
    if (m_eof)
        return false;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EncodeError(std::string("reading from ffmpeg: ") + std::strerror(errno));
        if (n == 0) {
            m_eof = true;
            return false;
        }
        m_buf.insert(m_buf.end(), chunk, chunk + n);
        return true;
    }
}

std::vector<uint8_t> Mpeg4Stream::next()
{
    if (m_taken >= m_count)
        throw EncodeError("more MPEG-4 frames taken than asked for");
    size_t from = 4; // a frame runs to the next sequence start code, or to the end of the output
    for (;;) {
        size_t end = findSequence(m_buf, from);
        if (end == std::string::npos && m_eof)
            end = m_buf.size();
        if (end != std::string::npos && !m_buf.empty()) {
            if (findSequence(m_buf, 0) != 0)
                throw EncodeError("ffmpeg's output does not start with a sequence header");
            std::vector<uint8_t> frame(m_buf.begin(), m_buf.begin() + long(end));
            m_buf.erase(m_buf.begin(), m_buf.begin() + long(end));
            ++m_taken;
            return frame;
        }
        from = std::max<size_t>(4, m_buf.size() >= 3 ? m_buf.size() - 3 : 0);
        if (!fill() && m_buf.empty())
            throw EncodeError("ffmpeg gave " + std::to_string(m_taken) + " MPEG-4 frames, " +
                              std::to_string(m_count) + " asked");
    }
}

void Mpeg4Stream::finish()
{
    while (fill()) {
    }
    if (!m_buf.empty())
        throw EncodeError("ffmpeg gave more MPEG-4 frames than asked");
    close(m_fd);
    m_fd = -1;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw EncodeError("ffmpeg failed (status " + std::to_string(status) + ")");
}

} // namespace qxcard
