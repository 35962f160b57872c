#pragma once
// One document into a complete static site, and a whole project into one site per document.
// Content comes from the document; the look (theme, accent colour, logo) and the images from the
// project. The site is assembled in "{out}.building" beside its final place and swapped in at
// the end, so a failed or interrupted build never leaves a half-written site where the old one
// was. Links between pages and to headings are checked and reported as build issues.
//
// Entry points: `build_project(project, sinks)` is what `zabrel build` and publishing call; it
// makes the build context, builds every ready document and returns them with the issues.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "projects/project.hpp"
#include "site/render.hpp"
#include "site/site.hpp"

namespace zabrel::site {

struct BuildOptions {
    // Threads for rendering, writing and image conversion: 0 one per core, 1 all on the caller's.
    // The output, issues and lines are the same for every value.
    unsigned threads = 0;
};

struct BuildResult {
    std::vector<project::Document> documents;  // the ready documents, in display order
    std::vector<Issue> issues;
};

// Builds every ready document of the project into its output folder. Progress lines and warning
// lines go to the sinks. Throws on an error that ends a document's build (a page that is not
// UTF-8, an unreadable sections.json, a theme without page.html or home.html, a file-system
// failure); the sites built before it stay, the one being built keeps its old site.
BuildResult build_project(const project::Project& project, Sinks sinks, BuildOptions options = {});

// The same on a context of the caller's (the issue list is cleared first).
std::vector<project::Document> build_project(Context& context, const project::Project& project,
                                             BuildOptions options = {});
// Builds one document into `out` (default: the document's output folder) and returns the
// absolute output folder.
std::filesystem::path build(Context& context, const project::Document& document,
                            const std::optional<std::filesystem::path>& out = std::nullopt,
                            BuildOptions options = {});

// The ids the project's page template gives its own elements ("main", "sidebar", …): the ids no
// heading takes. With html::headings_of they give a page's heading ids as its built page carries
// them (the editor's link picker and broken-link marks). Empty when the theme has no page.html.
std::set<std::string> page_template_ids(const project::Project& project);

namespace testing {
// Called at "render" (before each page's images are placed, in reading order) and "write"
// (before each page file is written) with the page's index; a test kills the process there.
void set_stage_hook(std::function<void(std::string_view stage, std::size_t page)> hook);
}  // namespace testing

}  // namespace zabrel::site
