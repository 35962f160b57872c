#pragma once
// Shared insides of the blocks module: the reader's line table, the writer's line sink and the
// small builders of block objects. Only for the module's own files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace zabrel::blocks::detail {

inline constexpr std::uint32_t NONE = UINT32_MAX;
// U+FEFF in UTF-8: at the very start of a page file, a byte-order mark that reading drops.
inline constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The lines of one text with the facts the reader asks about again and again, computed once:
// blankness, indentation, and for every callout opening line its closing line and the smallest
// indentation inside. Nested readers see a range of these lines with a dedent offset instead of
// copies, so nesting costs nothing per level.
class LineTable {
public:
    explicit LineTable(std::span<const std::string_view> lines);

    std::size_t size() const noexcept { return m_text.size(); }
    bool blank(std::size_t i) const noexcept { return m_blank[i] != 0; }
    std::size_t indent(std::size_t i) const noexcept { return m_indent[i]; }
    std::string_view text(std::size_t i) const noexcept { return m_text[i]; }
    // The line as a reader sees it after dedenting by `offset`: a blank line becomes empty once
    // anything was dedented, any other line loses `offset` leading spaces.
    std::string_view view(std::size_t i, std::size_t offset) const noexcept {
        if (m_blank[i]) return offset ? std::string_view() : m_text[i];
        return m_text[i].substr(offset);
    }
    std::uint32_t callout_close(std::size_t i) const noexcept { return m_callout_close[i]; }
    std::uint32_t callout_min(std::size_t i) const noexcept { return m_callout_min[i]; }

private:
    std::span<const std::string_view> m_text;
    std::vector<std::uint8_t> m_blank;
    std::vector<std::uint32_t> m_indent;
    std::vector<std::uint32_t> m_callout_close;
    std::vector<std::uint32_t> m_callout_min;
};

// Lines [begin, end) of a table, dedented by `offset` spaces, inside `depth` callouts.
struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t offset;
    std::size_t depth = 0;
};

// The blocks of a range; iterative over callouts.
Json read_range(const LineTable& table, Range range);
Read read_list_at(const LineTable& table, Range range);
Read raw_tail_at(const LineTable& table, Range range);
// The smallest indentation of the non-blank lines of [begin, end), or NONE.
std::uint32_t smallest_indent(const LineTable& table, std::size_t begin, std::size_t end) noexcept;

// Splits text at LF (after CR and CRLF became LF) into views of `text` or, when there were CRs,
// of `storage`.
std::vector<std::string_view> split_lines(std::string_view text, std::string& storage);
// A text as the reader takes it: valid UTF-8 without a leading byte-order mark. `storage` holds
// the repaired copy when one was needed.
std::string_view readable(std::string_view text, std::string& storage);
std::pair<Json, std::size_t> read_front_lines(std::span<const std::string_view> lines);

// Block objects with their members in the order the reader creates them.
// An empty object with room for `members` members, so that adding them does not reallocate.
Json object(std::size_t members = 4);
void add(Json& object, std::string_view key, Json value);
Json text_block(std::string_view type, std::string text);
Json raw_block(std::string text);

// Where the writer puts its lines: every line ends with LF; non-empty lines get the current
// indentation in front.
class Sink {
public:
    void line(std::string_view text);
    void set_indent(std::size_t spaces) noexcept { m_indent = spaces; }
    std::size_t indent() const noexcept { return m_indent; }
    std::size_t count() const noexcept { return m_count; }
    std::string& text() noexcept { return m_text; }
    std::vector<std::string> lines() const;

private:
    std::string m_text;
    std::size_t m_indent = 0;
    std::size_t m_count = 0;
};

void write_front(Sink& sink, const Json& meta);
void write_blocks(Sink& sink, const Json& blocks);
void write_list(Sink& sink, const Json& block);
void write_table(Sink& sink, const Json& block);

// Members the writer reads: a value that is not an object has none, a list that is not a list is
// absent.
const Json* member(const Json& object, std::string_view key) noexcept;
const Json& list_member(const Json& object, std::string_view key) noexcept;
// The member's text form; throws MissingMember when it is absent.
std::string required_text(const Json& object, std::string_view key, std::string_view where);

}  // namespace zabrel::blocks::detail
