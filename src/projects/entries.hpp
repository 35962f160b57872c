#pragma once
// Questions about a name in a folder that the project store and the workspace both ask before
// they create something there.
#include <filesystem>
#include <system_error>

namespace zabrel::project {

// Anything of that name, a dangling symbolic link included.
inline bool exists_entry(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A name that is taken: an entry that is no folder, or a folder with something in it (or one
// that cannot be looked into).
inline bool occupied(const std::filesystem::path& path) {
    if (!exists_entry(path)) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return true;
    return !std::filesystem::is_empty(path, ec) || ec;
}

}  // namespace zabrel::project
