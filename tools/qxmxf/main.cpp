// qxmxf: drives the engine's exported volume access functions over a card image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QxMxfApi.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: qxmxf [options] ls CARD\n"
    "       qxmxf [options] size CARD PATH\n"
    "\n"
    "Creates an engine volume over the card image CARD (its files/ folder is the volume root;\n"
    "device information and label come from CARD/card.json) through the exported volume access\n"
    "functions, then:\n"
    "  ls     lists the virtual MXF file beside every raw recording (.stp, .s8r) with its size,\n"
    "         or with the engine's error when it has none\n"
    "  size   prints the size of one virtual file, e.g. /Clip/C0001.MXF\n"
    "\n"
    "options:\n"
    "  --tc-mode N     timecode mode (0: first timecode of the record, else the second; default 0)\n"
    "  --max-open N    open-clip limit (default 64)\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 success, 1 an engine failure (message on standard error), 2 bad usage.\n";

// UTF-8 to wide and back, for paths; bytes that are not UTF-8 pass as U+FFFD.
std::wstring widen(const std::string& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0)) { // bad lead byte or cut short
            out += L'\uFFFD';
            ++i;
            continue;
        }
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d >> 6) != 2)
                ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        out += ok ? static_cast<wchar_t>(cp) : L'\uFFFD';
        i += ok ? size_t(extra) + 1 : 1;
    }
    return out;
}

std::string narrow(const std::wstring& w)
{
    std::string out;
    for (wchar_t wc : w) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string lastError()
{
    wchar_t message[256];
    uint32_t needed = 0;
    DODI_ERROR code = QXMEMAPI_GetLastErrorWithMessage(message, 256, &needed);
    return "error " + std::to_string(code) + ": " + narrow(message);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The virtual files the volume shows: one ".mxf" twin per raw recording, sorted by path.
std::vector<std::string> virtualPaths(const fs::path& filesDir)
{
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(filesDir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string ext = lower(it->path().extension().string());
        if (ext != ".stp" && ext != ".s8r")
            continue;
        fs::path rel = fs::relative(it->path(), filesDir, ec);
        rel.replace_extension(".mxf");
        paths.push_back("/" + rel.generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool number(const char* text, uint32_t& out)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Volume_Param param = {};
    param.maxReadOpenClipNo = 64;
    param.maxReadUnitSize = 1u << 20;
    param.maxHQVideoCacheFrameNum = param.maxSQVideoCacheFrameNum = param.maxLiteVideoCacheFrameNum = 10;
    param.maxSstpHQBodyCacheNum = param.maxSstpSQBodyCacheNum = param.maxSstpLiteBodyCacheNum = 2;
    param.midSstpHQBodyCacheNum = param.midSstpSQBodyCacheNum = param.midSstpLiteBodyCacheNum = 2;
    param.maxRAWHQBodyCacheNum = param.maxRAWSQBodyCacheNum = param.maxRAWLiteBodyCacheNum = 2;

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--tc-mode" || a == "--max-open") {
            uint32_t v;
            if (i + 1 >= argc || !number(argv[i + 1], v)) {
                std::fprintf(stderr, "qxmxf: %s needs a number\n%s", a.c_str(), kUsage);
                return 2;
            }
            (a == "--tc-mode" ? param.tcMode : param.maxReadOpenClipNo) = v;
            ++i;
            continue;
        }
        args.push_back(a);
    }
    bool isLs = args.size() == 2 && args[0] == "ls";
    bool isSize = args.size() == 3 && args[0] == "size";
    if (!isLs && !isSize) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    fs::path filesDir = fs::path(args[1]) / "files";
    std::wstring root = widen(filesDir.string());
    if (QXMEMAPI_CreateVolume(root.c_str(), &param) != 0) {
        std::fprintf(stderr, "qxmxf: cannot create a volume over %s: %s\n", args[1].c_str(), lastError().c_str());
        return 1;
    }
    int status = 0;
    if (isLs) {
        for (const std::string& path : virtualPaths(filesDir)) {
            uint64_t size = 0;
            if (QXMEMAPI_GetFileSize(0, widen(path).c_str(), &size))
                std::printf("%12llu  %s\n", (unsigned long long)size, path.c_str());
            else
                std::printf("%12s  %s  (%s)\n", "-", path.c_str(), lastError().c_str());
        }
    } else {
        uint64_t size = 0;
        if (QXMEMAPI_GetFileSize(0, widen(args[2]).c_str(), &size)) {
            std::printf("%llu\n", (unsigned long long)size);
        } else {
            std::fprintf(stderr, "qxmxf: %s: %s\n", args[2].c_str(), lastError().c_str());
            status = 1;
        }
    }
    QXMEMAPI_CloseVolume(0);
    return status;
}
