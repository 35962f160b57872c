#pragma once
// Finding pages of the open document by a word or phrase, for the editor's search box. Every
// search sees the page files as they are now (the words of a page are kept only as long as its
// file is unchanged, page_cache.hpp). Letter case is ignored and ё reads as е on both sides, as
// Russian text is written either way. Each hit carries a snippet in three parts, so that the
// editor page draws the highlight itself and no HTML is ever built from page text. Positions are
// counted in characters (code points), never in bytes.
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

// The text as search compares it: lower case code point by code point, ё and Ё as е.
std::string folded(std::string_view text);

// {before, match, after} around the first occurrence of needle (already folded) in flat, compared
// folded; the first 120 characters as `before` when there is none. A cut context is marked with
// "…"; the match is the text's own, in its own letter case and with its own ё.
Json snippet(std::string_view flat, std::string_view needle);

// At most SEARCH_LIMIT results {section, sectionTitle, icon, slug, title, rank, snippet}: rank 3
// for a title match, 2 for a summary match, 1 for a body match (all folded); sorted by rank, then
// title.
// Empty for a query shorter than two characters after trimming (the open document is then not
// needed).
Json search_pages(std::string_view query);

}  // namespace zabrel::editor::search
