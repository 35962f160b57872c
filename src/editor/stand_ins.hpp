#pragma once
// What the application state reports of the parts that publishing, the site build and the
// desktop window own, until those parts are wired in: their documented answers for
// "nothing has happened yet". Each value comes from one function here, so that wiring a part in
// replaces one function and nothing else.
#include <string_view>

#include "base/json.hpp"
#include "projects/project.hpp"

namespace zabrel::editor::stand_in {

// Publication: nothing was ever published, so every ready document is unpublished and all of
// its pages count as changed.
bool unpublished(const project::Document& document);      // document.is_ready()
bool published(const project::Document& document);        // false: no publication mark
int changed_pages(const project::Document& document);     // its page count
double published_at(const project::Project& project);     // 0: never
// The publish settings: the defaults {target "none", folder "", git false, remote "origin",
// branch "gh-pages", keepSources false, sourceBranch "main", author "", commitPrefix "docs:"}.
Json publish_config();

// Saves the publish settings of the settings operation. Until publishing is wired in it keeps
// them as they came in the project's zabrel-publish.json (the house JSON form); the publishing
// part replaces this with its own checked save.
void save_publish_config(const project::Project& project, const Json& publish);

// The build state before the first build: {at: 0, ok: true, running: false}.
Json build_state();

}  // namespace zabrel::editor::stand_in
