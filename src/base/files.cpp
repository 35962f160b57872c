/*
 * Reads, writes and lists files on Linux and settles where a path really leads. The content
 * writers fill a temporary file beside the target, flush it, and only then give it the final name,
 * so a reader does not meet a half-written file; step() announces these stages to a test hook.
 * Folder works relative to an open descriptor and does not follow links in the names it is given,
 * while the free functions take whole paths. Path checks rest on canonical_path, which inside()
 * joins with within(); PathResolver makes a similar walk but remembers what it has looked up.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <utility>

#include "base/error.hpp"
#include "base/threads.hpp"

namespace zabrel::files {

namespace {

// Guards write_hook, which step() may read from several threads while write_new_files flushes.
std::mutex hook_mutex;
std::function<void(std::string_view)> write_hook;

// The hook is copied under the lock and called after it is released, so a hook may itself call
// set_write_hook without a deadlock. An exception from the hook travels up like a real write
// failure, through the same cleanup.
void step(std::string_view name) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = write_hook;
    }
    if (hook) hook(name);
}

// The error number comes in as an argument because building the text may change errno before
// strerror is reached.
[[noreturn]] void fail(const fs::path& path, std::string_view what, int error) {
    throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// The folder a write into path needs (path itself when it is one being made).
std::string folder_of(const fs::path& path) {
    // A bare name such as "a.md" has an empty parent, which stands for the current folder.
    const fs::path parent = path.parent_path();
    return (parent.empty() ? fs::path(".") : parent).string();
}

// Closes its descriptor at the end of the scope; -1 means it holds none. A copy would close the
// same number twice, so code that closes by hand must set fd to -1 as well.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Where a write really goes: a symbolic link is followed to its target (also a dangling one,
// so that the link survives and the target is created).
fs::path write_target(const fs::path& path) {
    fs::path target = path;
    // The limit ends a loop of links; after 40 hops the last path reached is returned as it is.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec)) return target;
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return target;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

// Builds a name such as ".page.md.123.0.0a1b2c3d.tmp" for page.md: process, counter, then eight
// random hex digits. The counter separates the threads of one process, and the random part
// separates a later process that gets the same pid. temporary_owner takes this form apart again,
// so the two must change together.
std::string temporary_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08llx.tmp", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    return "." + target.filename().string() + suffix;
}

// The entries of an open folder with their types (a link as a link), in name order.
std::vector<std::pair<std::string, unsigned char>> entries_of(int fd) {
    std::vector<std::pair<std::string, unsigned char>> out;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // fd stays open. Both share one read position, which is why the stream is rewound before
    // reading; otherwise a second listing would start at the end.
    const int copy = ::dup(fd);
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in the entry type, and then it is asked for separately,
        // without following a link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        out.emplace_back(name, type);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Opens (and with create makes) a real folder inside an open one; -1 when it is a link or none.
int open_child(int fd, const std::string& name, bool create, const fs::path& path) {
    // The name must be one plain component. A slash or ".." would lead out of the open folder, and
    // at a NUL the system call would silently use a shorter name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return -1;
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == ENOENT && create) {
        // EEXIST is no failure: someone else may have made the folder since the first try. The
        // second open has the last word, and still refuses a link or a file put there in the
        // meantime.
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) fail_write(path, "cannot create", errno);
        child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return child;
}

// Whether a file name has the form of write_atomic's temporary files: ".{name}.{pid}.{n}.{8 hex}.tmp",
// and the process that made it.
std::optional<long> temporary_owner(std::string_view name) {
    // Works from the right, since the file name in front may hold dots of its own.
    // ".page.md.123.0.0a1b2c3d.tmp" loses ".tmp", then the hex part, then the counter, and leaves
    // ".page.md.123", whose last piece is the pid.
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
    std::string_view rest = name.substr(0, name.size() - 4);
    const auto hex_at = rest.rfind('.');
    // Nine is the dot and the eight hex digits that temporary_name pads to.
    if (hex_at == std::string_view::npos || rest.size() - hex_at != 9) return std::nullopt;
    for (char c : rest.substr(hex_at + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    rest = rest.substr(0, hex_at);
    const auto counter_at = rest.rfind('.');
    if (counter_at == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, counter_at);
    const auto pid_at = rest.rfind('.');
    if (pid_at == std::string_view::npos || pid_at == 0) return std::nullopt;
    long pid = 0;
    const auto digits = rest.substr(pid_at + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Zero and negative numbers are refused because kill() takes them for process groups, not for
    // one process.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Returns how many files went. A depth of 0 covers this folder alone, 1 its direct subfolders too.
// Links are neither entered nor removed, and an entry that cannot be opened or examined is passed
// over.
std::size_t remove_stale_in(int fd, int depth) {
    std::size_t removed = 0;
    const std::time_t now = std::time(nullptr);
    for (const auto& [name, type] : entries_of(fd)) {
        if (type == DT_DIR && depth > 0) {
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            removed += remove_stale_in(child, depth - 1);
            ::close(child);
            continue;
        }
        if (type != DT_REG) continue;
        const auto owner = temporary_owner(name);
        if (!owner) continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A process that still runs may be writing it now; after an hour it is no write of anyone's.
        const bool running = ::kill(static_cast<pid_t>(*owner), 0) == 0 || errno == EPERM;
        // A pid may have been given to another program since, so a running owner protects the file
        // for an hour after its last change and no longer. With no such process the file goes at
        // once.
        if (running && now - st.st_mtime < 3600) continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace

// The whole content into an open file, flushed to the disk.
static void write_durably(int fd, std::string_view content, const fs::path& target) {
    step("write");
    std::size_t done = 0;
    // One write() may take just a part of the content, so the loop goes on from what was accepted;
    // an interrupted call is repeated.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_write(target, "cannot write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename: otherwise a power cut could leave the new name on a file whose
    // content never reached the disk.
    step("fsync");
    if (::fsync(fd) != 0) fail_write(target, "cannot write", errno);
}

// Sorts a failed write by its cause. A full disk or quota, missing rights and a read-only disk
// become WriteRefused with advice for the writer; other errors become a plain FileError through
// fail(). WriteRefused derives from FileError, so a handler for FileError catches both and must
// stand after one for WriteRefused.
[[noreturn]] void fail_write(const fs::path& path, std::string_view what, int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            throw WriteRefused("На диске не осталось места, и " + path.string() +
                               " не записан. Освободите место на диске и повторите.");
        case EACCES:
        case EPERM:
            throw WriteRefused("Нет прав на запись в папку " + folder_of(path) +
                               ". Разрешите запись в неё или откройте проект из другой папки.");
        case EROFS:
            throw WriteRefused("Диск доступен только для чтения, и " + path.string() +
                               " не записан. Перенесите проект на диск, на который можно записывать.");
        default: fail(path, what, error);
    }
}

// A folder that cannot be opened counts as nothing to remove, so this may be called on a missing
// one.
std::size_t remove_stale_temporaries(const fs::path& folder, int depth) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::size_t removed = remove_stale_in(fd, depth);
    ::close(fd);
    return removed;
}

// ---- Folder ----

std::optional<Folder> Folder::open(const fs::path& base, const std::vector<std::string>& components, bool create) {
    // The base may itself be a link, since it is opened without O_NOFOLLOW; the components below
    // it may not.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Folder folder(fd, base);
    for (const auto& name : components) {
        auto next = folder.child(name, create);
        // Gives up at the first component that is missing, a link or no folder. Folders made on
        // the way there stay.
        if (!next) return std::nullopt;
        // The move closes the parent's descriptor, so the walk holds no more than two at a time.
        folder = std::move(*next);
    }
    return folder;
}

std::optional<Folder> Folder::child(std::string_view name, bool create) const {
    const fs::path path = m_path / std::string(name);
    const int fd = open_child(m_fd, std::string(name), create, path);
    if (fd < 0) return std::nullopt;
    return Folder(fd, path);
}

// The source is left with -1, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

std::vector<std::string> Folder::files() const {
    std::vector<std::string> out;
    // A link is not listed here even when it points to a file, and folders() leaves out links to
    // folders likewise.
    for (auto& [name, type] : entries_of(m_fd))
        if (type == DT_REG) out.push_back(std::move(name));
    return out;
}

std::vector<std::string> Folder::folders() const {
    std::vector<std::string> out;
    for (auto& [name, type] : entries_of(m_fd))
        if (type == DT_DIR) out.push_back(std::move(name));
    return out;
}

// Looks at the name itself, so a link to nothing counts as present.
bool Folder::has(std::string_view name) const {
    struct stat st {};
    return ::fstatat(m_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Answers nullopt for a missing name, a link, something that is no regular file or a read error,
// where the free read() throws. An empty file gives an empty string.
std::optional<std::string> Folder::read(std::string_view name) const {
    const std::string file(name);
    // O_NONBLOCK keeps the open from waiting on a FIFO. The type is then checked on the opened
    // descriptor, so it is the same file that is read even if the name changes hands.
    Fd in{::openat(m_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::optional<long long> Folder::modified(std::string_view name) const {
    struct stat st {};
    if (::fstatat(m_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<long long>(st.st_mtime);
}

// Writes a temporary file in this folder and renames it over the name. Unlike write_atomic it
// replaces a link instead of writing through it, and gives the new file fresh permissions under
// the umask rather than the old ones.
void Folder::write(std::string_view name, std::string_view content) const {
    const fs::path target = m_path / std::string(name);
    const std::string temporary = temporary_name(target);
    Fd out{::openat(m_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0) fail_write(target, "cannot write", errno);
    try {
        write_durably(out.fd, content, target);
        // The descriptor is taken out of the holder first, so a failed close is not followed by a
        // second one in the destructor.
        const int fd = std::exchange(out.fd, -1);
        if (::close(fd) != 0) fail_write(target, "cannot write", errno);
        step("rename");
        if (::renameat(m_fd, temporary.c_str(), m_fd, std::string(name).c_str()) != 0)
            fail_write(target, "cannot replace", errno);
    } catch (...) {
        ::unlinkat(m_fd, temporary.c_str(), 0);
        throw;
    }
    ::fsync(m_fd);
}

// A name that is already gone counts as removed.
void Folder::remove(std::string_view name) const {
    if (::unlinkat(m_fd, std::string(name).c_str(), 0) != 0 && errno != ENOENT)
        fail_write(m_path / std::string(name), "cannot remove", errno);
}

// Never replaces an existing target: RENAME_NOREPLACE leaves that check to the kernel, in one step
// with the rename. A taken name and any other failure both answer false, without an exception.
bool Folder::move(std::string_view name, const Folder& to, std::string_view new_name) const {
    return ::renameat2(m_fd, std::string(name).c_str(), to.m_fd, std::string(new_name).c_str(), RENAME_NOREPLACE) == 0;
}

namespace testing {
void set_write_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hook_mutex);
    write_hook = std::move(hook);
}
}  // namespace testing

std::string read(const fs::path& path) {
    // Without O_NONBLOCK opening a FIFO waits for a writer, which may never come.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) fail(path, "cannot read", errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) fail(path, "cannot read", errno);
    // Opening a folder for reading succeeds, so the folder is reported here with the system's own
    // wording.
    if (S_ISDIR(st.st_mode)) fail(path, "cannot read", EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileError("cannot read " + path.string() + ": not a regular file");
    std::string data;
    // The size is a hint for the allocation; the loop reads to the end, since a file may grow or,
    // as under /proc, report a size of 0.
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "cannot read", errno);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Replaces the content of path in one step, through a link if it is one. before_replace runs once
// the new content is on disk and closed but before the rename; if it throws, the temporary file is
// removed and the old file stays as it was.
void write_atomic(const fs::path& path, std::string_view content, const std::function<void()>& before_replace) {
    const fs::path target = write_target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The temporary file lies in the target's own folder because rename() cannot cross from one
    // file system to another.
    const fs::path temporary = folder / temporary_name(target);

    // The old file's permission bits carry over; a new file gets what open() gives under the umask.
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;

    Fd out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (out.fd < 0) fail_write(target, "cannot write", errno);
    auto cleanup = [&] {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(temporary.c_str());
    };
    try {
        // The umask cuts the mode given to open(): an old 0664 under umask 022 would come back as
        // 0644. fchmod is not subject to it and restores the full bits.
        if (existed && ::fchmod(out.fd, mode) != 0) fail_write(target, "cannot write", errno);
        write_durably(out.fd, content, target);
        if (::close(out.fd) != 0) {
            // After close() the number is free for reuse even when the call failed, so it must not
            // be closed again by the handler or the destructor.
            out.fd = -1;
            fail_write(target, "cannot write", errno);
        }
        out.fd = -1;
        if (before_replace) before_replace();
        step("rename");
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail_write(target, "cannot replace", errno);
    } catch (...) {
        // A failure may come before or after the file was closed; the temporary name has to go in
        // both cases.
        if (out.fd >= 0) {
            cleanup();
        } else {
            ::unlink(temporary.c_str());
        }
        throw;
    }
    // The rename is durable only once the folder itself is on disk.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Failures to open or flush the folder are passed over: the new content already stands under
    // its name.
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Follows links, so a link to a regular file counts; a missing path answers false.
bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates a batch of files in three passes: write them all, flush them in parallel, then give the
// names in order. A name already taken fails the batch with FileError. The batch is not undone as
// a whole: files named before the failure stay, and the temporaries of the rest are removed.
void write_new_files(const std::vector<NewFile>& files, unsigned threads) {
    struct Pending {
        fs::path temporary;
        Fd out;
        bool named = false;
    };
    // Sized once in advance, since growth would copy the entries and the destroyed originals would
    // close descriptors still in use.
    std::vector<Pending> pending(files.size());
    auto remove_unnamed = [&] {
        for (auto& p : pending) {
            if (p.out.fd >= 0) ::close(p.out.fd);
            p.out.fd = -1;
            // Entries not yet reached have an empty temporary path, and named ones already stand
            // under their final name; neither is touched.
            if (!p.named && !p.temporary.empty()) ::unlink(p.temporary.c_str());
        }
    };
    try {
        for (std::size_t k = 0; k < files.size(); ++k) {
            const fs::path& target = files[k].path;
            const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
            Pending& p = pending[k];
            p.temporary = folder / temporary_name(target);
            p.out.fd = ::open(p.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (p.out.fd < 0) {
                // This temporary file was not created here, so its name is cleared to keep the
                // cleanup from deleting a file of someone else's.
                p.temporary.clear();
                fail_write(target, "cannot write", errno);
            }
            step("write");
            const std::string& content = files[k].content;
            for (std::size_t done = 0; done < content.size();) {
                const ssize_t n = ::write(p.out.fd, content.data() + done, content.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail_write(target, "cannot write", errno);
                }
                done += static_cast<std::size_t>(n);
            }
        }
        // The disk waits overlap when the flushes come from several threads at once.
        threads::for_each_index(files.size(), threads, [&](std::size_t k) {
            step("fsync");
            if (::fsync(pending[k].out.fd) != 0) fail_write(files[k].path, "cannot write", errno);
        });
        // Gathers each folder once, so a hundred files in one folder cost a single folder flush at
        // the end.
        std::vector<fs::path> folders;
        for (std::size_t k = 0; k < files.size(); ++k) {
            Pending& p = pending[k];
            const int closed = ::close(p.out.fd);
            p.out.fd = -1;
            if (closed != 0) fail_write(files[k].path, "cannot write", errno);
            step("rename");
            // A hard link takes the name only when it is free; the temporary name then goes. A
            // file system without hard links gets a rename after a look at the name.
            if (::link(p.temporary.c_str(), files[k].path.c_str()) == 0) {
                // Set before anything else can fail, so that the cleanup treats this file as
                // finished.
                p.named = true;
                ::unlink(p.temporary.c_str());
            } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
                struct stat taken {};
                if (::lstat(files[k].path.c_str(), &taken) == 0) fail(files[k].path, "cannot create", EEXIST);
                if (::rename(p.temporary.c_str(), files[k].path.c_str()) != 0) fail_write(files[k].path, "cannot create", errno);
                p.named = true;
            } else {
                fail_write(files[k].path, "cannot create", errno);
            }
            const fs::path folder = files[k].path.parent_path();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        for (const auto& folder : folders) {
            Fd dir{::open((folder.empty() ? fs::path(".") : folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
            if (dir.fd >= 0) ::fsync(dir.fd);
        }
    } catch (...) {
        remove_unnamed();
        throw;
    }
}

fs::path home() {
    // An empty HOME counts as unset; the password database comes next, and the root folder is the
    // last resort.
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Expands "~" and "~/x" for the current user. A form such as "~name/x" is taken literally.
fs::path expand_home(std::string_view path) {
    if (path == "~") return home();
    if (path.starts_with("~/")) return home() / fs::path(std::string(path.substr(2)));
    return fs::path(std::string(path));
}

// Gives an absolute path with links resolved, for a path that need not exist in full. Answers
// nullopt when the file system refuses to tell, for example on a loop of links.
std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    fs::path out = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    // weakly_canonical resolves only up to the first component that does not exist and joins
    // the rest by text: "missing/../link/x" comes back as "link/x" with the link unresolved. A
    // second pass over that normal form resolves every link that is really there. Without a
    // ".." nothing can hide behind a missing component, and a path that exists as given was
    // resolved whole.
    const bool climbs = std::any_of(absolute.begin(), absolute.end(), [](const fs::path& part) { return part == ".."; });
    if (climbs && !fs::exists(absolute, ec)) {
        out = fs::weakly_canonical(out, ec);
        if (ec) return std::nullopt;
    }
    // weakly_canonical keeps the trailing separator of "dir/"; it names the same folder.
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    return out;
}

// Examines a path once and keeps the answer, failures included; later calls do not notice that the
// disk has changed. For a link, error tells of the link itself and reached of what lies behind it.
const PathResolver::Known& PathResolver::look(const std::string& path) {
    auto [it, fresh] = m_known.try_emplace(path);
    if (!fresh) return it->second;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        it->second.error = errno;
    } else if (S_ISLNK(st.st_mode)) {
        it->second.link = true;
        struct stat to {};
        if (::stat(path.c_str(), &to) != 0) it->second.reached = errno;
        std::error_code ec;
        it->second.target = fs::read_symlink(path, ec).string();
        if (ec) it->second.error = ec.value();
    }
    return it->second;
}

// The walk of realpath: each component checked in turn from the root, a link's target taking its
// place; from a component that does not exist on (a link to nothing counts as one), the rest is
// taken by its text, until a ".." climbs back to a place that does.
std::optional<std::string> PathResolver::resolve(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::deque<std::string> todo;
    // The queue holds what is still to be walked. With /a/l/../x and l pointing to /b/c, meeting l
    // puts b and c in front of ".." and x, so that ".." climbs from c and the result is /b/x, not
    // /a/x.
    for (const auto& part : absolute.relative_path()) todo.push_back(part.string());
    // The parts so far, and their text joined with "/" (where each part ends in it).
    std::vector<std::string> parts;
    // The ends let pop() cut the text without joining it anew: "/a/bc" has ends 2 and 5, and
    // dropping bc shortens it to 2.
    std::vector<std::size_t> ends;
    std::string text;
    std::size_t real = 0;  // the leading parts that exist
    int hops = 0;
    const auto push = [&](std::string part) {
        text += '/';
        text += part;
        ends.push_back(text.size());
        parts.push_back(std::move(part));
    };
    const auto pop = [&] {
        parts.pop_back();
        ends.pop_back();
        text.resize(ends.empty() ? 0 : ends.back());
    };
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) pop();
            // Keeps real at or below the number of parts. Once ".." has removed the missing parts
            // the two are equal again, and the next component is looked up on disk.
            real = std::min(real, parts.size());
            continue;
        }
        // A missing component is pushed without raising real, so the parts after it are taken by
        // text and not looked up.
        if (real < parts.size()) {
            push(std::move(part));
            continue;
        }
        const Known& known = look(text + "/" + part);
        const int missing = known.link ? known.reached : known.error;
        if (missing == ENOENT || missing == ENOTDIR) {
            push(std::move(part));
            continue;
        }
        // Any other trouble, such as a folder that may not be searched, leaves the place unknown,
        // so there is no answer. Counting the links followed ends a walk that would go round for
        // ever.
        if (known.error != 0 || known.reached != 0 || (known.link && ++hops > 40)) return std::nullopt;
        if (!known.link) {
            push(std::move(part));
            real = parts.size();
            continue;
        }
        const fs::path target(known.target);
        if (target.is_absolute()) {
            while (!parts.empty()) pop();
            // An absolute target starts again from the root; a relative one continues from the
            // link's folder, which is what the parts hold.
            real = 0;
        }
        std::vector<std::string> pieces;
        for (const auto& piece : target.relative_path()) pieces.push_back(piece.string());
        todo.insert(todo.begin(), pieces.begin(), pieces.end());
    }
    return text.empty() ? "/" : text;
}

// Compares whole components, so /a/bc is not within /a/b, while a path is within itself. Both
// sides must already be in canonical form: ".." and links are not looked at here.
bool within(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b) return false;
    return true;
}

// Like canonical_path but with an answer for every path: when resolving fails, ".." is removed by
// text and links stay as they are.
fs::path resolved(const fs::path& path) {
    if (auto out = canonical_path(path)) return *out;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

std::optional<fs::path> inside(const fs::path& base, std::string_view rel) {
    if (rel.find('\0') != std::string_view::npos) return std::nullopt;
    // Joining an absolute rel drops the base: "/etc/x" stays "/etc/x" and then fails within(). An
    // empty rel gives the base itself, which passes.
    const auto path = canonical_path(base / fs::path(std::string(rel)));
    // The base is resolved too, or a base reached through a link would not match its own files.
    const auto root = canonical_path(base);
    if (!path || !root || !within(*path, *root)) return std::nullopt;
    return path;
}

// Lists entries of all kinds by full path. A missing folder gives an empty list, and an error on
// the way ends the list with what was read so far.
std::vector<fs::path> list(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    // UTF-8 bytes compare in code-point order.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Links are copied as links, not as what they point to. Nothing is undone on failure, so a
    // part of the tree may remain at the target.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) fail_write(to, "cannot copy " + from.string() + " to", ec.value());
}

// Makes the missing parents as well; a folder that already exists is no error.
void make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail_write(folder, "cannot create", ec.value());
}

// Removes a link itself, not its target, and takes a missing file for success.
void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_write(path, "cannot remove", errno);
}

}  // namespace zabrel::files
