/*
 * Makes the HTML pieces a built site is put together from and sets them into page templates.
 * Template text and navigation are prepared once, then copied into each page with only the
 * changing parts swapped. The logo has to be taken first, because the logo and favicon markup are
 * both made from its result. Functions given a modifiable Context can record issues, so the build
 * calls them on one thread in reading order. Filling, navigation copying, crumbs, contents and
 * pager work from data already loaded, which lets the build run them for several pages at once.
 */
#include "site/fragments.hpp"

#include <algorithm>

#include "base/regex.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "site/assets.hpp"
#include "site/html.hpp"
#include "site/icons.hpp"

namespace zabrel::site {

namespace {

// Inline, so it needs no file in the site; currentColor makes it follow the text colour around it.
constexpr std::string_view DEFAULT_MARK =
    R"(<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><path d="M3 5h18l-9 14z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>)";

// The prefix goes in unescaped, so it has to be a plain relative path such as "../" or an empty
// one.
std::string link_item(std::string_view prefix, const render::Page& page, bool active) {
    std::string out = "<li><a href=\"";
    out += prefix;
    out += html::attr(page.url);
    out += "\"";
    if (active) out += " class=\"active\" aria-current=\"page\"";
    out += ">" + html::esc(page.title) + "</a></li>";
    return out;
}

}  // namespace

