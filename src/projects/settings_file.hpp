#pragma once
// The project and document settings files: read with a YAML reader that keeps every scalar as
// the text it was written as, with a flat line reader behind it for files YAML cannot read, and
// written by the program's own writer, whose quoting makes every value read back unchanged.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zabrel::project::settings_file {

// A settings file longer than this is damaged: only the flat reader reads it.
inline constexpr std::size_t MAX_SETTINGS = 1 << 20;

// The settings of a file's text, keys in the order read (a repeated key keeps its first place
// and its last value; an empty value removes the key). YAML first; the flat reader when the text
// is not YAML, its top level is no mapping, or it is longer than MAX_SETTINGS. Never fails, and
// takes time in proportion to the text however many keys it has.
Json parse(std::string_view text);

// The YAML reading alone: nothing when the text is not YAML or not a mapping. Scalars stay text
// ("2.10", "true", "null", "~"); a plain `order` that is a decimal number becomes a number;
// sequences and mappings become JSON arrays and objects of texts.
std::optional<Json> parse_yaml(std::string_view text);

// The flat line reader: "key: value" lines, comments cut at the first "#", quotes stripped from
// both ends of the value; every value is text.
Json parse_flat(std::string_view text);

// The settings of a file. FileError (with the system's message) when it cannot be read.
Json read(const std::filesystem::path& file);

// A value as written after "key: ": bare, or in double quotes when YAML would read it as
// something else (empty, ":", an indicator first, blanks at an end, " #", a line break, ...).
std::string quote(std::string_view value);

// The whole file: "# " and the note, an empty line, one "key: value" line per member of the
// object in its order (each value in its text form), a final line break.
std::string format(std::string_view note, const Json& entries);

// format, written atomically.
void write(const std::filesystem::path& file, std::string_view note, const Json& entries);

}  // namespace zabrel::project::settings_file
