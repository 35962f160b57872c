/*
 * Answers publishing and build queries with constants or values taken straight from the document,
 * keeping no state between calls; saving the settings writes a file.
 */
#include "editor/stand_ins.hpp"

namespace zabrel::editor::stand_in {

bool unpublished(const project::Document& document) { return document.is_ready(); }

bool published(const project::Document&) { return false; }

// Readiness is not checked here: a 12-page document that is not ready still counts 12.
int changed_pages(const project::Document& document) { return document.page_count(); }

double published_at(const project::Project&) { return 0; }

Json publish_config() {
    return {{"target", "none"},     {"folder", ""},          {"git", false},
            {"remote", "origin"},   {"branch", "gh-pages"},  {"keepSources", false},
            {"sourceBranch", "main"}, {"author", ""},        {"commitPrefix", "docs:"}};
}

// publish_config does not read this file, so it returns its defaults even after a save.
void save_publish_config(const project::Project& project, const Json& publish) {
    json::write_file(project.root / "zabrel-publish.json", publish);
}

Json build_state() { return {{"at", 0}, {"ok", true}, {"running", false}}; }

}  // namespace zabrel::editor::stand_in
