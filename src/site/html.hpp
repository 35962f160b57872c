#pragma once
// The HTML of a page body for the built site, from the block model and its inline markup, and
// the page's table of contents. Everything that is not one of the model's constructs is text and
// is escaped: a <div> typed into a paragraph reaches the reader as visible characters.
//
// The page rendering rewrites links, images and tables of this HTML with regular expressions, so
// the forms of <a>, <img>, the figure paragraph and <table> below are fixed.
#include <set>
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

// The ids of one page's headings, unique in document order. Every natural id (the anchor of the
// heading's text, a heading that literally reads "Итог 2" included) and every reserved id (those
// the page template gives its own elements: "main", "sidebar", …) is taken first; a heading
// whose natural id is reserved or already given gets the first free "{id}-2", "{id}-3", … So the
// first of two "Пример" headings keeps the id existing links use, and no heading takes the id of
// another heading or of the template.
class HeadingIds {
public:
    HeadingIds(const Json& blocks, std::set<std::string> reserved);
    // The id of the next heading block in document order; the heading is recorded.
    std::string take(const Json& heading);
    // The headings taken so far, in order.
    const std::vector<TocEntry>& headings() const { return m_headings; }

private:
    std::vector<TocEntry> m_headings;
    std::set<std::string> m_natural;
    std::set<std::string> m_reserved;
    std::set<std::string> m_given;
};

// One page body: its HTML, the entries of its top-level headings (the table of contents) and the
// ids of every heading the HTML carries, wherever it stands (callouts and list items too).
struct Body {
    std::string html;
    std::vector<TocEntry> toc;
    std::vector<std::string> anchors;
};
Body body_of(const Json& blocks, const std::set<std::string>& reserved = {});
// Every heading of the page in document order with its unique id (callouts and list items too),
// as the built page carries them. For link pickers and checks.
std::vector<TocEntry> headings_of(const Json& blocks, const std::set<std::string>& reserved = {});

// The HTML of each top-level block, joined with line breaks (body_of(blocks).html).
std::string page_html(const Json& blocks);
// One entry per top-level heading, in order (body_of(blocks).toc).
std::vector<TocEntry> toc_of(const Json& blocks);

// A heading's id comes from `ids` when given (unique per page), else from its text alone.
std::string block_html(const Json& block, HeadingIds* ids = nullptr);
std::string table_html(const Json& block);
std::string list_html(const Json& block, HeadingIds* ids = nullptr);
// The lines of one level of list items, starting from the given kind (true: numbered).
std::vector<std::string> items_html(const Json& items, bool ordered, HeadingIds* ids = nullptr);
// The item's own `ordered` when it has one, else the default.
bool kind_of(const Json& item, bool ordered);

}  // namespace zabrel::site::html
