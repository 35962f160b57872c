// Listing and reading the page files of section folders. Every request that walks the pages
// (the tree, a page's incoming links, link repair, search, image use) reads every file again, so
// a folder is opened once and its files are read through the folder's own descriptor: no path is
// walked again from the root for each page, and names stay plain text until a caller needs a path.
#include "projects/page_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/files.hpp"
#include "projects/slug.hpp"

namespace zabrel::project {

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// The file type of a folder entry, asking the system only when the listing does not tell.
unsigned char entry_type(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

// An open section folder and the names of its page files, in file-name order (UTF-8 bytes
// compare in code-point order).
struct SectionFolder {
    fs::path folder;
    Dir dir;
    std::vector<std::string> names;
};

// Nothing when the id fails SLUG_OK, the folder is missing, or it is a link that leads out of
// the content folder. A page file that is a link is kept only when it stays in its folder.
std::optional<SectionFolder> open_section(const fs::path& content, std::string_view section) {
    if (!slug::slug_ok(section)) return std::nullopt;
    SectionFolder out;
    out.folder = content / std::string(section);
    struct stat st {};
    if (::lstat(out.folder.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        // A section folder may be a link, but only to a place inside the content folder.
        if (!files::inside(content, section) || ::stat(out.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
    } else if (!S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    out.dir.reset(::opendir(out.folder.c_str()));
    if (!out.dir) return std::nullopt;
    while (const dirent* entry = ::readdir(out.dir.get())) {
        const std::string_view name(entry->d_name);
        if (!is_page_name(name)) continue;
        const unsigned char type = entry_type(out.dir.get(), *entry);
        if (type == DT_LNK) {
            struct stat target {};
            if (!files::inside(out.folder, name) || ::fstatat(::dirfd(out.dir.get()), entry->d_name, &target, 0) != 0 ||
                !S_ISREG(target.st_mode))
                continue;
        } else if (type != DT_REG) {
            continue;
        }
        out.names.emplace_back(name);
    }
    std::sort(out.names.begin(), out.names.end());
    return out;
}

PageStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The stamp of a file of the folder, a link followed; nothing when it is no regular file now.
std::optional<PageStamp> stamp_in(DIR* dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stamp_of(st);
}

// The whole file, read through the folder's descriptor; nothing when it cannot be read.
std::optional<std::string> read_in(DIR* dir, const std::string& name) {
    // The entry was a regular file when listed, but it may have been swapped for a FIFO since:
    // opening without blocking and checking again keeps a reader from waiting on it for ever.
    const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];  // pages are a few kilobytes: mostly one read, and no size asked first
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The names of the folders directly in content that may be sections, in name order.
std::vector<std::string> section_names(const fs::path& content) {
    std::vector<std::string> names;
    Dir dir(::opendir(content.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (!slug::slug_ok(name)) continue;
        const unsigned char type = entry_type(dir.get(), *entry);
        if (type == DT_DIR || type == DT_LNK) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool is_page_name(std::string_view name) noexcept {
    return name.size() > 3 && name.ends_with(".md") && !name.starts_with('.');
}

std::optional<std::vector<fs::path>> section_folder_pages(const fs::path& content, std::string_view section) {
    const auto opened = open_section(content, section);
    if (!opened) return std::nullopt;
    std::vector<fs::path> out;
    for (const auto& name : opened->names) out.push_back(opened->folder / name);
    return out;
}

std::vector<fs::path> section_pages(const fs::path& content, std::string_view section) {
    return section_folder_pages(content, section).value_or(std::vector<fs::path>{});
}

std::vector<fs::path> content_pages(const fs::path& content) {
    std::vector<fs::path> out;
    for (const auto& name : section_names(content))
        for (auto& page : section_pages(content, name)) out.push_back(std::move(page));
    return out;
}

std::vector<std::string> section_folders(const fs::path& content) { return section_names(content); }

// A folder's times and file number: any entry made, removed or renamed in it changes them.
std::optional<PageStamp> folder_stamp(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

std::size_t content_page_count(const fs::path& content) {
    // The application state counts the pages of every document on every request: a folder's
    // count is kept while its entries stay as they were.
    static std::mutex mutex;
    static std::map<std::string, std::pair<PageStamp, std::size_t>> counted;
    const auto counted_in = [&](const fs::path& folder, const auto& count) {
        const auto stamp = folder_stamp(folder);
        std::lock_guard lock(mutex);
        if (stamp) {
            const auto it = counted.find(folder.native());
            if (it != counted.end() && it->second.first == *stamp) return it->second.second;
        }
        const std::size_t n = count();
        if (stamp) {
            if (counted.size() > 4096) counted.clear();
            counted[folder.native()] = {*stamp, n};
        }
        return n;
    };
    std::size_t total = 0;
    for (const auto& name : section_names(content))
        total += counted_in(content / name, [&] {
            const auto opened = open_section(content, name);
            return opened ? opened->names.size() : std::size_t{0};
        });
    return total;
}

void for_each_section_page(const fs::path& content, std::string_view section, const PageVisitor& visit) {
    auto opened = open_section(content, section);
    if (!opened) return;
    for (const auto& name : opened->names) {
        const auto text = read_in(opened->dir.get(), name);
        visit(PageFile{opened->folder, name, text ? std::optional<std::string_view>(*text) : std::nullopt});
    }
}

void for_each_section_page(const fs::path& content, std::string_view section, const PageWanted& wanted,
                           const PageVisitor& visit) {
    auto opened = open_section(content, section);
    if (!opened) return;
    for (const auto& name : opened->names) {
        const auto stamp = stamp_in(opened->dir.get(), name);
        if (!stamp) {
            visit(PageFile{opened->folder, name, std::nullopt});
            continue;
        }
        const PageFile probe{opened->folder, name, std::nullopt, *stamp};
        if (!wanted(probe)) {
            visit(probe);
            continue;
        }
        const auto text = read_in(opened->dir.get(), name);
        visit(PageFile{opened->folder, name, text ? std::optional<std::string_view>(*text) : std::nullopt,
                       text ? *stamp : PageStamp{}});
    }
}

void for_each_content_page(const fs::path& content, const PageVisitor& visit) {
    for (const auto& name : section_names(content)) for_each_section_page(content, name, visit);
}

void for_each_content_page(const fs::path& content, const PageWanted& wanted, const PageVisitor& visit) {
    for (const auto& name : section_names(content)) for_each_section_page(content, name, wanted, visit);
}

}  // namespace zabrel::project
