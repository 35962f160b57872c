#pragma once
// The block model of a page and its file format: front matter, a small Markdown dialect of eight
// block types, and the inline markup inside text fields. Reading never fails: any text is a page.
// Writing a model and reading it back gives the same model, apart from a fixed list of
// normalisations. Everything here is a pure function, safe on any thread.
//
// The model is ordered_json: a page is {meta, blocks}; a block is {"type": ..., members...} with
// its members in a fixed order; absent optional members stay absent.
#include <cstddef>
#include <optional>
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
    using Error::Error;
    const char* kind() const noexcept override { return "MissingMember"; }
};

// ---- Page files -------------------------------------------------------------------------------
// Bytes that are not UTF-8 read as U+FFFD.
Page parse(std::string_view text);
// Either argument may be null (empty). Throws MissingMember.
std::string serialize(const Json& meta, const Json& blocks);
Json read_meta(std::string_view text);
// (front matter, body lines joined by LF).
std::pair<Json, std::string> split_front(std::string_view text);
// (front matter, index of the first body line); the index is 0 exactly when there is none.
std::pair<Json, std::size_t> read_front(const std::vector<std::string>& lines);
// CRLF and CR become LF, then split at every LF.
std::vector<std::string> as_lines(std::string_view text);
// Runs of CR and LF become one space, then trimmed. Non-text values in their text form.
std::string one_line(const Json& value);
std::string one_line(std::string_view value);
std::string quote_meta(const Json& value);
std::string unquote_meta(std::string_view text);
// The block's `text` in its text form, or empty.
std::string text_of(const Json& block);

// ---- Inline markup ----------------------------------------------------------------------------
// Tokens: {type: text, text}, {type: strong|em, children}, {type: code, text},
// {type: image, alt, src}, {type: link, href, children}.
Json tokenize_inline(std::string_view src);
std::string plain_text(const Json& tokens);
// The images when the text is only images and white space (at least one), else nothing.
std::optional<Json> images_of(std::string_view text);
bool starts_block(std::string_view line);
bool needs_escape(std::string_view text);
std::string escape_start(std::string_view text);
std::string unescape_start(std::string_view line);
std::string unescape_brackets(std::string_view text);

// ---- Block reader and writer ------------------------------------------------------------------
Json parse_blocks(const std::vector<std::string>& lines);
std::vector<std::string> blocks_to_lines(const Json& blocks);
std::vector<std::string> block_to_lines(const Json& block);

}  // namespace zabrel::blocks
