/*
 * Each write of a page's history goes through snapshot, which opens the page's folder, lists the
 * versions in it, names and writes the new one with its note, and then removes what thinned picks.
 * Every reader finds a page's versions by file name alone, through stem_of and versions_in, so the
 * names carry the order and no index is kept. The trash has no store of its own: a page counts as
 * deleted when its file is gone and its last version's note marks a removal, and restore writes
 * that version's text back. Shared between calls are the clock override, which is atomic, and the
 * table of autosave stretches, which needs its mutex.
 */
#include "editor/history.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/files.hpp"
#include "base/process.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::pages {

namespace {

using workspace::P;

std::atomic<long long> fixed_clock{0};

// Every field is zero-padded and runs from year to second, so comparing two stamps as text puts
// them in time order.
constexpr std::string_view STAMP_FORM = "%Y-%m-%d_%H-%M-%S";
constexpr std::size_t STAMP_LENGTH = 19;  // 2025-03-01_14-07-09

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A version's stem: "{stamp}" or "{stamp}_{n}" with n of two digits or more. Only files of this
// form are versions: the history folder may hold anything else, and trimming leaves it alone.
struct Stem {
    // Kept as text, because sorting and the hour and day buckets work on its characters.
    std::string stamp;
    // An unnumbered version counts as number 1, which puts it before the _02 of the same second.
    long number = 1;
};
// Checks the form only, not the calendar: a month of 99 passes. Callers that got a name from
// versions_in dereference the result without a check, since every name there has passed this test.
std::optional<Stem> stem_of(std::string_view name, std::string_view extension) {
    if (!name.ends_with(extension)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    if (stem.size() < STAMP_LENGTH) return std::nullopt;
    const std::string_view stamp = stem.substr(0, STAMP_LENGTH);
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
        const char c = stamp[i];
        // The separators stand at 4, 7, 10, 13 and 16, as in 2025-03-01_14-07-09; the one at 10 is
        // an underscore and the others are hyphens.
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (separator ? c != (i == 10 ? '_' : '-') : (c < '0' || c > '9')) return std::nullopt;
    }
    Stem out{std::string(stamp), 1};
    const std::string_view rest = stem.substr(STAMP_LENGTH);
    if (rest.empty()) return out;
    // An underscore and at least two digits, so "_2" is refused while "_02" and "_10" pass.
    if (rest.size() < 3 || rest[0] != '_' || !digits(rest.substr(1))) return std::nullopt;
    std::from_chars(rest.data() + 1, rest.data() + rest.size(), out.number);
    return out;
}

// Both names must already be of the version form. The numbers are compared as numbers, so _100
// comes after _99, which a comparison of the text would reverse.
bool version_before(const std::string& a, const std::string& b) {
    const auto x = stem_of(a, ".md"), y = stem_of(b, ".md");
    return std::tie(x->stamp, x->number) < std::tie(y->stamp, y->number);
}

// A stamp as seconds since the epoch, read as the local time it was written in.
long long stamp_seconds(const std::string& stamp) {
    std::tm parts{};
    std::sscanf(stamp.c_str(), "%d-%d-%d_%d-%d-%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                &parts.tm_min, &parts.tm_sec);
    // tm counts years from 1900 and months from 0, so 2025-03 becomes 125 and 2.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // A negative value lets mktime work out whether summer time was in force at that date; the
    // zero left by the initialiser would declare it was not.
    parts.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&parts));
}

// Cuts the last three characters without looking at them, so the name must end in ".md":
// 2025-03-01_14-07-09_02.md gives 2025-03-01_14-07-09_02.json.
std::string note_name(std::string_view version) {
    return std::string(version.substr(0, version.size() - 3)) + ".json";
}

// The open document's history folder, reached from the project folder without a link.
std::optional<files::Folder> history_root(bool create) {
    const fs::path root = P.root();
    const fs::path history = P.history();
    std::vector<std::string> components;
    for (const auto& part : history.lexically_relative(root)) components.push_back(part.string());
    // A relative path that starts with ".." means the history lies outside the project folder, and
    // then there is no history at all.
    if (components.empty() || components.front() == "..") return std::nullopt;
    return files::Folder::open(root, components, create);
}

