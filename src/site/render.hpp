#pragma once
// The pages of a document in reading order, and the HTML of each page's body: the block model
// rendered, links between pages rewritten to the built file names, images replaced by their
// compressed copies, image-only paragraphs made figures, tables put in scroll wrappers, and
// every link recorded for the checks of the site assembly.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "projects/project.hpp"
#include "site/html.hpp"
#include "site/site.hpp"

namespace zabrel::site::render {

// A link found in a page: the address as written (absent for a link inside the page), the key
// "{section id}/{slug}" of the page it points to (absent when it leaves the content folder),
// and the "#…" part or empty.
struct Link {
    std::optional<std::string> target;
    std::optional<std::string> key;
    std::string anchor;
    bool operator==(const Link&) const = default;
};

// A section of sections.json with its pages in reading order (indices into the page list).
struct Section {
    Json object;
    std::vector<std::size_t> pages;

    std::string id() const;
    std::string title() const;          // as written
    std::string title_or_id() const;    // what the writer and the reader see
    std::string icon() const;           // "book" when it names none
};

struct Page {
    std::size_t section = 0;  // index into the section list
    std::filesystem::path path;
    std::string slug;
    Json meta = Json::object();
    std::string body;
    std::string title;
    std::string summary;
    long long order = project::LAST_ORDER;
    std::string html;
    std::vector<html::TocEntry> toc;
    std::vector<std::string> anchors;  // the id of every heading of the body, wherever it stands
    std::vector<std::string> images;  // file names shown, each once, in the order first shown
    std::vector<Link> links;
    std::optional<std::size_t> prev, next;
    std::string url;  // "{section id}/{slug}.html"

    std::string key() const;  // "{section id}/{slug}"
};

struct Document {
    std::vector<Section> sections;
    std::vector<Page> pages;  // reading order
};

// A link to a page in a body's HTML, as the expression href="([^"#]+?\.md)(#[^"]*)?" finds it:
// where the match starts and ends, the address (group 1) and its "#…" part (group 2, or empty).
struct PageLinkAt {
    std::size_t start = 0, end = 0;
    std::string_view target, anchor;
};
// Every such link, left to right, as the expression's matches come (found by plain searches).
std::vector<PageLinkAt> page_links(std::string_view html);

// The site's order of a front-matter `order`: a number cut toward zero; absent, empty, 0 or not a
// number gives project::LAST_ORDER.
long long page_order(const Json& meta);

// Reads every section's pages, warning about sections without a folder (or whose id is not a
// slug, so that no page is ever read or written outside the content folder) and pages without
// front matter. A page file that is not UTF-8 throws FileError: the build ends before the swap.
// The files are read on up to `threads` threads (0: one per core); issues come in reading order.
Document load_pages(Context& context, const Json& sections, unsigned threads = 1);

// Parses a page's body and renders it: fills html (tables in their wrappers, images not placed
// yet), toc, anchors and links. Heading ids are unique on the page and never one of
// context.template_ids.
// Touches no shared state, so pages may be rendered on several threads.
void render_body(const Context& context, Page& page);
// The image file names the page's HTML shows, in order, repeats included (for conversions
// started ahead).
std::vector<std::string> shown_images(const Page& page);
// Places the images (emit_image) and makes figures. Runs in reading order.
void place_images(Context& context, const Document& document, Page& page);
// render_body, then place_images.
void render_page(Context& context, const Document& document, Page& page);

}  // namespace zabrel::site::render