namespace fragments {

// Russian picks the noun form by the last digit, except that 11 to 14 take the third form. So 21
// gives "страница" and 22 "страницы", while 12 ends in 2 but falls in the 12–14 exception and
// gives "страниц".
std::string more_pages(std::size_t count) {
    const std::size_t last = count % 10, tens = count % 100;
    const char* word = (last == 1 && tens != 11)                             ? "страница"
                       : (last >= 2 && last <= 4 && (tens < 12 || tens > 14)) ? "страницы"
                                                                              : "страниц";
    return "ещё " + std::to_string(count) + " " + word;
}

// Cuts the text into alternating literals and slots, a slot being the index of its name in the
// list. With "x" as the only name, "a{{x}}b" becomes "a", slot 0, "b"; with "x" unknown it stays
// one literal.
Template::Template(std::string_view text, const std::vector<std::string_view>& names) {
    static const regex::Regex PLACEHOLDER(R"(\{\{(\w+)\}\})");
    // The matches are read against this repaired copy, so their offsets fit it and not the text
    // passed in.
    const std::string source = utf8::repair(text);
    std::size_t at = 0;
    std::string literal;
    for (const auto& match : PLACEHOLDER.find_all(source, regex::Subject::trusted)) {
        literal.append(source, at, match.start() - at);
        at = match.end();
        int slot = -1;
        // The search does not stop at the first hit: of two equal names the later one gets the
        // slot.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == match.view(1)) slot = static_cast<int>(i);
        if (slot < 0) {
            literal += match.view();  // a placeholder without a value stays as written
            // The literal is not closed here, so the text that follows joins the same piece.
            continue;
        }
        m_literal_size += literal.size();
        m_pieces.push_back(Piece{std::move(literal), -1});
        // A moved-from string has unspecified content; clearing it makes the next literal start
        // empty.
        literal.clear();
        m_pieces.push_back(Piece{{}, slot});
    }
    // The tail after the last known placeholder, or the whole text when there was none.
    literal.append(source, at, std::string::npos);
    m_literal_size += literal.size();
    m_pieces.push_back(Piece{std::move(literal), -1});
}

// Values go in by position, in the order of the names given to the constructor. They are neither
// escaped nor searched for placeholders, so callers escape plain text first. A slot past the end
// of the list adds nothing.
void Template::fill_into(std::string& out, const std::vector<std::string_view>& values) const {
    for (const auto& piece : m_pieces) {
        if (piece.slot < 0) {
            out += piece.text;
        } else if (static_cast<std::size_t>(piece.slot) < values.size()) {
            out += values[static_cast<std::size_t>(piece.slot)];
        }
    }
}

void warn_missing_icon(Context& context, std::string_view name) {
    const std::string quoted = "«" + std::string(name) + "»";
    context.warn("раздел ссылается на несуществующий значок " + quoted + ", подставлен запасной",
                 Note("icon", "warn", "Значка нет в справочнике", "значок " + quoted + ", подставлен запасной"));
}

// Renders each section once in two forms: complete and closed, and as an open head with its items,
// from which the current page's entry can be replaced.
Navigation::Navigation(const Context& context, const render::Document& document, std::string_view prefix)
    : m_document(document), m_prefix(prefix) {
    const std::string chevron = icons::ui_svg("chevron", "i chev");
    for (const auto& section : document.sections) {
        const std::string name = section.icon();
        // The context is read-only here, so missing names are kept for record_drawing. Two
        // sections with the same missing icon add it twice.
        if (!context.icons.contains(std::string(name))) m_missing.push_back(name);
        const std::string summary =
            "<summary>" + icons::svg(context.icons, name) + "<span>" + html::esc(section.title_or_id()) + "</span>" +
            chevron + "</summary><ul>";
        Piece piece;
        piece.open_head = "<details class=\"nav-section\" open>" + summary;
        for (std::size_t index : section.pages) {
            // Byte offsets of the items. Items of 40, 50 and 45 bytes give 0, 40, 90 and, with the
            // closing entry added after the loop, 135.
            piece.item_starts.push_back(piece.items.size());
            piece.items += link_item(m_prefix, document.pages[index], false);
        }
        // The closing entry gives the last item an end, so append can read position + 1 for it
        // too.
        piece.item_starts.push_back(piece.items.size());
        piece.closed = "<details class=\"nav-section\">" + summary + piece.items + "</ul></details>";
        m_closed_size += piece.closed.size();
        m_sections.push_back(std::move(piece));
    }
}

// Called once per page drawn, so a missing icon is reported for each page although the markup was
// made only once.
void Navigation::record_drawing(Context& context) const {
    for (const auto& name : m_missing) warn_missing_icon(context, name);
}

// Copies every section closed except the one holding the current page; without a current page all
// stay closed. It changes no member, so several threads can share one Navigation.
void Navigation::append(std::string& out, std::optional<std::size_t> current) const {
    const render::Page* page = current ? &m_document.pages[*current] : nullptr;
    for (std::size_t s = 0; s < m_sections.size(); ++s) {
        const Piece& piece = m_sections[s];
        if (!page || page->section != s) {
            out += piece.closed;
            continue;
        }
        // The section must list the current page: the offsets are read at its position and the one
        // after.
        const auto& indices = m_document.sections[s].pages;
        std::size_t position = 0;
        while (position < indices.size() && indices[position] != *current) ++position;
        out += piece.open_head;
        // Everything before the current item, then its active form, then everything after it. With
        // offsets 0, 40, 90, 135 and position 1, bytes 0–39 and 90–134 are kept.
        out.append(piece.items, 0, piece.item_starts[position]);
        out += link_item(m_prefix, *page, true);
        out.append(piece.items, piece.item_starts[position + 1], std::string::npos);
        out += "</ul></details>";
    }
}

// The result has three states: a file to show; a setting without a file, which logo_html reports;
// and, for an SVG that could not be cleaned, an empty Logo that raises no second warning.
Logo take_logo(Context& context, std::string_view setting, const std::filesystem::path& assets) {
    Logo logo;
    logo.setting = std::string(utf8::trim(setting));
    const std::string& name = logo.setting;
    // The setting names a file in the images folder; a path in it would read a file elsewhere and
    // write outside the site, so only a plain file name counts.
    const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                       name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
    const auto file = plain ? assets::source_file(context, name) : std::nullopt;
    if (!file) return logo;
    // With an error code exists does not throw; a failed check counts as absent and the copy is
    // tried.
    std::error_code ec;
    if (utf8::to_lower(name).ends_with(".svg")) {
        const auto cleaned = assets::cleaned_svg(context, *file, name);
        if (!cleaned) return Logo{};  // told already; the site shows the theme's mark
        write_site_file(assets / name, *cleaned);
    } else if (!std::filesystem::exists(assets / name, ec)) {
        copy_site_file(*file, assets / name);
    }
    logo.file = name;
    return logo;
}

// Warns on each call while the setting names a file that was not found, so the count follows the
// pages drawn.
std::string logo_html(Context& context, const Logo& logo, std::string_view prefix) {
    if (logo.file)
        return "<img class=\"logo-img\" src=\"" + std::string(prefix) + "assets/" + html::attr(*logo.file) + "\" alt=\"\">";
    if (!logo.setting.empty())
        context.warn("логотип «" + logo.setting + "» не найден", Note("theme", "warn", "Логотип не найден", logo.setting));
    return std::string(DEFAULT_MARK);
}

// Without a logo file there is no link at all; for an unknown extension only the type is left out.
std::string favicon_html(const Logo& logo, std::string_view prefix) {
    if (!logo.file) return {};
    const std::string_view type = icon_type(*logo.file);
    std::string out = "<link rel=\"icon\"";
    if (!type.empty()) out += " type=\"" + std::string(type) + "\"";
    return out + " href=\"" + std::string(prefix) + "assets/" + html::attr(*logo.file) + "\">";
}

// The section crumb leads to the section's first page, so the section must not be empty. Links
// climb one level because pages lie in a folder per section.
std::string crumbs_html(const render::Document& document, const render::Page& page) {
    const render::Section& section = document.sections[page.section];
    const render::Page& first = document.pages[section.pages.front()];
    return "<a href=\"../index.html\">Документация</a><span class=\"sep\">/</span><a href=\"../" +
           html::attr(first.url) + "\">" + html::esc(section.title_or_id()) +
           "</a><span class=\"sep\">/</span><span>" + html::esc(page.title) + "</span>";
}

std::string pager_html(const render::Document& document, const render::Page& page) {
    std::string out;
    if (page.prev) {
        const auto& prev = document.pages[*page.prev];
        out += "<a class=\"pager-link prev\" href=\"../" + html::attr(prev.url) + "\"><small>Назад</small><span>" +
               html::esc(prev.title) + "</span></a>";
    }
    if (page.next) {
        const auto& next = document.pages[*page.next];
        out += "<a class=\"pager-link next\" href=\"../" + html::attr(next.url) + "\"><small>Далее</small><span>" +
               html::esc(next.title) + "</span></a>";
    }
    return out;
}

std::string cards_html(Context& context, const render::Document& document) {
    std::string out;
    for (const auto& section : document.sections) {
        // An empty section has no first page to open, so its title links to "#".
        const std::string first = section.pages.empty() ? "#" : html::attr(document.pages[section.pages.front()].url);
        out += "<section class=\"card\"><h2>" + icon(context, section.icon()) + "<a href=\"" + first + "\">" +
               html::esc(section.title_or_id()) + "</a></h2><p class=\"blurb\">" +
               html::esc(section.object.is_object() ? json::text_field(section.object, "blurb") : std::string()) +
               "</p><ul>";
        // A long section shows its first pages and leads on to the rest: a home page of thousands
        // of links is heavy to load and nobody reads it.
        const std::size_t shown = std::min(section.pages.size(), CARD_PAGES);
        for (std::size_t k = 0; k < shown; ++k) {
            const auto& page = document.pages[section.pages[k]];
            out += "<li><a href=\"" + html::attr(page.url) + "\">" + html::esc(page.title) + "</a></li>";
        }
        // The link opens the first page left out. If CARD_PAGES were 5, a section of 7 would link
        // to index 5 with "ещё 2 страницы".
        if (shown < section.pages.size()) {
            const auto& next = document.pages[section.pages[shown]];
            out += "<li class=\"more\"><a href=\"" + html::attr(next.url) + "\">" +
                   more_pages(section.pages.size() - shown) + "</a></li>";
        }
        out += "</ul></section>";
    }
    return out;
}

// The views point into the caller's pairs, which outlive the call. Names and texts are added
// together, so slot i always meets value i.
std::string fill(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string_view> names, texts;
    for (const auto& [name, value] : values) {
        names.push_back(name);
        texts.push_back(value);
    }
    std::string out;
    Template(text, names).fill_into(out, texts);
    return out;
}

std::string icon(Context& context, std::string_view name, std::string_view cls) {
    if (!context.icons.contains(std::string(name))) warn_missing_icon(context, name);
    return icons::svg(context.icons, name, cls);
}

std::string toc_html(const render::Page& page) {
    if (page.toc.empty()) return {};
    std::string out = "<nav class=\"toc\" aria-label=\"Содержание страницы\"><div class=\"toc-title\">На этой странице</div><ul>";
    for (const auto& entry : page.toc)
        out += "<li class=\"lvl" + std::to_string(entry.level) + "\"><a href=\"#" + html::attr(entry.id) + "\">" +
               html::esc(entry.name) + "</a></li>";
    return out + "</ul></nav>";
}

// Judged by the last extension alone, in any case: "mark.v2.PNG" gives image/png. The file's
// content is not looked at.
std::string_view icon_type(std::string_view logo) {
    const auto dot = logo.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string ext = utf8::to_lower(logo.substr(dot));
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".webp") return "image/webp";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".ico") return "image/x-icon";
    return {};
}


}  // namespace fragments

}  // namespace zabrel::site
