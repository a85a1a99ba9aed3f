#include "mpeg4.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qxcard {

std::vector<uint8_t> runCapture(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw EncodeError(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw EncodeError("cannot run " + argv[0] + ": " + std::strerror(rc));
    }
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw EncodeError(argv[0] + " failed (status " + std::to_string(status) + ")");
    return out;
}

namespace {

std::vector<std::vector<uint8_t>> splitFrames(const std::vector<uint8_t>& es)
{
    // Every frame begins with a visual object sequence start code (00 00 01 B0).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB0)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        frames.emplace_back(es.begin() + long(starts[k]), es.begin() + long(end));
    }
    return frames;
}

} // namespace

std::vector<std::vector<uint8_t>> encodeMpeg4(const Mpeg4Request& r)
{
    const char* env = std::getenv("QXCARD_FFMPEG");
    std::string ffmpeg = env && *env ? env : "ffmpeg";
    std::string source = "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                         ":rate=" + std::to_string(r.rateNum) + "/" + std::to_string(r.rateDen);
    std::string filter = r.variant == 1 ? "negate,format=yuv420p" : "format=yuv420p";
    for (int q = 2; q <= 31; q += 4) {
        std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                                         "-f", "lavfi", "-i", source, "-frames:v", std::to_string(r.count),
                                         "-vf", filter, "-c:v", "mpeg4", "-g", "1", "-bf", "0",
                                         "-qscale:v", std::to_string(q), "-fflags", "+bitexact",
                                         "-flags:v", "+bitexact", "-bsf:v", "dump_extra=freq=all",
                                         "-f", "m4v", "pipe:1"};
        std::vector<std::vector<uint8_t>> frames = splitFrames(runCapture(argv));
        if (frames.size() != r.count)
            throw EncodeError("ffmpeg gave " + std::to_string(frames.size()) + " MPEG-4 frames, " +
                              std::to_string(r.count) + " asked");
        bool fits = true;
        for (const auto& f : frames)
            fits = fits && f.size() <= r.maxBytes;
        if (fits)
            return frames;
    }
    throw EncodeError("MPEG-4 frames of " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                      " do not fit " + std::to_string(r.maxBytes) + " bytes");
}

} // namespace qxcard