std::optional<files::Folder> page_history(std::string_view section, std::string_view slug, bool create) {
    // Both names become folder names below the history root, so they are checked before anything
    // is opened or created.
    if (!slug::slug_ok(section) || !slug::slug_ok(slug)) return std::nullopt;
    auto root = history_root(create);
    if (!root) return std::nullopt;
    auto folder = root->child(section, create);
    if (!folder) return std::nullopt;
    return folder->child(slug, create);
}

// Notes and foreign files are left out here, so the counts and trimming built on this list see
// versions only.
std::vector<std::string> versions_in(const files::Folder& folder) {
    std::vector<std::string> out;
    for (auto& name : folder.files())
        if (stem_of(name, ".md")) out.push_back(std::move(name));
    std::stable_sort(out.begin(), out.end(), version_before);
    return out;
}

// The name for a new version taken at stamp: the stamp itself, or the next number after every
// version of that second that is still there.
std::string version_name(const std::vector<std::string>& existing, const std::string& stamp) {
    // Zero means no version of this second exists. With the bare stamp present highest is 1 and
    // the result ends in _02; with _03 the highest left it ends in _04, even if _02 has been
    // trimmed. The extension is left to the caller.
    long highest = 0;
    for (const auto& name : existing) {
        const auto stem = stem_of(name, ".md");
        if (stem->stamp == stamp) highest = std::max(highest, stem->number);
    }
    if (highest == 0) return stamp;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%02ld", highest + 1);
    return stamp + suffix;
}

// Whether a version's note says the page was removed after it.
bool marks_removal(const std::optional<Json>& note) {
    if (!note || !note->is_object()) return false;
    const auto it = note->find("deleted");
    // Only a JSON true counts; a missing member, a number or the text "true" does not.
    return it != note->end() && it->is_boolean() && it->get<bool>();
}

void log_line(const std::string& text) {
    const std::string line = "  " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Which versions are dropped to keep MAX_VERSIONS (names oldest first in, the dropped out).
std::vector<std::string> thinned(const std::vector<std::string>& names, long long now) {
    if (names.size() <= MAX_VERSIONS) return {};
    // The first `older` names are candidates for dropping and the last UNTHINNED are never
    // touched: 45 names give 25 candidates. The early return above keeps this subtraction from
    // going below zero.
    const std::size_t older = names.size() - UNTHINNED;
    // One an hour for the last day (its first version included), one a day before: the first
    // version of each hour or day keeps it. Hours and days are those of the stamps.
    const auto bucket = [&](const std::string& name) {
        const std::string stamp = stem_of(name, ".md")->stamp;
        // The leading letter keeps hour and day buckets apart. A version of 14:07 today falls in
        // "h2025-03-01_14", one from last week in something like "d2025-02-22".
        if (now - stamp_seconds(stamp) <= 24 * 3600) return "h" + stamp.substr(0, 13);
        return "d" + stamp.substr(0, 10);
    };
    std::vector<std::string> dropped;
    std::vector<std::size_t> kept;  // indexes of older versions kept, oldest first
    std::set<std::string> seen;
    // Going oldest first makes the first version of a bucket the one that stays: of 14-07-09 and
    // 14-50-00 in the same hour, the second is dropped.
    for (std::size_t i = 0; i < older; ++i) {
        if (seen.insert(bucket(names[i])).second) kept.push_back(i);
        else dropped.push_back(names[i]);
    }
    // Still too many: an older version whose hour or day the newest ones stand for goes next,
    // nearest the newest first.
    std::set<std::string> newest;
    // The newest versions are never dropped, so an older version sharing an hour or day with one
    // of them leaves no gap in the coverage when it goes.
    for (std::size_t i = older; i < names.size(); ++i) newest.insert(bucket(names[i]));
    // With 23 older versions kept, 23 + 20 is over 40, so up to three go here. Walking backwards
    // means an erase at k moves only entries already visited.
    for (std::size_t k = kept.size(); k-- > 0 && kept.size() + UNTHINNED > MAX_VERSIONS;) {
        if (!newest.contains(bucket(names[kept[k]]))) continue;
        dropped.push_back(names[kept[k]]);
        kept.erase(kept.begin() + static_cast<long>(k));
    }
    // And only then the oldest.
    for (std::size_t k = 0; kept.size() - k + UNTHINNED > MAX_VERSIONS; ++k) dropped.push_back(names[kept[k]]);
    return dropped;
}

// The autosave stretches: when each window's autosaves of each page last took a version.
std::mutex stretches_mutex;
std::map<std::string, long long> stretches;

}  // namespace

