#pragma once
// Finding pages of the open document by a word or phrase, for the editor's search box. Every
// search reads the page files again (no index to keep up to date). Each hit carries a snippet in
// three parts, so that the editor page draws the highlight itself and no HTML is ever built from
// page text. Positions are counted in characters (code points), never in bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zabrel::editor::search {

inline constexpr std::size_t SEARCH_LIMIT = 40;  // most results returned
inline constexpr std::size_t SNIPPET_PAD = 45;   // characters of context on each side

// A page body reduced to plain words: links and images become their bracketed text, runs of
// # * ` > | become a blank, runs of white space one blank, the ends trimmed.
std::string flatten(std::string_view text);

// {before, match, after} around the first occurrence of needle (already lower-cased code point
// by code point) in flat, compared in lower case; the first 120 characters as `before` when
// there is none. A cut context is marked with "…".
Json snippet(std::string_view flat, std::string_view needle);

// At most SEARCH_LIMIT results {section, sectionTitle, icon, slug, title, rank, snippet}: rank 3
// for a title match, 2 for a summary match, 1 for a body match; sorted by rank, then title.
// Empty for a query shorter than two characters after trimming (the open document is then not
// needed).
Json search_pages(std::string_view query);

}  // namespace zabrel::editor::search
