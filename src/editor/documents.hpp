#pragma once
// The editor's operations above the level of pages: opening a project or a document, saving the
// application settings, and the themes a project may choose.
#include <string>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor {

// {path} → {ok, title, path}: the project becomes the open one (and stays open after the
// request), first in the recent list, with its history folder made.
Json project_open(const Json& body);
// {id} → {ok, document: description}: the document becomes the open one.
Json document_open(const Json& body);
// Any application settings → {ok, settings: the settings after saving}.
Json app_settings_save(const Json& body);

// The names of the engine's themes that a project may choose (folders holding page.html or
// theme.json), in name order; empty when the themes folder is missing.
std::vector<std::string> available_themes();
// {id, title, note, swatch} for each available theme, from its theme.json (a file that is not
// JSON counts as empty).
Json theme_cards();

}  // namespace zabrel::editor
