#pragma once
// The block model of a page and its file format: front matter, a small Markdown dialect of eight
// block types, and the inline markup inside text fields. Reading never fails: any text is a page.
// This is what other libraries use; the dialect's named helpers are in markup/detail.hpp, for
// the module's own files and its tests.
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
// Text entry points (parse, read_meta) read bytes that are not UTF-8 as U+FFFD and drop a
// byte-order mark at the very start, so a page saved with one keeps its front matter.
Page parse(std::string_view text);
// Either argument may be null (empty). A value that is not a mapping has no members; a list
// member that is not a list counts as absent. Throws MissingMember and then writes nothing.
// A text that would begin with U+FEFF begins with an empty line instead, so that reading it
// back does not take the character for a byte-order mark.
std::string serialize(const Json& meta, const Json& blocks);
Json read_meta(std::string_view text);
// A header value as a line of the front matter holds it ("title: {this}"): bare when it reads
// back as itself, else in the header's quotes (a title that begins and ends with a quote mark
// would lose them bare).
std::string header_text(std::string_view value);
// Where the reader sees code or raw text in a page text: fenced code blocks (fences included), a
// raw tail from a fence or a callout that never closes to the end, and code spans between two
// backticks of one paragraph, heading, item or table row; the front matter holds none. [begin,
// end) byte offsets, in order and apart. A link written there is an example, not a link.
std::vector<std::pair<std::size_t, std::size_t>> code_stretches(std::string_view text);
// (front matter, index of the first body line); the index is 0 exactly when there is none.
// A byte-order mark in front of the first line is ignored.
std::pair<Json, std::size_t> read_front(const std::vector<std::string>& lines);
// CRLF and CR become LF, then split at every LF; the empty text gives one empty line.
std::vector<std::string> as_lines(std::string_view text);
// read_front(as_lines(text)) with the body: the lines from the first body line on, joined with
// line feeds (all of them when there is no front matter), without a copy of each line.
struct FrontAndBody {
    Json meta;           // empty when there is no front matter
    bool found = false;  // whether there is front matter
    std::string body;
};
FrontAndBody read_front_and_body(std::string_view text);
// Runs of CR and LF become one space, then trimmed. Non-text values in their text form.
std::string one_line(const Json& value);
std::string one_line(std::string_view value);
inline std::string one_line(const std::string& value) { return one_line(std::string_view(value)); }
inline std::string one_line(const char* value) { return one_line(std::string_view(value)); }
// The block's `text` in its text form, or empty.
std::string text_of(const Json& block);

// The blocks of body lines (lines without line ends).
Json parse_blocks(const std::vector<std::string>& lines);
// The blocks of a body text without front matter: parse_blocks(as_lines(text)).
Json parse_body(std::string_view text);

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

}  // namespace zabrel::blocks
