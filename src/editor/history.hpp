#pragma once
// The history of the open document's pages: the versions kept before a page is overwritten or
// removed, how many of them stay, where they go when a page moves, and the trash of deleted
// pages. A page's versions live in history/{section}/{slug}/ of the open document; every folder
// on the way is reached without following a symbolic link, so a history folder that a cloned
// project links elsewhere is never written, trimmed or read through.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor::pages {

namespace fs = std::filesystem;

// The most versions kept per page.
inline constexpr std::size_t MAX_VERSIONS = 40;
// The newest versions stay as they are; older ones are thinned to one an hour for the last day
// and one a day before it, and only then does the oldest go.
inline constexpr std::size_t UNTHINNED = 20;
// The autosaves of one page by one window take one version per this many seconds.
inline constexpr long long AUTOSAVE_STRETCH = 600;
// How long a deleted page can be brought back, in seconds.
inline constexpr long long TRASH_KEPT = 30LL * 24 * 3600;

// The name recorded with a history version: the login name, else "локальный пользователь".
std::string author();
// The local time now in a strftime format ("%H:%M:%S"), from the clock that history stamps use.
std::string local_time(const char* format);
// Seconds since the epoch, from the same clock.
long long now_seconds();

enum class Why { overwrite, removal };

// Keeps the page file's text as a version before it is overwritten (or removed): {stamp}.md, a
// byte copy, and {stamp}.json ({author, at}, plus deleted: true before a removal). A second
// version within one second is {stamp}_02, then _03, …. No version is taken when the file is no
// regular file, when an overwrite would keep the newest version's very text again, or when the
// history folder is reached through a symbolic link (the log says so). Beyond MAX_VERSIONS the
// versions are thinned as above; only files of the version form are ever removed. Whether a
// version was taken.
bool snapshot(const fs::path& page, Why why = Why::overwrite);
// An autosave's version: none when this window's autosaves of this page took one less than
// AUTOSAVE_STRETCH seconds ago, else snapshot().
bool snapshot_autosave(const fs::path& page, std::string_view window);

// The version files ({stamp}.md) of a page, oldest first: by stamp, then by the number of a
// same-second version ({stamp} before {stamp}_02 before {stamp}_10). Empty when the page has no
// history or its folder is reached through a symbolic link.
std::vector<std::string> versions(std::string_view section, std::string_view slug);
// A version's text; nothing when the name is no version file of that page.
std::optional<std::string> read_version(std::string_view section, std::string_view slug, std::string_view name);
// The note of a version ("{stamp}.md" gives "{stamp}.json"); nothing when missing or not JSON.
std::optional<Json> version_note(std::string_view section, std::string_view slug, std::string_view name);

// The page's history follows it to its new place. When the new place has a history already (a
// page deleted there earlier), the versions join it under names that sort in time order.
void move_history(std::string_view section, std::string_view slug, std::string_view new_section,
                  std::string_view new_slug);

// The pages of the open document deleted in the last TRASH_KEPT seconds, newest first:
// {section, slug, title, sectionTitle, at} from their last version, `at` in seconds since the epoch.
Json trash();
// Writes the page back from its last version. Conflict "Страница с таким адресом уже есть" when
// the place is taken, "Раздел не найден" when its section is no longer listed, "Страницы нет в
// корзине" when there is nothing to bring back. The page's file path.
fs::path restore(std::string_view section, std::string_view slug);

namespace testing {
// Makes the history clock answer this time (seconds since the epoch); 0 restores the real clock.
void set_clock(long long seconds);
// Forgets the autosave stretches.
void forget_autosaves();
}  // namespace testing

}  // namespace zabrel::editor::pages
