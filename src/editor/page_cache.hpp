#pragma once
// What the editor keeps of each page file between requests: its header, its links and its words
// for search. Every request still sees an edit made outside the editor at once: each use compares
// the file's stat (size, modification time in nanoseconds, file number) with the one the facts
// were taken from, and reads the file again only when it differs. The stats of a 2000-page
// document take a few milliseconds; reading and taking apart its 16 MB of text takes the rest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "editor/links.hpp"
#include "projects/page_files.hpp"

namespace zabrel::editor::pages {

struct PageFacts {
    Json header;          // the header mapping (empty for a file that cannot be read)
    std::string title;    // the header's title, or the slug when it has none
    std::string summary;  // the header's summary, or empty
    double order = 0;     // order_of(header)
    std::vector<Link> links;  // page_links of the text
    // The title, summary and flattened body lower-cased with ё read as е, as search compares them.
    std::string search_title, search_summary, search_body;
    // Every heading of the page with the id its built page gives it: [{id, text, level}].
    Json anchors;
    // Where the links lead (resolved paths), learnt by the links module as it needs them, for
    // the arrangement of folders and symbolic links it was learnt in (links.cpp).
    mutable std::vector<std::string> reached;
    mutable std::uint64_t reached_in = 0;
};

// Which facts a walk needs; the others may be missing from what it is given.
enum Facts : unsigned { HEADER = 1, LINKS = 2, SEARCH = 4, ANCHORS = 8 };

struct KnownPage {
    const project::PageFile& file;  // its text only when the walk had to read it
    const PageFacts& facts;
};
using KnownVisitor = std::function<void(const KnownPage& page)>;

// The pages of one section (or of every section folder) as the page lister finds them, each with
// the facts asked for.
void for_each_known_page(const std::filesystem::path& content, std::string_view section, unsigned facts,
                         const KnownVisitor& visit);
void for_each_known_content_page(const std::filesystem::path& content, unsigned facts, const KnownVisitor& visit);

// The ids no heading takes (those the page template gives its own elements), for the ANCHORS
// facts; when they change, every page's anchors are taken again.
void reserve_heading_ids(std::set<std::string> reserved);

// A number for the arrangement of a content folder's folders and symbolic links (with their
// targets), which decides where links between its pages lead. Page files coming and going, or
// changing, keep it; the same arrangement keeps its number.
std::uint64_t arrangement_of(const std::filesystem::path& content);

namespace testing {
// How many page files the cache has read since the program started.
std::size_t pages_read();
// Forgets every page.
void forget_pages();
// Whether folders are watched for changes (they are unless a test says otherwise).
void watch_folders(bool watch);
}  // namespace testing

}  // namespace zabrel::editor::pages
