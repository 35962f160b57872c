#include "base/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "base/error.hpp"
#include "base/threads.hpp"

namespace zabrel::files {

namespace {

std::mutex hook_mutex;
std::function<void(std::string_view)> write_hook;

void step(std::string_view name) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = write_hook;
    }
    if (hook) hook(name);
}

[[noreturn]] void fail(const fs::path& path, std::string_view what, int error) {
    throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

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
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec)) return target;
        fs::path link = fs::read_symlink(target, ec);
        if (ec) return target;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

std::string temporary_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.%08llx.tmp", static_cast<int>(::getpid()), counter++,
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    return "." + target.filename().string() + suffix;
}

}  // namespace

namespace testing {
void set_write_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hook_mutex);
    write_hook = std::move(hook);
}
}  // namespace testing

std::string read(const fs::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) fail(path, "cannot read", errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) fail(path, "cannot read", errno);
    if (S_ISDIR(st.st_mode)) fail(path, "cannot read", EISDIR);
    std::string data;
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

void write_atomic(const fs::path& path, std::string_view content) {
    const fs::path target = write_target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const fs::path temporary = folder / temporary_name(target);

    // The old file's permission bits carry over; a new file gets what open() gives under the umask.
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;

    Fd out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (out.fd < 0) fail(target, "cannot write", errno);
    auto cleanup = [&] {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(temporary.c_str());
    };
    try {
        if (existed && ::fchmod(out.fd, mode) != 0) fail(target, "cannot write", errno);
        step("write");
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(out.fd, content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(target, "cannot write", errno);
            }
            done += static_cast<std::size_t>(n);
        }
        step("fsync");
        if (::fsync(out.fd) != 0) fail(target, "cannot write", errno);
        if (::close(out.fd) != 0) {
            out.fd = -1;
            fail(target, "cannot write", errno);
        }
        out.fd = -1;
        step("rename");
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail(target, "cannot replace", errno);
    } catch (...) {
        if (out.fd >= 0) {
            cleanup();
        } else {
            ::unlink(temporary.c_str());
        }
        throw;
    }
    // The rename is durable only once the folder itself is on disk.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void write_new_files(const std::vector<NewFile>& files, unsigned threads) {
    struct Pending {
        fs::path temporary;
        Fd out;
        bool named = false;
    };
    std::vector<Pending> pending(files.size());
    auto remove_unnamed = [&] {
        for (auto& p : pending) {
            if (p.out.fd >= 0) ::close(p.out.fd);
            p.out.fd = -1;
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
                p.temporary.clear();
                fail(target, "cannot write", errno);
            }
            step("write");
            const std::string& content = files[k].content;
            for (std::size_t done = 0; done < content.size();) {
                const ssize_t n = ::write(p.out.fd, content.data() + done, content.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail(target, "cannot write", errno);
                }
                done += static_cast<std::size_t>(n);
            }
        }
        // The disk waits overlap when the flushes come from several threads at once.
        threads::for_each_index(files.size(), threads, [&](std::size_t k) {
            step("fsync");
            if (::fsync(pending[k].out.fd) != 0) fail(files[k].path, "cannot write", errno);
        });
        std::vector<fs::path> folders;
        for (std::size_t k = 0; k < files.size(); ++k) {
            Pending& p = pending[k];
            const int closed = ::close(p.out.fd);
            p.out.fd = -1;
            if (closed != 0) fail(files[k].path, "cannot write", errno);
            step("rename");
            // A hard link takes the name only when it is free; the temporary name then goes. A
            // file system without hard links gets a rename after a look at the name.
            if (::link(p.temporary.c_str(), files[k].path.c_str()) == 0) {
                p.named = true;
                ::unlink(p.temporary.c_str());
            } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
                struct stat taken {};
                if (::lstat(files[k].path.c_str(), &taken) == 0) fail(files[k].path, "cannot create", EEXIST);
                if (::rename(p.temporary.c_str(), files[k].path.c_str()) != 0) fail(files[k].path, "cannot create", errno);
                p.named = true;
            } else {
                fail(files[k].path, "cannot create", errno);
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
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path expand_home(std::string_view path) {
    if (path == "~") return home();
    if (path.starts_with("~/")) return home() / fs::path(std::string(path.substr(2)));
    return fs::path(std::string(path));
}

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

bool within(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b) return false;
    return true;
}

fs::path resolved(const fs::path& path) {
    if (auto out = canonical_path(path)) return *out;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

std::optional<fs::path> inside(const fs::path& base, std::string_view rel) {
    if (rel.find('\0') != std::string_view::npos) return std::nullopt;
    const auto path = canonical_path(base / fs::path(std::string(rel)));
    const auto root = canonical_path(base);
    if (!path || !root || !within(*path, *root)) return std::nullopt;
    return path;
}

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
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw FileError("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
}

void make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError("cannot create " + folder.string() + ": " + ec.message());
}

}  // namespace zabrel::files
