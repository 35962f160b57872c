#pragma once
// The sections and pages of the open document: the section list, page headers, the tree the
// editor shows, the one way a request's page names become a path, the history kept before every
// overwrite, and the links between pages. Everything works on what the workspace has open for
// the current request and reads the files again on every call.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "projects/page_files.hpp"
#include "projects/project.hpp"

namespace zabrel::editor::pages {

namespace fs = std::filesystem;

// The most history versions kept per page.
inline constexpr std::size_t MAX_VERSIONS = 40;
// Markdown link targets that end in `.md`: group 1 the path, group 2 an optional "#anchor".
inline constexpr std::string_view LINK_RE = R"(\]\(([^)\s]+?\.md)(#[^)]*)?\))";

// The open document's sections.json. A missing or malformed file is a failure of the request
// (FileError, or the JSON parser's error).
Json read_sections();
// Replaces sections.json atomically in the house JSON form.
void write_sections(const Json& sections);

// The front matter of a page text by the page reader's rule (a first line "---", after a
// byte-order mark if any, and a later line "---", each trimmed; LF, CRLF and a lone CR end lines): the spans of the lines between the
// fences, without their line ends, and the offset just past the closing fence's line. Nothing
// (end 0) when the text has no front matter. Only the header is looked at.
struct FrontMatter {
    struct Line {
        std::size_t start, end;
    };
    std::vector<Line> lines;
    std::size_t end = 0;
};
FrontMatter front_matter(std::string_view text);

// The header of a page text, read from its front matter alone (the body is never decoded).
Json header_of(std::string_view text);
// The header and the rest of the text: what follows the front matter, or without front matter
// the whole text less a leading byte-order mark. Line ends stay as they are.
std::pair<Json, std::string_view> split_header(std::string_view text);
// The header of a page file; an empty mapping when the file cannot be read.
Json page_meta(const fs::path& path);
// The page order: a number, or text holding a finite decimal number (blanks, sign, fraction and
// exponent allowed); project::LAST_ORDER for anything else (absent, empty, a boolean, "десять", "inf").
double order_of(const Json& meta);
// An order as JSON: an integer when it is whole (999, not 999.0), else the fraction.
Json order_json(double order);

// The section nodes of the tree: each section record as stored plus `pages`, its page nodes
// {slug, title, summary, order} sorted by order, then title. A section whose id fails SLUG_OK,
// or whose folder is missing or lies outside the content folder, lists no pages.
Json build_tree();

// The resolved path of a page file of the open document (the file need not exist). Conflict
// "Недопустимое имя страницы или раздела" when a name fails SLUG_OK, "Путь за пределами папки
// содержания" when the path leaves the content folder; the workspace's Conflict when no document
// is open.
fs::path page_path(std::string_view section, std::string_view slug);

// The name recorded with a history version: the login name, else "локальный пользователь".
std::string author();

// Keeps a history version of a page file before it is overwritten or removed: {stamp}.md (a byte
// copy) and {stamp}.json ({author, at}) in history/{section}/{slug}/. A second version within
// the same second is {stamp}_02, then _03, …, so nothing is overwritten. At most MAX_VERSIONS
// remain. Nothing happens when the file does not exist.
void snapshot(const fs::path& path);
// The history versions of a page folder's `.md` files, oldest first: by stamp, then by the
// number of a same-second version ({stamp} before {stamp}_02 before {stamp}_10).
std::vector<fs::path> versions(const fs::path& folder);

// The order for a page added at the end of a section: the integer part of the greatest order
// other than LAST, plus 10; 10 for a section without such pages.
double next_order(std::string_view section);
// The text form of a whole order ("45").
std::string order_text(double order);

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

// Rewrites the links to a moved page in every page of the open document so that they reach its
// new place; the number of files changed.
int retarget_links(std::string_view old_section, std::string_view old_slug, std::string_view new_section,
                   std::string_view new_slug);
// The page text with its relative links to pages rewritten so that, read from to_folder, they
// reach what they reached from from_folder (used for a page that moves to another section).
// Links that reach outside the content folder stay as they are.
std::string rebase_links(std::string_view text, const fs::path& from_folder, const fs::path& to_folder);
// The titles of the pages that link to a page (each once, in visiting order).
std::vector<std::string> incoming_links(std::string_view section, std::string_view slug);

// How many sections of every document of the open project use each icon key (absent or empty
// counts as `book`); empty when no project is open.
Json section_icon_usage();

// The local time now in a strftime format ("%H:%M:%S"), from the clock that history stamps use.
std::string local_time(const char* format);

namespace testing {
// Makes the history clock answer this time (seconds since the epoch); 0 restores the real clock.
void set_clock(long long seconds);
}

}  // namespace zabrel::editor::pages
