// The page model's entry points and the text conventions every part shares.
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks {

// Turns the text of a page into a Json model and back. parse takes the text through encoding
// repair and line splitting, lets read_front_lines take the head, and hands the remaining lines to
// the block reader through a LineTable; serialize writes the front and then the blocks into one
// Sink. Lines travel as string views into the input or into a local storage string, so those
// strings must outlive the views. The helpers in detail set how members are added and looked up
// and what a missing one means.
MissingMember::MissingMember(std::string_view where, std::string member)
    : Error("нет обязательного поля «" + member + "» (" + std::string(where) + ")"), m_member(std::move(member)) {}

namespace detail {

Json object(std::size_t members) {
    Json value(Json::value_t::object);
    value.get_ref<Json::object_t&>().reserve(members);
    return value;
}

// A key added twice would leave two entries, as emplace_back does not compare keys.
void add(Json& object, std::string_view key, Json value) {
    // Members are added once each, in their fixed order, so there is nothing to look up.
    object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

Json text_block(std::string_view type, std::string text) {
    Json block = object(2);
    add(block, "type", std::string(type));
    add(block, "text", std::move(text));
    return block;
}

Json raw_block(std::string text) {
    return text_block("raw", std::move(text));
}

// The pointer leads into the object itself, so it holds only while the object is alive and
// unchanged. Null means not an object or no such key; a member whose value is JSON null is found
// and gives a pointer.
const Json* member(const Json& object, std::string_view key) noexcept {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is not an array both give the shared static empty array, so
// callers can loop over the reference without a check.
const Json& list_member(const Json& object, std::string_view key) noexcept {
    static const Json EMPTY = Json::array();
    const Json* value = member(object, key);
    return value && value->is_array() ? *value : EMPTY;
}

// Only absence throws. A member that is present but null or not a string goes to json::text_form.
std::string required_text(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = member(object, key);
    if (!value) throw MissingMember(where, std::string(key));
    return json::text_form(*value);
}

// The result points into storage when the text had to be repaired, otherwise into the caller's
// text. One byte-order mark is dropped, and a second would stay as content.
std::string_view readable(std::string_view text, std::string& storage) {
    if (!utf8::is_valid(text)) {
        storage = utf8::repair(text);
        text = storage;
    }
    if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
    return text;
}

// Storage is filled only when there is a CR, otherwise the views point into the text as given.
// "a\r\nb\rc" becomes "a\nb\nc" and gives three lines.
std::vector<std::string_view> split_lines(std::string_view text, std::string& storage) {
    if (text.find('\r') != std::string_view::npos) {
        storage.clear();
        storage.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                storage += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                storage += text[i];
            }
        }
        text = storage;
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
        if (!hit) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // What follows the last LF is a line too, even when empty: "a\n" gives "a" and "", and an
    // empty text gives one empty line.
    lines.push_back(text.substr(start));
    return lines;
}

// The text must hold no LF, because m_count grows by one per call and lines() cuts exactly that
// many pieces. Empty lines get no indentation, so no trailing spaces are written.
void Sink::line(std::string_view text) {
    if (!text.empty()) m_text.append(m_indent, ' ');
    m_text.append(text);
    m_text += '\n';
    ++m_count;
}

std::vector<std::string> Sink::lines() const {
    std::vector<std::string> out;
    out.reserve(m_count);
    std::size_t start = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::size_t end = m_text.find('\n', start);
        out.emplace_back(m_text, start, end - start);
        start = end + 1;
    }
    return out;
}

}  // namespace detail

Page parse(std::string_view text) {
    std::string repaired, unified;
    const auto lines = detail::split_lines(detail::readable(text, repaired), unified);
    auto [meta, first] = detail::read_front_lines(lines);
    const std::span<const std::string_view> body(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    const detail::LineTable table(body);
    return Page{std::move(meta), detail::read_range(table, {0, table.size(), 0})};
}

Json parse_body(std::string_view text) {
    // As parse_blocks over as_lines, without a copy of each line: the text is checked once, and
    // only a text that is not UTF-8 is copied, repaired. A leading U+FEFF is the body's own.
    std::string repaired, unified;
    if (!utf8::is_valid(text)) text = repaired = utf8::repair(text);
    const auto lines = detail::split_lines(text, unified);
    const detail::LineTable table(lines);
    return detail::read_range(table, {0, table.size(), 0});
}

std::string serialize(const Json& meta, const Json& blocks) {
    detail::Sink sink;
    detail::write_front(sink, meta);
    detail::write_blocks(sink, blocks);
    if (sink.count() == 0) return "\n";
    // The reader drops a byte-order mark at the very start, so a body whose first character is
    // U+FEFF starts after an empty line, which the reader skips.
    if (sink.text().compare(0, detail::BOM.size(), detail::BOM) == 0) return "\n" + sink.text();
    return std::move(sink.text());
}

std::vector<std::string> as_lines(std::string_view text) {
    std::string unified;
    const auto views = detail::split_lines(text, unified);
    return {views.begin(), views.end()};
}

// A run of CR and LF becomes one space, so "a\r\n\nb" gives "a b". Spaces beside the break are
// kept; only the two ends are trimmed.
std::string one_line(std::string_view value) {
    if (value.find_first_of("\r\n") == std::string_view::npos) return std::string(utf8::trim(value));
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') {
            while (i + 1 < value.size() && (value[i + 1] == '\r' || value[i + 1] == '\n')) ++i;
            out += ' ';
        } else {
            out += value[i];
        }
    }
    return std::string(utf8::trim(out));
}

std::string one_line(const Json& value) {
    if (value.is_string()) return one_line(std::string_view(value.get_ref<const std::string&>()));
    return one_line(std::string_view(json::text_form(value)));
}

// Unlike required_text, a missing text gives an empty string and does not throw.
std::string text_of(const Json& block) {
    const Json* text = detail::member(block, "text");
    return text ? json::text_form(*text) : std::string();
}

}  // namespace zabrel::blocks
