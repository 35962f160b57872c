#pragma once
// Whole-file reads and atomic replacement. Failures are FileError with the path and the
// system's message; a write that fails because the disk is full, the folder may not be written
// or the disk is read-only is WriteRefused, whose Russian message tells the writer what to do.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zabrel::files {

namespace fs = std::filesystem;

// The whole file as bytes. Only a regular file is read: a FIFO, a device or a folder fails at once
// (it is opened without blocking, so a FIFO without a writer cannot hold the caller).
std::string read(const fs::path& path);
// Whether the path names a regular file, a symbolic link followed.
bool is_file(const fs::path& path);

// Replaces the file with the content: a temporary file in the same folder is written, flushed
// to disk and renamed over the old one, and the folder is flushed too. On any failure the
// temporary file is removed, the old file stays whole, and FileError reaches the caller.
// The file keeps its permission bits (a new one gets 0666 minus the umask), and a symbolic link
// is replaced at its target. The parent folder must exist. before_replace, when given, runs once
// the new content is safely on disk in the temporary file and before it replaces the old file:
// what must happen only when the write will succeed (keeping the old text as a version) goes
// there, and when it throws, the old file stays as it was.
void write_atomic(const fs::path& path, std::string_view content, const std::function<void()>& before_replace = {});

// The user's home folder ($HOME, else the password database).
fs::path home();
// A leading "~" or "~/" becomes the home folder; anything else stays as it is.
fs::path expand_home(std::string_view path);
// Absolute, normalised, with symbolic links resolved as far as the path exists.
fs::path resolved(const fs::path& path);

// Absolute, normalised, with every symbolic link that exists along the path followed (also one
// behind a ".." that follows a missing folder); nothing when the system cannot resolve it. The
// one canonical form that confinement compares.
std::optional<fs::path> canonical_path(const fs::path& path);
// canonical_path for many paths at once, remembering what it learnt of each folder and link on
// the way: a walk over every link of 2000 pages asks the system about each place once. Meant for
// one request; what changes on disk meanwhile is not seen.
class PathResolver {
public:
    // canonical_path's answer, as text.
    std::optional<std::string> resolve(const fs::path& path);

private:
    struct Known {
        int error = 0;       // 0, or the errno of lstat
        bool link = false;
        int reached = 0;     // a link's: 0 when what it leads to exists, else the errno of stat
        std::string target;  // a link's target
    };
    const Known& look(const std::string& path);
    std::unordered_map<std::string, Known> m_known;
};

// Whether path is base or lies below it, compared component by component (so `dist-old` is not
// within `dist`). Both should be in the canonical form.
bool within(const fs::path& path, const fs::path& base);
// rel joined to base in the canonical form; nothing when the result is not base or below it, when
// rel holds a NUL byte, or when resolving fails. An absolute rel stands alone. Every path that a
// request or a project file names goes through this before it reaches the disk.
std::optional<fs::path> inside(const fs::path& base, std::string_view rel);

// The entries of a folder sorted by name in code-point order; empty when it is no folder.
std::vector<fs::path> list(const fs::path& folder);
// Copies a folder with everything below it; the target must not exist.
void copy_tree(const fs::path& from, const fs::path& to);
// Creates the folder and its parents; FileError on failure.
void make_folders(const fs::path& folder);
// Removes a file (a symbolic link itself, never its target); nothing when it is already gone.
void remove_file(const fs::path& path);

// The error of a failed write of path: WriteRefused for the errors the writer can mend (ENOSPC,
// EDQUOT, EACCES, EPERM, EROFS), FileError with the system's message for the rest.
[[noreturn]] void fail_write(const fs::path& path, std::string_view what, int error);

// Removes the temporary files that write_atomic left behind when a program was killed mid-write:
// names of its own form whose process is gone (or older than an hour, whatever process made
// them), in the folder and in its folders down to `depth` levels, never through a symbolic link.
// The number removed; what cannot be removed stays.
std::size_t remove_stale_temporaries(const fs::path& folder, int depth);

// A folder reached from a base through components that are real folders, never symbolic links,
// and opened once: its entries are read, written and removed by name through it, and a name that
// is a link is never followed. For places that a hand outside the program may have linked
// elsewhere (a page's history in a cloned project).
class Folder {
public:
    // base / components: nothing when a component is a symbolic link, no folder, or missing
    // (with create it is made). The base itself is opened as it is.
    static std::optional<Folder> open(const fs::path& base, const std::vector<std::string>& components, bool create);
    // A folder in this one, by the same rules.
    std::optional<Folder> child(std::string_view name, bool create) const;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    const fs::path& path() const { return m_path; }
    // The names of the regular files, or of the real folders, in name order.
    std::vector<std::string> files() const;
    std::vector<std::string> folders() const;
    // Whether anything of that name is there (a link counts as itself).
    bool has(std::string_view name) const;
    // The bytes of a regular file; nothing for anything else (a link is not followed).
    std::optional<std::string> read(std::string_view name) const;
    // The file's modification time in seconds since the epoch; nothing when it is no regular file.
    std::optional<long long> modified(std::string_view name) const;
    // Replaces the file as write_atomic does, but a link of that name is replaced, not followed.
    void write(std::string_view name, std::string_view content) const;
    // Removes a file or a link; nothing when it is gone.
    void remove(std::string_view name) const;
    // Moves an entry into another folder (or this one) under a new name; false when the new name is
    // taken or the move cannot be made in one step (another disk).
    bool move(std::string_view name, const Folder& to, std::string_view new_name) const;

private:
    Folder(int fd, fs::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    fs::path m_path;
};

// Writes files that do not exist yet, many at once: each goes to a temporary file in its
// folder, all are flushed to disk together (on up to `threads` threads; 0: one per core), then
// each takes its name in order, never replacing anything that took that name meanwhile (that is
// a failure), and each folder is flushed once. One write_atomic per file waits for the disk once
// per file; this waits about once in all. On a failure before the names are taken no file is
// left; during them, the files that have their names stay and the rest are removed. FileError
// reaches the caller.
struct NewFile {
    fs::path path;
    std::string content;
};
void write_new_files(const std::vector<NewFile>& files, unsigned threads = 0);

// Test hooks: a function called before each step of write_atomic ("write", "fsync", "rename");
// throwing from it simulates that step failing. Empty in the program.
namespace testing {
void set_write_hook(std::function<void(std::string_view step)> hook);
}

}  // namespace zabrel::files
