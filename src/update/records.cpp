// What the program remembers of an update: the marker the replacement script leaves, the
// settings that record the update, the tidying of the previous build, and the note of a failure.
#include <chrono>
#include <system_error>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/workspace.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"

namespace zabrel::update {

namespace fs = std::filesystem;

namespace {

std::string setting(std::string_view key) { return json::text_field(workspace::app_settings(), key); }

void forget_update() { workspace::save_app_settings(Json{{"updatedFrom", ""}, {"updatedAt", ""}, {"updatedShown", ""}}); }

// Year-month-day as a calendar day; nothing when the text is no such date.
std::optional<std::chrono::sys_days> calendar_day(std::string_view text) {
    text = utf8::trim(text);
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t from[3] = {0, 5, 8}, size[3] = {4, 2, 2};
    for (int k = 0; k < 3; ++k)
        for (std::size_t i = from[k]; i < from[k] + size[k]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[k] = parts[k] * 10 + (text[i] - '0');
        }
    const std::chrono::year_month_day day{std::chrono::year(parts[0]), std::chrono::month(unsigned(parts[1])),
                                          std::chrono::day(unsigned(parts[2]))};
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days(day);
}

}  // namespace

void read_update_marker(const fs::path& folder, std::string_view running, std::time_t now) {
    const fs::path marker = marker_path(folder);
    std::error_code ec;
    if (!fs::exists(marker, ec)) return;
    Json data = json::read_file(marker).value_or(Json::object());
    if (!data.is_object()) data = Json::object();
    const std::string to(utf8::trim(json::text_field(data, "to")));
    // Versions compare as numbers, as everywhere: a manifest's "1.1" installs a build of 1.1.0.
    if (!to.empty() && same_version(to, running)) {
        std::string at(utf8::trim(json::text_field(data, "at")));
        if (at.empty()) at = local_date(now);
        workspace::save_app_settings(
            Json{{"updatedFrom", json::text_field(data, "from")}, {"updatedAt", at}, {"updatedShown", ""}});
    }
    // Also when it does not match: the replacement failed and the marker would lie. Its going
    // is the proof the install script waits for.
    fs::remove(marker, ec);
}

void read_rollback(std::string_view running) {
    const std::string from = setting("updatedFrom");
    if (!from.empty() && same_version(from, running)) forget_update();
}

void tidy_update(const fs::path& folder, std::time_t now) {
    // A pending note may tell the writer to drag the previous build back: it stays.
    if (!update_note(folder).empty()) return;
    const std::string at = setting("updatedAt");
    if (at.empty()) return;
    const auto then = calendar_day(at);
    const auto today = calendar_day(local_date(now));
    if (then && today && (*today - *then).count() < KEEP_DAYS) return;
    std::error_code ec;
    fs::remove_all(previous_build(folder), ec);
    forget_update();
}

Json rollback_info(const fs::path& folder) {
    const Json settings = workspace::app_settings();
    const std::string from = json::text_field(settings, "updatedFrom");
    std::error_code ec;
    return {{"from", from},
            {"at", json::text_field(settings, "updatedAt")},
            {"can", !from.empty() && fs::is_directory(previous_build(folder), ec)},
            {"shown", !json::text_field(settings, "updatedShown").empty()}};
}

std::string update_note(const fs::path& folder) {
    std::string text;
    try {
        text = files::read(note_path(folder));
    } catch (const FileError&) {
        return "";
    }
    if (!utf8::is_valid(text)) return "";
    return std::string(utf8::trim(text));
}

}  // namespace zabrel::update
