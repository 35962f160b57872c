#pragma once
// The house JSON: nlohmann's ordered_json (member order is kept), one writer for every file the
// program writes for itself, and the text forms of values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zabrel {
using Json = nlohmann::ordered_json;
}

namespace zabrel::json {

// The file form: two-space indent, non-ASCII as itself, a final line break. Text that is not
// UTF-8 is written with replacement characters rather than failing half-way.
std::string dump_file(const Json& value);
// One line without blanks after separators, non-ASCII as itself.
std::string dump_compact(const Json& value);
// Throws nlohmann::json::parse_error on malformed text.
Json parse(std::string_view text);
// Nothing when the text is not JSON.
std::optional<Json> try_parse(std::string_view text);

// Writes dump_file of the value, replacing the file atomically.
void write_file(const std::filesystem::path& path, const Json& value);
// The file's JSON; nothing when the file is missing, unreadable or not JSON.
std::optional<Json> read_file(const std::filesystem::path& path);

// A number in its shortest form that reads back as the same double: plain notation for
// exponents from -4 to 15, whole numbers keeping ".0" (10.0, 0.1, 1e+16, 1e-05).
std::string format_double(double value);
// The text form of a value: a string as itself, null as empty text, numbers in their decimal
// form (format_double for decimals), booleans as true/false, containers as compact JSON.
std::string text_form(const Json& value);

// Typed readers of object members: the member as text (text_form), or the fallback when it is
// absent or null.
std::string text_field(const Json& object, std::string_view key, std::string_view fallback = "");
bool has(const Json& object, std::string_view key);

}  // namespace zabrel::json
