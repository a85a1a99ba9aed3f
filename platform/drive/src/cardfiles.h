// The card's file tree as the simulated drive's file commands see it: DIR/files of a card image.
//
// Every path a command names is resolved one component at a time from the files folder with
// openat(O_NOFOLLOW): ".." in a command path is refused, a symbolic link is followed only when
// its target is relative and stays inside the files folder, so no command reaches anything
// outside it, even when the tree changes underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::drive {

class CardFiles {
public:
    enum class Error { None, NotFound, Escape, IsDirectory, NotDirectory, Invalid };

    struct Entry {
        std::string name;
        bool directory = false;
        uint64_t size = 0;
        uint32_t mode = 0;        // permission bits of st_mode
        int64_t mtime = 0;        // seconds since 1970, UTC
    };

    explicit CardFiles(std::string filesDir) : m_root(std::move(filesDir)) {}

    // Opens a regular file for reading; `fd` is the open descriptor.
    Error openFile(const std::string& cardPath, int& fd) const;
    // Lists a directory, sorted by name. Entries other than files and folders, links that lead
    // nowhere or outside, and names that do not fit a listing entry (64 bytes) are left out.
    Error listDirectory(const std::string& cardPath, std::vector<Entry>& entries) const;

    // Files and folders below the root, and the bytes of the files (links not followed).
    void usage(uint32_t& entries, uint64_t& bytes) const;
    // Removes everything below the root (links are removed, never followed).
    bool eraseAll() const;
    // Writes `content` as a file of the root unless a non-empty file of that name is there.
    bool writeRootFileIfEmpty(const std::string& name, const std::string& content) const;
    // Writes `content` as a file of the root, replacing the file of that name (never a folder or
    // a link's target).
    bool writeRootFile(const std::string& name, const std::string& content) const;
    // Card paths of the files below `folder` (sub-folders a few levels deep) whose extension is
    // one of `extensions` (lower case, compared in any case), sorted.
    std::vector<std::string> filesWithExtensions(const std::string& folder,
                                                 const std::vector<std::string>& extensions) const;

    const std::string& root() const { return m_root; }

private:
    // Resolves to an open descriptor (O_PATH-free: directories O_DIRECTORY, files O_RDONLY).
    Error resolve(const std::string& cardPath, int& fd, bool& isDirectory) const;
    bool writeRoot(const std::string& name, const std::string& content, bool keepNonEmpty) const;

    std::string m_root;
};

} // namespace qx::drive
