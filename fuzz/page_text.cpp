// The editor's readers of page text on any bytes: they never fail; the header scanner agrees
// with the page reader; on UTF-8 text the link finder finds exactly the matches of the
// whole-text pattern; the snippet cut never splits a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "editor/search.hpp"
#include "markup/blocks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zabrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto links = editor::pages::links_of(text);
    const auto header = editor::pages::front_matter(text);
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
