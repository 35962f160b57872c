#pragma once
// The pieces the site assembly puts into its templates: templates parsed once, the navigation
// rendered once per site and spliced for each page, breadcrumbs, pager, cards, logo and favicon.
// Templates, navigation and the search index are made so that a build of thousands of pages
// stays cheap.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/render.hpp"
#include "site/site.hpp"

namespace zabrel::site::fragments {

// A template cut once into literal text and placeholders; each placeholder whose name is among
// the given names is a slot filled by position, any other stays as written.
class Template {
public:
    Template(std::string_view text, const std::vector<std::string_view>& names);
    void fill_into(std::string& out, const std::vector<std::string_view>& values) const;
    std::size_t literal_size() const { return m_literal_size; }

private:
    struct Piece {
        std::string text;
        int slot = -1;  // -1: literal text
    };
    std::vector<Piece> m_pieces;
    std::size_t m_literal_size = 0;
};

// Records the warning for one drawing of a section icon the library lacks.
void warn_missing_icon(Context& context, std::string_view name);

// The navigation of all sections with one prefix, rendered once. A page's navigation differs
// only in its open section and its active link, which are spliced in.
class Navigation {
public:
    Navigation(const Context& context, const render::Document& document, std::string_view prefix);
    // Records the warnings of one drawing: one per section whose icon the library lacks, as
    // drawing the navigation afresh would.
    void record_drawing(Context& context) const;
    // Appends the navigation for the page (none: no current page). Safe on several threads.
    void append(std::string& out, std::optional<std::size_t> current) const;
    std::size_t size() const { return m_closed_size; }

private:
    struct Piece {
        std::string closed;     // the whole section, closed
        std::string open_head;  // up to the opening of its list, open
        std::string items;      // its items, inactive
        std::vector<std::size_t> item_starts;  // offset of each item in `items`, and the end
    };
    const render::Document& m_document;
    std::string m_prefix;
    std::vector<Piece> m_sections;
    std::vector<std::string> m_missing;  // names of the missing icons, one per section drawn
    std::size_t m_closed_size = 0;
};

// The project's logo for this build: the setting, and the file name copied into assets.
struct Logo {
    std::string setting;              // trimmed; empty: no logo wanted
    std::optional<std::string> file;  // present when the logo exists
};
// Takes the logo from the images folder into the staging site's assets. Only a plain file name
// is accepted; anything else (a path, "." or "..") is a missing logo.
Logo take_logo(Context& context, std::string_view setting, const std::filesystem::path& assets);
// The logo image, or the default mark (warning "логотип «{name}» не найден" when the setting
// named a file that is not there).
std::string logo_html(Context& context, const Logo& logo, std::string_view prefix);
std::string favicon_html(const Logo& logo, std::string_view prefix);

std::string crumbs_html(const render::Document& document, const render::Page& page);
std::string pager_html(const render::Document& document, const render::Page& page);
// "ещё 1 страница", "ещё 3 страницы", "ещё 25 страниц".
std::string more_pages(std::size_t count);
// How many pages a home card lists before "ещё N страниц".
inline constexpr std::size_t CARD_PAGES = 6;
// One card per section for the home page, icons drawn through the context: the first CARD_PAGES
// pages and, for a longer section, a link "ещё N страниц" to the first page not listed.
std::string cards_html(Context& context, const render::Document& document);

// A template's placeholders {{name}} replaced in one pass; a name without a value stays as it
// is; inserted values are never scanned again.
std::string fill(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values);
// A section icon from the context's library; a name the library lacks warns and draws `book`.
std::string icon(Context& context, std::string_view name, std::string_view cls = "i");
// The "На этой странице" box, or empty for a page without headings.
std::string toc_html(const render::Page& page);
// The media type a favicon announces by the logo's extension, or empty.
std::string_view icon_type(std::string_view logo);

}  // namespace zabrel::site::fragments
