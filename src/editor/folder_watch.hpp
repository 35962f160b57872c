#pragma once
// Whether anything changed in a folder since the editor last looked, from the system's own
// notices of changes (inotify): a walk over a folder where nothing changed need not ask the
// system about each of its files. Without notices (another system, no watches left, a folder on
// a network share or any disk whose changes the system may not all report) every folder counts as
// changed, and callers look again as they would without this.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zabrel::editor::pages {

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches the folder from now on: it counts as unchanged until a notice says otherwise.
    // Whether it is watched.
    bool watch(const std::string& folder);
    // Whether the folder is watched and nothing changed in it (its entries, or what they hold)
    // since watch(); the notices that came meanwhile are read first.
    bool unchanged(const std::string& folder);
    // Whether the folder is watched at all.
    bool watched(const std::string& folder);
    // A number that changes with every change noticed in a watched folder (watching it again
    // does not change it); nothing when the folder is not watched.
    std::optional<std::uint64_t> version(const std::string& folder);
    // Stops watching everything.
    void forget();
    // Whether the system's notices are used at all (a test can do without them).
    void use_notices(bool use) {
        forget();
        m_none = !use;
    }

private:
    void read_notices();
    struct Watched {
        int id = -1;
        bool unchanged = false;
        std::uint64_t version = 0;
    };
    std::uint64_t m_changes = 0;
    int m_fd = -1;        // -1: not opened yet
    bool m_none = false;  // the system gives no notices
    std::unordered_map<std::string, Watched> m_folders;
    std::unordered_map<int, std::unordered_set<std::string>> m_names;  // the folders a watch stands for
};

}  // namespace zabrel::editor::pages
