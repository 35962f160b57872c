#include "editor/search.hpp"

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "markup/blocks.hpp"
#include "projects/workspace.hpp"

namespace zabrel::search {

namespace {

std::u32string lowered(std::string_view text) { return utf8::to_lower_simple(utf8::to_u32(text)); }

bool contains(std::string_view text, const std::u32string& needle) {
    return lowered(text).find(needle) != std::u32string::npos;
}

struct Hit {
    Json result;
    int rank;
    std::string title;
};

}  // namespace

std::string flatten(std::string_view text) {
    static const regex::Regex link(R"(!?\[([^\]]*)\]\([^)]*\))");
    static const regex::Regex marks("[#*`>|]+");
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::repair(text);
    const std::string plain = marks.replace(
        link.replace(valid, [](const regex::Match& m) { return m.str(1); }, regex::Subject::trusted), " ",
        regex::Subject::trusted);
    std::string out;
    out.reserve(plain.size());
    bool blank = false;
    for (std::size_t i = 0; i < plain.size();) {
        const std::size_t start = i;
        const char32_t c = utf8::next(plain, i);
        if (utf8::is_space(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out.append(plain, start, i - start);
    }
    return out;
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
    const std::u32string needle = lowered(utf8::trim(query));
    if (needle.size() < 2) return Json::array();
    const std::string needle_text = utf8::from_u32(needle);
    const auto content = workspace::P.content();
    std::vector<Hit> hits;
    for (const auto& record : pages::read_sections()) {
        if (!record.is_object()) continue;
        const std::string id = json::text_field(record, "id");
        for (const auto& file : pages::section_pages(content, id)) {
            std::string text;
            try {
                text = files::read(file);
            } catch (const FileError&) {
                continue;
            }
            const auto [meta, body] = blocks::split_front(text);
            const std::string slug = file.stem().string();
            std::string title = json::text_field(meta, "title");
            if (title.empty()) title = slug;
            const std::string summary = json::text_field(meta, "summary");
            const std::string flat = flatten(body);
            const bool in_summary = contains(summary, needle);
            const bool in_body = contains(flat, needle);
            const int rank = contains(title, needle) ? 3 : in_summary ? 2 : in_body ? 1 : 0;
            if (rank == 0) continue;
            std::string icon = json::text_field(record, "icon");
            if (icon.empty()) icon = "book";
            Json result = {{"section", id},
                           {"sectionTitle", json::text_field(record, "title")},
                           {"icon", icon},
                           {"slug", slug},
                           {"title", title},
                           {"rank", rank},
                           {"snippet", snippet(in_body && !in_summary ? flat : summary, needle_text)}};
            hits.push_back({std::move(result), rank, title});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.title < b.title;
    });
    Json out = Json::array();
    for (std::size_t i = 0; i < hits.size() && i < SEARCH_LIMIT; ++i) out.push_back(std::move(hits[i].result));
    return out;
}

}  // namespace zabrel::search
