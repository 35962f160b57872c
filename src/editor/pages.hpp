#pragma once
// The sections and pages of the open document: the section list, page headers, the tree the
// editor shows and the one way a request's page names become a path. (The history of pages is
// history.hpp's, the links between them links.hpp's.) Everything works on what the workspace has
// open for the current request and sees every change of the files at once.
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

// A page header longer than this is damaged (no writer writes one, and no tool needs one): it
// reads as empty, like the header of a page that cannot be read.
inline constexpr std::size_t MAX_HEADER = 65536;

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

// The order for a page added at the end of a section: the integer part of the greatest order
// other than LAST, plus 10; 10 for a section without such pages.
double next_order(std::string_view section);
// The text form of a whole order ("45").
std::string order_text(double order);

// Every page of the open document with its title and every heading with the id its built page
// gives it (unique in the page, never one of the page template's own ids):
// {"{section}/{slug}": {title, anchors: [{id, text, level}]}}, sections in list order.
Json page_anchors();

// The hex SHA-1 of a page text: what a window read, to tell whether the file changed since.
std::string digest(std::string_view text);

// How many sections of every document of the open project use each icon key (absent or empty
// counts as `book`); empty when no project is open.
Json section_icon_usage();

}  // namespace zabrel::editor::pages