long long now_seconds() {
    // Loaded once, so the value tested is the value returned even if the clock is set in between.
    const long long fixed = fixed_clock.load();
    return fixed ? fixed : static_cast<long long>(std::time(nullptr));
}

std::string author() {
    const auto name = process::login_name();
    // A login name that is missing and one that is empty both lead to the fallback.
    return name && !name->empty() ? *name : "локальный пользователь";
}

std::string local_time(const char* format) {
    const std::time_t now = static_cast<std::time_t>(now_seconds());
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[64];
    // strftime returns 0 when the result does not fit in the buffer, which gives an empty string.
    const std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

bool snapshot(const fs::path& page, Why why) {
    if (!files::is_file(page)) return false;
    // The page's place is read from its path: {section}/{slug}.md.
    const std::string section = page.parent_path().filename().string();
    const std::string slug = page.stem().string();
    auto folder = page_history(section, slug, true);
    if (!folder) {
        log_line("История страницы " + section + "/" + slug +
                 " не ведётся: её папка истории — символическая ссылка или не папка. Страница сохранена без версии.");
        return false;
    }
    const std::string text = files::read(page);
    auto names = versions_in(*folder);
    // Compared with the newest version only, so returning to an older text is still recorded. A
    // removal skips this test, because it needs a version whose note carries the deleted mark even
    // when the text is unchanged.
    if (why == Why::overwrite && !names.empty() && folder->read(names.back()) == text) return false;
    const std::string name = version_name(names, local_time(STAMP_FORM.data()));
    Json note = {{"author", author()}, {"at", local_time("%Y-%m-%dT%H:%M:%S")}};
    if (why == Why::removal) note["deleted"] = true;
    folder->write(name + ".md", text);
    folder->write(name + ".json", json::dump_file(note));
    // The new version goes last in the list, so it counts towards the limit and falls among the
    // newest ones, which thinned never drops.
    names.push_back(name + ".md");
    for (const auto& old : thinned(names, now_seconds())) {
        folder->remove(old);
        folder->remove(note_name(old));
    }
    return true;
}

bool snapshot_autosave(const fs::path& page, std::string_view window) {
    // A path cannot contain a zero byte, so two different pairs of page and window never make the
    // same key.
    const std::string key = page.string() + '\0' + std::string(window);
    const long long now = now_seconds();
    {
        // Held only for the table and released before snapshot, so one page's file work does not
        // hold up autosaves of other pages.
        std::lock_guard lock(stretches_mutex);
        auto it = stretches.find(key);
        // With a stretch begun at 1000, an autosave at 1599 takes no version and one at 1600 does.
        // A stretch that lies in the future, after the clock was set back, is ignored instead of
        // blocking versions until the clock catches up.
        if (it != stretches.end() && now - it->second < AUTOSAVE_STRETCH && now >= it->second) return false;
        // The table stays small: stretches that are over are forgotten as new ones begin.
        if (stretches.size() > 1000)
            std::erase_if(stretches, [&](const auto& entry) { return now - entry.second >= AUTOSAVE_STRETCH; });
        stretches[key] = now;
    }
    return snapshot(page);
}

std::vector<std::string> versions(std::string_view section, std::string_view slug) {
    const auto folder = page_history(section, slug, false);
    return folder ? versions_in(*folder) : std::vector<std::string>{};
}

std::optional<std::string> read_version(std::string_view section, std::string_view slug, std::string_view name) {
    // A name that passes holds only digits, hyphens, underscores and the extension, so it cannot
    // contain a path to another folder.
    if (!stem_of(name, ".md")) return std::nullopt;
    const auto folder = page_history(section, slug, false);
    return folder ? folder->read(name) : std::nullopt;
}

std::optional<Json> version_note(std::string_view section, std::string_view slug, std::string_view name) {
    if (!stem_of(name, ".md")) return std::nullopt;
    const auto folder = page_history(section, slug, false);
    if (!folder) return std::nullopt;
    const auto text = folder->read(note_name(name));
    return text ? json::try_parse(*text) : std::nullopt;
}

void move_history(std::string_view section, std::string_view slug, std::string_view new_section,
                  std::string_view new_slug) {
    if (section == new_section && slug == new_slug) return;
    auto from = page_history(section, slug, false);
    if (!from) return;
    auto root = history_root(true);
    auto to_section = root ? root->child(new_section, true) : std::nullopt;
    if (!to_section) return;
    auto parent = root->child(section, false);
    // The quick way: the whole folder is moved in one step, notes included. The merge below runs
    // only when this does not succeed.
    if (parent && parent->move(slug, *to_section, new_slug)) return;
    // The new place has versions of its own: each joins them under a name of its own.
    auto to = to_section->child(new_slug, true);
    if (!to) return;
    auto taken = versions_in(*to);
    // Oldest first, so versions of one second keep their order when they are renumbered after
    // those already there.
    for (const auto& name : versions_in(*from)) {
        // If both places have 2025-03-01_14-07-09, the incoming one becomes
        // 2025-03-01_14-07-09_02.
        const std::string fresh = version_name(taken, stem_of(name, ".md")->stamp);
        // A version that cannot be moved stays in the old folder together with its note.
        if (!from->move(name, *to, fresh + ".md")) continue;
        from->move(note_name(name), *to, fresh + ".json");
        // Recorded at once, so the next version of the same second gets the next number and not
        // this name again.
        taken.push_back(fresh + ".md");
    }
}

Json trash() {
    const fs::path content = P.content();
    std::map<std::string, std::string, std::less<>> section_titles;
    for (const auto& record : read_sections())
        if (record.is_object()) section_titles[json::text_field(record, "id")] = json::text_field(record, "title");
    struct Entry {
        long long at;
        Json json;
    };
    std::vector<Entry> entries;
    const auto root = history_root(false);
    if (!root) return Json::array();
    const long long now = now_seconds();
    for (const auto& section : root->folders()) {
        const auto folder = root->child(section, false);
        if (!folder || !slug::slug_ok(section)) continue;
        for (const auto& slug : folder->folders()) {
            if (!slug::slug_ok(slug)) continue;
            std::error_code ec;
            // symlink_status looks at the link itself, so even a link that points nowhere counts
            // as a page in this place.
            if (fs::exists(fs::symlink_status(content / section / (slug + ".md"), ec))) continue;
            const auto names = versions(section, slug);
            if (names.empty()) continue;
            const auto note = version_note(section, slug, names.back());
            // Only the last version decides: a page that was deleted, written anew and saved over
            // is no longer marked by its earlier removal.
            if (!marks_removal(note)) continue;
            const long long at = stamp_seconds(stem_of(names.back(), ".md")->stamp);
            // The age comes from the version's stamp, not from the note's "at".
            if (now - at > TRASH_KEPT) continue;
            const auto text = read_version(section, slug, names.back());
            std::string title = text ? json::text_field(header_of(*text), "title") : "";
            if (title.empty()) title = slug;
            const auto listed = section_titles.find(section);
            // A section that is no longer listed leaves its pages in the trash with an empty
            // sectionTitle, though restore refuses them.
            entries.push_back({at,
                               {{"section", section},
                                {"slug", slug},
                                {"title", title},
                                {"sectionTitle", listed == section_titles.end() ? "" : listed->second},
                                {"at", at}}});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at > b.at; });
    Json out = Json::array();
    for (auto& entry : entries) out.push_back(std::move(entry.json));
    return out;
}

fs::path restore(std::string_view section, std::string_view slug) {
    const fs::path path = page_path(section, slug);
    std::error_code ec;
    // Checked first, so a page that now stands in this place is never overwritten from the
    // history.
    if (fs::exists(fs::symlink_status(path, ec))) throw Conflict("Страница с таким адресом уже есть");
    bool listed = false;
    for (const auto& record : read_sections())
        if (json::text_field(record, "id") == section) listed = true;
    if (!listed) throw Conflict("Раздел не найден");
    const auto names = versions(section, slug);
    const auto note = names.empty() ? std::nullopt : version_note(section, slug, names.back());
    const auto text = names.empty() ? std::nullopt : read_version(section, slug, names.back());
    // The text is empty when there is no version or it could not be read; both end in the same
    // refusal as a last version without the deleted mark.
    if (!text || !marks_removal(note)) throw Conflict("Страницы нет в корзине");
    files::make_folders(path.parent_path());
    // The version and its note stay in the history. The trash stops listing the page because its
    // file exists again.
    files::write_atomic(path, *text);
    return path;
}

namespace testing {
void set_clock(long long seconds) { fixed_clock.store(seconds); }
void forget_autosaves() {
    std::lock_guard lock(stretches_mutex);
    stretches.clear();
}
}  // namespace testing

}  // namespace zabrel::editor::pages
