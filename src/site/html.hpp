#pragma once
// The HTML of a page body for the built site, from the block model and its inline markup, and
// the page's table of contents. Everything that is not one of the model's constructs is text and
// is escaped: a <div> typed into a paragraph reaches the reader as visible characters.
//
// The page rendering rewrites links, images and tables of this HTML with regular expressions, so
// the forms of <a>, <img>, the figure paragraph and <table> below are fixed.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "markup/blocks.hpp"

namespace zabrel::site::html {

// One heading of a page: its anchor, its visible text and its level (2 when it has none).
struct TocEntry {
    std::string id;
    std::string name;
    int level = 2;
    bool operator==(const TocEntry&) const = default;
};

// The title line of a callout: note "Примечание", warning "Внимание", tip "Совет"; any other
// kind "Примечание".
std::string_view callout_title(std::string_view kind);

// Text escaping: & < > (quotes stay).
std::string esc(std::string_view text);
// Attribute escaping: & < > " ' (as &#x27;).
std::string attr(std::string_view text);
// The address without control characters, trimmed; empty when it names a scheme other than
// http, https, mailto or tel (a Windows drive letter counts as a scheme). Relative addresses pass.
std::string safe_url(std::string_view address);

// Inline markup to HTML.
std::string inline_html(std::string_view source);
std::string tokens_html(const blocks::Tokens& tokens);
// The visible text of inline markup, trimmed.
std::string plain(std::string_view source);
// The anchor of a heading, from what the reader sees.
std::string heading_id(std::string_view source);

// The HTML of each top-level block, joined with line breaks.
std::string page_html(const Json& blocks);
// One entry per top-level heading, in order.
std::vector<TocEntry> toc_of(const Json& blocks);

std::string block_html(const Json& block);
std::string table_html(const Json& block);
std::string list_html(const Json& block);
// The lines of one level of list items, starting from the given kind (true: numbered).
std::vector<std::string> items_html(const Json& items, bool ordered);
// The item's own `ordered` when it has one, else the default.
bool kind_of(const Json& item, bool ordered);

}  // namespace zabrel::site::html
