#include "editor/search.hpp"

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/page_cache.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::search {

namespace {

namespace fs = std::filesystem;

// ё read as е, in text already lower-cased: both are two bytes, so positions stay.
std::string with_e_for_yo(std::string text) {
    for (std::size_t at = text.find("\xD1\x91"); at != std::string::npos; at = text.find("\xD1\x91", at + 2)) {
        text[at] = '\xD0';
        text[at + 1] = '\xB5';
    }
    return text;
}

// The same folding over code points, for the snippet's positions.
std::u32string fold_u32(std::u32string_view text) {
    std::u32string out = utf8::to_lower_simple(text);
    for (char32_t& c : out)
        if (c == 0x451) c = 0x435;
    return out;
}

// A page that matched; its answer is made only if it is among those returned.
struct Hit {
    int rank;
    std::size_t section;  // in the section list
    std::string slug, title, summary;
    bool from_body;  // the snippet is cut from the flattened body, else from the summary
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

std::string folded(std::string_view text) {
    return with_e_for_yo(utf8::lower_each(utf8::is_valid(text) ? std::string(text) : utf8::repair(text)));
}

std::string flatten(std::string_view text) {
    if (utf8::is_valid(text)) return flatten_valid(text);
    return flatten_valid(utf8::repair(text));
}

Json snippet(std::string_view flat, std::string_view needle) {
    const std::u32string text = utf8::to_u32(flat);
    const std::u32string wanted = utf8::to_u32(needle);
    const std::size_t at = fold_u32(text).find(wanted);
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
    const std::string needle = folded(utf8::trim(query));
    if (utf8::length(needle) < 2) return Json::array();
    const auto content = workspace::P.content();
    const Json sections = pages::read_sections();
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i].is_object()) continue;
        pages::for_each_known_page(content, json::text_field(sections[i], "id"), pages::HEADER | pages::SEARCH,
                                   [&](const pages::KnownPage& page) {
            const pages::PageFacts& facts = page.facts;
            const bool in_summary = facts.search_summary.find(needle) != std::string::npos;
            const bool in_body = facts.search_body.find(needle) != std::string::npos;
            const bool in_title = facts.search_title.find(needle) != std::string::npos;
            const int rank = in_title ? 3 : in_summary ? 2 : in_body ? 1 : 0;
            if (rank == 0) return;
            hits.push_back({rank, i, std::string(page.file.slug()), facts.title, facts.summary, in_body && !in_summary});
        });
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    // Answers and snippets only for the results that are returned: their bodies are flattened
    // again here, so that only the folded words of every page stay in memory.
    Json out = Json::array();
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) {
        const Hit& hit = hits[i];
        const Json& record = sections[hit.section];
        const std::string id = json::text_field(record, "id");
        std::string source = hit.summary;
        if (hit.from_body) {
            try {
                source = flatten(pages::split_header(files::read(content / id / (hit.slug + ".md"))).second);
            } catch (const FileError&) {
                source.clear();  // gone since the search began
            }
        }
        std::string icon = json::text_field(record, "icon");
        if (icon.empty()) icon = "book";
        out.push_back({{"section", id},
                       {"sectionTitle", json::text_field(record, "title")},
                       {"icon", icon},
                       {"slug", hit.slug},
                       {"title", hit.title},
                       {"rank", hit.rank},
                       {"snippet", snippet(source, needle)}});
    }
    return out;
}

}  // namespace zabrel::editor::search
