// The editor's readers of page text on any bytes: they never fail; the header scanner agrees
// with the page reader; on UTF-8 text the link finder finds exactly the matches of the
// whole-text pattern; the code stretches lie in order within the text, and the page's own links
// are those of the finder outside them; the snippet cut never splits a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/links.hpp"
#include "editor/pages.hpp"
#include "editor/search.hpp"
#include "markup/blocks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zabrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto links = editor::pages::links_of(text);
    const auto header = editor::pages::front_matter(text);
    const auto code = editor::pages::code_stretches(text);
    for (std::size_t i = 0; i < code.size(); ++i)
        if (code[i].first >= code[i].second || code[i].second > text.size() ||
            (i > 0 && code[i - 1].second > code[i].first))
            std::abort();
    const auto own = editor::pages::page_links(text);
    std::size_t found = 0;
    for (const auto& link : links) {
        bool in_code = false;
        for (const auto& [begin, end] : code) in_code = in_code || (begin <= link.start && link.start < end);
        if (in_code) continue;
        if (found >= own.size() || !(own[found] == link)) std::abort();
        ++found;
    }
    if (found != own.size()) std::abort();
    if ((header.end > 0) != (blocks::read_front(blocks::as_lines(text)).second > 0)) std::abort();
    if (!utf8::is_valid(text)) return 0;
    static const regex::Regex re(editor::pages::LINK_RE);
    const auto matches = re.find_all(text);
    if (matches.size() != links.size()) std::abort();
    for (std::size_t i = 0; i < links.size(); ++i)
        if (matches[i].start() != links[i].start || matches[i].end() != links[i].end) std::abort();
    const std::string flat = editor::search::flatten(text);
    const Json cut = editor::search::snippet(flat, flat.size() > 2 ? flat.substr(0, 2) : "zz");
    for (const char* part : {"before", "match", "after"})
        if (!utf8::is_valid(cut[part].get<std::string>())) std::abort();
    return 0;
}
