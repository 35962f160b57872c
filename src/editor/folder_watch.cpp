#include "editor/folder_watch.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zabrel::editor::pages {

namespace {

// Every change of an entry or of what a file holds; a folder that goes away ends its watch.
constexpr std::uint32_t NOTICES = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                  IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// More folders than any writer works in: past it, watching starts again from nothing.
constexpr std::size_t MOST_FOLDERS = 4096;

// Whether the folder lies on a disk of this computer, whose every change the system reports. On a
// network share a change made by another computer sends no notice, so such a folder is never
// taken as unchanged: it is listed and its files asked about on every walk.
bool on_local_disk(const std::string& folder) {
    struct statfs disk {};
    if (::statfs(folder.c_str(), &disk) != 0) return false;
    switch (static_cast<unsigned long>(disk.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case ECRYPTFS_SUPER_MAGIC:
    case 0x2FC12FC1:  // ZFS
    case 0x7366746E:  // NTFS (ntfs3)
        return true;
    default:  // network shares, FUSE disks (which may be remote) and anything unknown
        return false;
    }
}

}  // namespace

FolderWatch::~FolderWatch() { forget(); }

void FolderWatch::forget() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_folders.clear();
    m_names.clear();
}

bool FolderWatch::watch(const std::string& folder) {
    if (m_none || !on_local_disk(folder)) {
        m_folders.erase(folder);
        return false;
    }
    if (m_fd < 0 || m_folders.size() >= MOST_FOLDERS) {
        forget();
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            m_none = true;
            return false;
        }
    }
    read_notices();
    // A folder named through a link is watched where the link leads, as a page is read there.
    const int id = ::inotify_add_watch(m_fd, folder.c_str(), NOTICES | IN_ONLYDIR);
    if (id < 0) {
        m_folders.erase(folder);
        return false;
    }
    const bool fresh = !m_folders.contains(folder);
    auto& watched = m_folders[folder];
    if (watched.id >= 0 && watched.id != id) m_names[watched.id].erase(folder);
    // A folder not watched before has a past nobody noticed: it starts with a version of its own.
    watched = {id, true, fresh ? ++m_changes : watched.version};
    m_names[id].insert(folder);
    return true;
}

bool FolderWatch::watched(const std::string& folder) {
    if (m_fd < 0) return false;
    read_notices();
    return m_folders.contains(folder);
}

std::optional<std::uint64_t> FolderWatch::version(const std::string& folder) {
    if (m_fd < 0) return std::nullopt;
    read_notices();
    const auto it = m_folders.find(folder);
    if (it == m_folders.end()) return std::nullopt;
    return it->second.version;
}

bool FolderWatch::unchanged(const std::string& folder) {
    if (m_fd < 0) return false;
    read_notices();
    const auto it = m_folders.find(folder);
    return it != m_folders.end() && it->second.unchanged;
}

void FolderWatch::read_notices() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                // Notices were lost: nothing is known to be unchanged.
                for (auto& [name, watched] : m_folders) {
                    watched.unchanged = false;
                    watched.version = ++m_changes;
                }
                continue;
            }
            const auto names = m_names.find(event.wd);
            if (names == m_names.end()) continue;
            for (const auto& name : names->second)
                if (auto folder = m_folders.find(name); folder != m_folders.end()) {
                    folder->second.unchanged = false;
                    folder->second.version = ++m_changes;
                }
            if (event.mask & IN_IGNORED) {
                for (const auto& name : names->second) m_folders.erase(name);
                m_names.erase(names);
            }
        }
    }
}

}  // namespace zabrel::editor::pages
