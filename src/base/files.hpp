#pragma once
// Whole-file reads and atomic replacement. Failures are FileError with the path and the
// system's message.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::files {

namespace fs = std::filesystem;

// The whole file as bytes.
std::string read(const fs::path& path);

// Replaces the file with the content: a temporary file in the same folder is written, flushed
// to disk and renamed over the old one, and the folder is flushed too. On any failure the
// temporary file is removed, the old file stays whole, and FileError reaches the caller.
// The file keeps its permission bits (a new one gets 0666 minus the umask), and a symbolic link
// is replaced at its target. The parent folder must exist.
void write_atomic(const fs::path& path, std::string_view content);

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
