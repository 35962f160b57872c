#pragma once
// The block model of a page and its file format: front matter, a small Markdown dialect of eight
// block types, and the inline markup inside text fields. Reading never fails: any text is a page.
// Writing a model and reading it back gives the same model, apart from a fixed list of
// normalisations. Everything here is a pure function, safe on any thread.
//
// The model is ordered_json: a page is {meta, blocks}; a block is {"type": ..., members...} with
// its members in a fixed order; absent optional members stay absent. Positions in texts (inline
// scanning, link ends) are byte offsets into UTF-8; every mark the dialect uses is ASCII.
//
// Reading never recurses per level of nesting, so deeply nested callouts or brackets cannot
// exhaust the stack here. What is read stays shallow enough for the recursive walks of its users
// (JSON output, copies, rendering): nesting stops at MAX_CALLOUT_DEPTH callouts and at
// MAX_SPAN_DEPTH inline spans, as defined below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "markup/line_starts.hpp"

namespace zabrel::blocks {

struct Page {
    Json meta;    // ordered object: text, integer or decimal values
    Json blocks;  // array of blocks
};

// A model that lacks a member the writer needs (`text`, `kind`, `src`); the text names it.
class MissingMember : public Error {
public:
    MissingMember(std::string_view where, std::string member);
    const char* kind() const noexcept override { return "MissingMember"; }
    const std::string& member() const noexcept { return m_member; }

private:
    std::string m_member;
};

// A callout opening line inside this many callouts is not opened: like a callout that never
// closes, it and the rest of the enclosing text are one raw block, kept verbatim.
inline constexpr std::size_t MAX_CALLOUT_DEPTH = 100;
// Inside this many spans (strong, em, link; *** counts as strong and em) no further span opens:
// their marks are plain text there. Code spans and images, which hold no tokens, still apply.
inline constexpr std::size_t MAX_SPAN_DEPTH = 100;

// ---- Page files -------------------------------------------------------------------------------
// Text entry points (parse, read_meta, split_front) read bytes that are not UTF-8 as U+FFFD and
// drop a byte-order mark at the very start, so a page saved with one keeps its front matter.
Page parse(std::string_view text);
// Either argument may be null (empty). A value that is not a mapping has no members; a list
// member that is not a list counts as absent. Throws MissingMember and then writes nothing.
// A text that would begin with U+FEFF begins with an empty line instead, so that reading it
// back does not take the character for a byte-order mark.
std::string serialize(const Json& meta, const Json& blocks);
Json read_meta(std::string_view text);
// (front matter, body lines joined by LF).
std::pair<Json, std::string> split_front(std::string_view text);
// (front matter, index of the first body line); the index is 0 exactly when there is none.
// A byte-order mark in front of the first line is ignored.
std::pair<Json, std::size_t> read_front(const std::vector<std::string>& lines);
// CRLF and CR become LF, then split at every LF; the empty text gives one empty line.
std::vector<std::string> as_lines(std::string_view text);
// Runs of CR and LF become one space, then trimmed. Non-text values in their text form.
std::string one_line(const Json& value);
std::string one_line(std::string_view value);
inline std::string one_line(const std::string& value) { return one_line(std::string_view(value)); }
inline std::string one_line(const char* value) { return one_line(std::string_view(value)); }
std::string quote_meta(const Json& value);
std::string unquote_meta(std::string_view text);
// The block's `text` in its text form, or empty.
std::string text_of(const Json& block);

// ---- Inline markup ----------------------------------------------------------------------------
enum class TokenKind : std::uint8_t { text, strong, em, code, image, link };

class Tokens;
namespace detail {
class TokenList;
}

// One token: its kind and two places, 20 bytes and no heap of its own. What the places hold is
// read through the Tokens the token belongs to.
class Token {
public:
    TokenKind kind() const noexcept { return m_kind; }

private:
    friend class Tokens;
    friend class detail::TokenList;
    TokenKind m_kind = TokenKind::text;
    // text, code: the text; image: the alternative text; link: the address.
    std::uint32_t m_first_at = 0, m_first_size = 0;
    // image: the address; strong, em, link: the children (index of the first, count).
    std::uint32_t m_second_at = 0, m_second_size = 0;
};

// The tokens of one text: {text: text}, {strong, em: children}, {code: text}, {image: alt, src},
// {link: href, children}. Texts are views into the tokenized text wherever they stand in it as
// they are, so that text must outlive its Tokens; only unescaped link texts are copies.
class Tokens {
public:
    std::span<const Token> top() const noexcept { return m_top; }
    // Empty for text, code and image tokens.
    std::span<const Token> children(const Token& token) const noexcept;
    std::string_view text(const Token& token) const noexcept { return first(token); }  // text, code
    std::string_view alt(const Token& token) const noexcept { return first(token); }   // image
    std::string_view src(const Token& token) const noexcept;                           // image
    std::string_view href(const Token& token) const noexcept { return first(token); }  // link
    // Every token at any depth.
    std::size_t size() const noexcept { return m_top.size() + m_nested.size(); }

private:
    friend class detail::TokenList;
    std::string_view first(const Token& token) const noexcept;
    std::string_view piece(std::uint32_t at, std::uint32_t size) const noexcept;

    std::string_view m_source;     // the tokenized text, or m_repaired
    std::string m_repaired;        // the text made valid UTF-8, when it was not
    bool m_owns_source = false;    // m_repaired is the source
    std::string m_copies;          // texts that are no stretch of the source
    std::vector<Token> m_top;      // the top-level tokens
    std::vector<Token> m_nested;   // every run of children, each contiguous
};

// One pass per text: forward searches are remembered, brackets and parentheses are matched
// once, so no input makes it quadratic. Bytes that are not UTF-8 are read as U+FFFD. A text is
// read up to MAX_INLINE_TEXT bytes; what lies beyond is left out.
inline constexpr std::size_t MAX_INLINE_TEXT = (std::size_t(1) << 31) - 1;
Tokens tokenize_inline(std::string_view src);
// The tokens keep views into the text: a temporary text would leave them dangling.
Tokens tokenize_inline(std::string&& src) = delete;
// The visible text: text and code give their text, images nothing.
std::string plain_text(const Tokens& tokens);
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

// ---- Block reader -----------------------------------------------------------------------------
Json parse_blocks(const std::vector<std::string>& lines);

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
// The index of the item that takes a chunk indented by `indent`, given each item's content
// indentation: the last one whose content indentation is at most `indent`, else the last item;
// nothing when there are no items.
std::optional<std::size_t> attach_target(std::span<const std::size_t> content_indents, std::size_t indent);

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

}  // namespace zabrel::blocks
