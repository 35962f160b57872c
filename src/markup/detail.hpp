#pragma once
// The dialect's named helpers behind the face of markup/blocks.hpp: how lines begin, the escapes,
// the bracket and emphasis scans, each block reader on its own, the list and table helpers and
// the writer's pieces. For the module's own files and its tests; other libraries use the face.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "markup/blocks.hpp"
#include "markup/line_starts.hpp"

namespace zabrel::blocks::detail {

// ---- Page files -------------------------------------------------------------------------------
// (front matter, body lines joined by LF).
std::pair<Json, std::string> split_front(std::string_view text);
std::string quote_meta(const Json& value);
std::string unquote_meta(std::string_view text);

// ---- Inline markup ----------------------------------------------------------------------------
// The JSON form of tokens: {type, text}, {type, children}, {type, alt, src}, {type, href,
// children}, in the order of the editor page's tokenizer.
Json tokens_json(const Tokens& tokens);
// The images ({src, alt}) when the text is only images and white space, at least one; else nothing.
std::optional<Json> images_of(std::string_view text);

struct LinkAt {
    std::string text;    // between the brackets, backslash escapes removed
    std::string target;  // between the parentheses, verbatim
    std::size_t end;     // just after the closing parenthesis
};
// The bracket construct whose '[' is at `start`, or nothing.
std::optional<LinkAt> read_link_at(std::string_view src, std::size_t start);
// The closing mark of an emphasis whose mark ('*' or '_') is at i, or nothing.
std::optional<std::size_t> find_em_close(std::string_view src, std::size_t i);
// A Unicode letter or number, or '_'. Where there is no character (a text's edge) callers count
// that as no word character.
bool is_word(char32_t c) noexcept;
bool starts_block(std::string_view line) noexcept;
bool needs_escape(std::string_view text) noexcept;
std::string escape_start(std::string_view text);
std::string unescape_start(std::string_view line);
std::string unescape_brackets(std::string_view text);
// Whether the backslash at i of a bracket text is an escape that unescape_brackets removes: a
// character follows it, and that character is no line break (CR or LF).
inline bool escapes_next(std::string_view text, std::size_t i) noexcept {
    return i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r';
}

// ---- Block reader -----------------------------------------------------------------------------
// What a reader gives when it applies: the block and the index of the first line after it.
struct Read {
    Json block;
    std::size_t next;
};
std::optional<Read> read_callout(const std::vector<std::string>& lines, std::size_t i);
std::optional<Read> read_code(const std::vector<std::string>& lines, std::size_t i);
std::optional<Read> read_heading(const std::vector<std::string>& lines, std::size_t i);
std::optional<Read> read_table(const std::vector<std::string>& lines, std::size_t i);
std::optional<Read> read_list(const std::vector<std::string>& lines, std::size_t i);
Read read_paragraph(const std::vector<std::string>& lines, std::size_t i);
// A raw block of lines i to the end (trailing blank lines dropped); next is the end.
Read raw_tail(const std::vector<std::string>& lines, std::size_t i);

bool is_blank(std::string_view line) noexcept;
std::size_t indent_of(std::string_view line) noexcept;
std::vector<std::string> dedent(const std::vector<std::string>& lines);
std::vector<std::string> trim_trailing_blank(std::vector<std::string> lines);

std::vector<std::string> split_row(std::string_view line);
// One value per delimiter cell ("left", "center", "right" or ""), or nothing when all are empty.
std::optional<std::vector<std::string>> read_align(std::string_view line);

bool marker_is_ordered(std::string_view marker) noexcept;
std::size_t list_region_end(const std::vector<std::string>& lines, std::size_t start, bool ordered);

// The items of a list that a chunk of blocks may belong to: the last item whose content
// indentation is at most the chunk's indentation, else the last item. Going back from the last
// item, an item hides every earlier one whose content indentation is not smaller, so the
// candidates form a stack of growing content indentation and the owner is found by binary search.
class Owners {
public:
    // Item `index` (the next one) with its content indentation.
    void add(std::size_t content_indent, std::size_t index);
    // The owner of a chunk indented by `indent`; `last` is the index of the last item.
    std::size_t owner(std::size_t indent, std::size_t last) const;

private:
    std::vector<std::pair<std::size_t, std::size_t>> m_stack;
};

// The closing-fence test for an opening run of `length` backticks.
struct FenceClose {
    std::size_t length;
    bool operator()(std::string_view line) const noexcept { return closes_fence(line, length); }
};
FenceClose fence_close(std::size_t length) noexcept;

// ---- Block writer -----------------------------------------------------------------------------
inline constexpr std::string_view NEST_INDENT = "    ";
inline constexpr std::string_view ITEM_BLOCK_INDENT = "    ";

std::vector<std::string> blocks_to_lines(const Json& blocks);
std::vector<std::string> block_to_lines(const Json& block);
std::string escape_alt(const Json& text);
std::string escape_cell(const Json& text);
std::string row_to_line(const Json& cells);
std::string align_to_cell(const Json& value);
std::vector<std::string> table_to_lines(const Json& block);
std::vector<std::string> list_to_lines(const Json& block);
// The last item of the run of sub-items right after item `index`, or `index` itself.
std::size_t blocks_owner_end(const Json& items, std::size_t index);

}  // namespace zabrel::blocks::detail
