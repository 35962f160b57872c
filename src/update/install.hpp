#pragma once
// Installing a downloaded build and going back to the previous one. A running program cannot
// replace itself, so a script started apart from it does the work after it has closed and
// reports trouble through a note that the next start shows; the script writes the marker only
// after a successful replacement, and the new version compares it with its own version.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace zabrel::update {

inline constexpr int KEEP_DAYS = 7;

std::filesystem::path note_path(const std::filesystem::path& folder);       // не-встало.txt
std::filesystem::path marker_path(const std::filesystem::path& folder);     // обновление.json
std::filesystem::path previous_build(const std::filesystem::path& folder);  // Предыдущая версия.app

// Where the installed application lies: on macOS the nearest folder above the executable whose
// name ends in ".app", elsewhere the executable's folder; nothing for a run from a source
// checkout (the executable lies in the build folder, or the engine is the source folder's).
std::optional<std::filesystem::path> installed_app();
std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable, std::string_view system,
                                                   bool from_sources);

// Whether this copy can install, and the refusal's text when not.
struct CanInstall {
    bool can;
    std::string reason;
};
CanInstall can_install();
CanInstall can_install(const std::optional<std::filesystem::path>& app, std::string_view system);

// The local date as year-month-day.
std::string local_date(std::time_t when);

// Writes the replacement script for this system and starts it apart from the program:
// {ok, restarting, keep}. Conflict when this copy cannot install or the build is missing.
Json install(const std::filesystem::path& build, const std::filesystem::path& folder, const std::string& version,
             const std::string& came_from, const std::string& digest);
// Writes the rollback script and starts it: {ok, restarting}. Conflict when there is nothing
// to go back to or this copy cannot.
Json rollback(const std::filesystem::path& folder);

// The same for a named system and application, for the tests of the scripts' making.
struct Target {
    std::string system;                    // darwin, win32, ...
    std::optional<std::filesystem::path> app;
    long pid;
};
Json install_for(const Target& target, const std::filesystem::path& build, const std::filesystem::path& folder,
                 const std::string& version, const std::string& came_from, const std::string& digest, std::time_t now);
Json rollback_for(const Target& target, const std::filesystem::path& folder);

// Start-up, once per process, in this order.
void read_update_marker(const std::filesystem::path& folder, std::string_view running, std::time_t now);
void read_rollback(std::string_view running);
void tidy_update(const std::filesystem::path& folder, std::time_t now);

// {from, at, can, shown} of the last update; the note's text trimmed, or empty.
Json rollback_info(const std::filesystem::path& folder);
std::string update_note(const std::filesystem::path& folder);

namespace testing {
// Receives the argument vector of each script start instead of starting it; empty restores.
void set_spawn(std::function<void(const std::vector<std::string>&)> spawn);
}

}  // namespace zabrel::update
