#pragma once
// Links between the pages of the open document: finding them in a page text (outside code, where
// a link is only an example), repairing them when a page moves, and listing the pages that link
// to a page.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zabrel::editor::pages {

namespace fs = std::filesystem;

// Markdown link targets that end in `.md`: group 1 the path, group 2 an optional "#anchor".
inline constexpr std::string_view LINK_RE = R"(\]\(([^)\s]+?\.md)(#[^)]*)?\))";

// A Markdown link to a page: where the match of LINK_RE lies in the text, its target path and
// its anchor ("#…" or empty).
struct Link {
    std::size_t start, end;
    std::string target, anchor;
    bool operator==(const Link&) const = default;
};
// Every match of LINK_RE in the text, left to right, as a search over the whole text finds
// them. A stretch that is not UTF-8 holds no link; the rest of the text need not be UTF-8.
std::vector<Link> links_of(std::string_view text);

// The stretches of a page text where the page reader sees code or raw text: fenced code blocks
// (fences included), a raw tail from a fence or a callout that never closes to the end, and code
// spans between two backticks of one paragraph, heading, item or table row. [begin, end) byte
// offsets, in order and apart.
using Stretch = std::pair<std::size_t, std::size_t>;
std::vector<Stretch> code_stretches(std::string_view text);
// The links of links_of that lie outside code_stretches: the links the page really has.
std::vector<Link> page_links(std::string_view text);

// A page file that an operation rewrote, with the digest of its new text.
struct Rewritten {
    fs::path path;
    std::string digest;
};
// Rewrites the links to a moved page in every page of the open document so that they reach its
// new place (links in code stay as they are); each page is kept as a history version first. The
// pages changed.
std::vector<Rewritten> retarget_links(std::string_view old_section, std::string_view old_slug,
                                      std::string_view new_section, std::string_view new_slug);
// The page text with its relative links to pages rewritten so that, read from to_folder, they
// reach what they reached from from_folder (used for a page that moves to another section).
// Links that reach outside the content folder, and links in code, stay as they are.
std::string rebase_links(std::string_view text, const fs::path& from_folder, const fs::path& to_folder);
// The titles of the pages that link to a page (each once, in visiting order); links in code do
// not count.
std::vector<std::string> incoming_links(std::string_view section, std::string_view slug);

}  // namespace zabrel::editor::pages
