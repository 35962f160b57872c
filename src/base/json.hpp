#pragma once
// The house JSON: nlohmann's ordered_json (member order is kept), one writer for every file the
// program writes for itself, and the text forms of values.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace zabrel {
using Json = nlohmann::ordered_json;
}

namespace zabrel::json {

// The file form: two-space indent, non-ASCII as itself, a final line break. Text that is not
// UTF-8 is written with replacement characters rather than failing half-way.
std::string dump_file(const Json& value);
// One line without blanks after separators, non-ASCII as itself.
std::string dump_compact(const Json& value);
// A text as a JSON string in that form (quotes included), appended: non-ASCII as itself, the
// two-character escapes for quote, backslash, \b \f \n \r \t, other control characters as
// \u00XX; bytes that are not UTF-8 as replacement characters.
void append_string(std::string& out, std::string_view text);
// Builds an object member by member in time that grows with its members alone (ordered_json's own
// operator[] searches member by member, so that filling a large object costs the square of its
// size): a new key goes last, a repeated key keeps its first place and takes the last value.
class ObjectBuilder {
public:
    void set(std::string key, Json value);
    // Removes the member; setting the key again puts it last.
    void remove(const std::string& key);
    // The number of members.
    std::size_t size() const { return m_live; }
    Json take();

private:
    std::optional<std::size_t> find(const std::string& key);
    std::vector<std::pair<std::string, Json>> m_members;
    std::vector<bool> m_removed;
    std::unordered_map<std::string, std::size_t> m_index;  // once the object is large
    std::size_t m_live = 0;
};

// The deepest nesting of arrays and objects in any JSON the program reads: far beyond what the
// page reader's own nesting caps produce, and shallow enough for the recursive walks of the JSON
// library (copies, comparisons, output) on any thread's stack.
inline constexpr std::size_t MAX_DEPTH = 1000;

// What one reading accepts: the nesting depth, and the members of any one object.
struct Limits {
    std::size_t depth = MAX_DEPTH;
    std::size_t members = std::numeric_limits<std::size_t>::max();
};

// JSON text beyond the limits of its reading; the text says which limit.
class TooComplex : public Error {
public:
    enum class Limit { depth, members };
    TooComplex(Limit limit, std::size_t bound);
    const char* kind() const noexcept override { return "JsonTooComplex"; }
    Limit limit() const noexcept { return m_limit; }

private:
    Limit m_limit;
};

// Reading parses without recursion and finds each member of an object through a hash of its
// keys, so that neither deep nesting nor many members cost more than the text's length. A
// repeated key keeps its first place and the last value. Throws nlohmann::json::parse_error on
// malformed text and TooComplex beyond the limits (checked as the text is read, so nothing
// beyond them is ever built).
Json parse(std::string_view text, const Limits& limits = {});
// Nothing when the text is not JSON or goes beyond the limits.
std::optional<Json> try_parse(std::string_view text, const Limits& limits = {});

// Writes dump_file of the value, replacing the file atomically.
void write_file(const std::filesystem::path& path, const Json& value);
// The file's JSON; nothing when the file is missing, unreadable, not JSON, or nested deeper than
// MAX_DEPTH (a file that deep is damaged, not a file the program wrote).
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
