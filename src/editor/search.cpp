#include "editor/search.hpp"

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::search {

namespace {

bool contains(std::string_view text, std::string_view needle) { return utf8::lower_each(text).find(needle) != std::string::npos; }

struct Hit {
    Json result;
    int rank;
    std::string title;
    std::string source;  // the text the snippet is cut from
};

// One scan instead of two substitutions and a pass for blanks: a link or image becomes its
// bracketed text, and since a run of marks becomes a blank that the next step joins with the
// blanks around it, marks count as blanks. The first "]" after a "[" and the first ")" after
// its "](" are found once each for the whole text, so no text takes more than one pass.
std::string flatten_valid(std::string_view all) {
    std::string out;
    out.reserve(all.size());
    bool blank = false;
    // Copies a stretch of valid UTF-8, a run of blanks and marks becoming one blank. Only ASCII,
    // U+0085, U+00A0 and characters of three or four bytes can be blanks.
    const auto put = [&](std::string_view part) {
        std::size_t kept = 0;  // start of the stretch not yet copied
        const auto keep_until = [&](std::size_t at) {
            if (at == kept) return;
            if (blank && !out.empty()) out += ' ';
            blank = false;
            out.append(part, kept, at - kept);
        };
        for (std::size_t i = 0; i < part.size();) {
            const unsigned char byte = static_cast<unsigned char>(part[i]);
            std::size_t next = i + 1;
            bool is_space;
            if (byte < 0x80) {
                is_space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F) ||
                           byte == '#' || byte == '*' || byte == '`' || byte == '>' || byte == '|';
            } else if (byte >= 0xC3 && byte < 0xE0) {
                is_space = false;
                next = i + 2;
            } else {
                next = i;
                is_space = utf8::is_space(utf8::next(part, next));
            }
            if (is_space) {
                keep_until(i);
                kept = next;
                blank = true;
            }
            i = next;
        }
        keep_until(part.size());
    };
    // The first position at or after `from` of c, remembered while it stays ahead.
    struct Next {
        char c;
        std::size_t at = 0;
        bool known = false;
        std::size_t find(std::string_view in, std::size_t from) {
            if (!known || (at != std::string_view::npos && at < from)) {
                at = in.find(c, from);
                known = true;
            }
            return at;
        }
    } close_bracket{']'}, close_paren{')'};
    std::size_t done = 0;  // where the text not yet put begins
    for (std::size_t open = all.find('['); open != std::string_view::npos; open = all.find('[', open + 1)) {
        const std::size_t close = close_bracket.find(all, open + 1);
        if (close == std::string_view::npos) break;  // no later "[" can close either
        if (close + 1 >= all.size() || all[close + 1] != '(') continue;
        const std::size_t end = close_paren.find(all, close + 2);
        if (end == std::string_view::npos) break;
        // The "!" of an image belongs to the match (an earlier match ends with ")", never with it).
        const std::size_t start = open > 0 && all[open - 1] == '!' ? open - 1 : open;
        put(all.substr(done, start - done));
        put(all.substr(open + 1, close - open - 1));
        done = end + 1;
        open = end;
    }
    put(all.substr(done));
    return out;
}

}  // namespace

std::string flatten(std::string_view text) {
    if (utf8::is_valid(text)) return flatten_valid(text);
    return flatten_valid(utf8::repair(text));
}

Json snippet(std::string_view flat, std::string_view needle) {
    const std::u32string text = utf8::to_u32(flat);
    const std::u32string wanted = utf8::to_u32(needle);
    const std::size_t at = utf8::to_lower_simple(text).find(wanted);
    if (at == std::u32string::npos)
        return {{"before", utf8::from_u32(std::u32string_view(text).substr(0, 120))}, {"match", ""}, {"after", ""}};
    const std::size_t start = at > SNIPPET_PAD ? at - SNIPPET_PAD : 0;
    const std::size_t end = std::min(text.size(), at + wanted.size() + SNIPPET_PAD);
    const std::u32string_view all(text);
    std::string before = start > 0 ? "…" : "";
    before += utf8::from_u32(all.substr(start, at - start));
    std::string after = utf8::from_u32(all.substr(at + wanted.size(), end - at - wanted.size()));
    if (end < text.size()) after += "…";
    return {{"before", before}, {"match", utf8::from_u32(all.substr(at, wanted.size()))}, {"after", after}};
}

Json search_pages(std::string_view query) {
    const std::string needle = utf8::lower_each(utf8::trim(query));
    if (utf8::length(needle) < 2) return Json::array();
    const auto content = workspace::P.content();
    std::vector<Hit> hits;
    for (const auto& record : pages::read_sections()) {
        if (!record.is_object()) continue;
        const std::string id = json::text_field(record, "id");
        project::for_each_section_page(content, id, [&](const project::PageFile& page) {
            if (!page.text) return;
            const auto [meta, body] = pages::split_header(*page.text);
            const std::string slug(page.slug());
            std::string title = json::text_field(meta, "title");
            if (title.empty()) title = slug;
            const std::string summary = json::text_field(meta, "summary");
            const std::string flat = utf8::is_valid(body) ? flatten_valid(body) : flatten(body);
            const bool in_summary = contains(summary, needle);
            const bool in_body = contains(flat, needle);
            const int rank = contains(title, needle) ? 3 : in_summary ? 2 : in_body ? 1 : 0;
            if (rank == 0) return;
            std::string icon = json::text_field(record, "icon");
            if (icon.empty()) icon = "book";
            Json result = {{"section", id},
                           {"sectionTitle", json::text_field(record, "title")},
                           {"icon", icon},
                           {"slug", slug},
                           {"title", title},
                           {"rank", rank}};
            hits.push_back({std::move(result), rank, title, in_body && !in_summary ? flat : summary});
        });
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    // Snippets only for the results that are returned.
    Json out = Json::array();
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) {
        hits[i].result["snippet"] = snippet(hits[i].source, needle);
        out.push_back(std::move(hits[i].result));
    }
    return out;
}

}  // namespace zabrel::editor::search
