#pragma once
// The icon library: small SVG bodies on a 24 × 24 grid drawn with currentColor. The engine brings
// its library (icons/library.json in the engine folder); a project's icons.json adds icons and
// wins where keys are equal. No state: files are read on every call.
//
// A library is an ordered JSON object from icon key to entry {title, group, body}.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zabrel::site::icons {

inline constexpr std::string_view VIEWBOX = "0 0 24 24";
// The group of icons the writer adds, and of entries that name none.
inline constexpr std::string_view OWN_GROUP = "Свои";
inline constexpr std::string_view OTHER_GROUP = "Прочее";

// The built-in entry `book` ({"book": {title, group, body}}): first in every merged library and
// drawn for any missing key.
const Json& FALLBACK();
// The body of an interface icon of the themes (chevron, close, search), or nothing.
std::optional<std::string_view> ui_body(std::string_view name);

// The `icons` object of one library file; empty when the file is missing, unreadable, not JSON
// or has no `icons` object. Entries are not checked.
Json read_library(const std::filesystem::path& file);
// FALLBACK, overlaid by the engine library, then by the project file when given: a later entry
// replaces an earlier one in its place, a new key is appended. A project entry whose body fails
// validate_body is left out (the engine's entry, or `book`, is drawn in its place): the site draws
// project bodies inline in every page. `skipped`, when given, hears its key and the refusal.
using Skipped = std::function<void(std::string_view key, std::string_view reason)>;
Json load(const std::optional<std::filesystem::path>& project_icons, const Skipped& skipped = {});

// [{"group": name, "icons": [{"key", "title"}, …]}, …] in the order of each group's first member.
Json groups(const Json& library);

// <svg class="{cls}" viewBox="0 0 24 24" aria-hidden="true">{body}</svg> of the key's entry, else
// of the library's `book`, else of FALLBACK's.
std::string svg(const Json& library, std::string_view key, std::string_view cls = "i");
// The same element around an interface icon's body; empty inside for an unknown name.
std::string ui_svg(std::string_view name, std::string_view cls = "i");

// Whether a key the writer adds is acceptable: [a-z0-9][a-z0-9-]{0,38}.
bool key_ok(std::string_view key);
// The trimmed body, or InvalidValue: "Пустой значок", "В значке есть запрещённые атрибуты:
// скрипты, id, class или style", "Тег <{tag}> в значке не разрешён".
std::string validate_body(std::string_view body);
// The checked body inside a whole SVG file: the svg element's content without script, title,
// desc, defs and metadata elements, every stroke and fill colour made currentColor.
std::string extract_body(std::string_view svg_text);

// Stores the icon in the project file and returns its entry. InvalidValue "Ключ значка: латиница,
// цифры и дефис, до 39 символов" or one of validate_body's. A project file that cannot be read as
// a library is kept beside it as icons.json.damaged (numbered when taken) before it is replaced.
Json save_project_icon(const std::filesystem::path& file, std::string_view key, std::string_view title,
                       std::string_view body, std::string_view group = OWN_GROUP);
// True when the key was there and is gone; false when the file or the key is missing. A file
// that is not JSON fails with Error.
bool delete_project_icon(const std::filesystem::path& file, std::string_view key);

}  // namespace zabrel::site::icons
