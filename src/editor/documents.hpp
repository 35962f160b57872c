#pragma once
// The editor's operations above the level of pages: opening and creating projects, opening,
// creating, renaming and deleting documents, saving the application settings, and the themes a
// project may choose.
#include <string>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor {

// {path} → {ok, title, path}: the project becomes the open one (and stays open after the
// request), first in the recent list, with its history folder made.
Json project_open(const Json& body);
// {product, path, theme, document} → {ok, path, title}: a new project with its first document in
// the folder (blank: the suggested one; relative: refused), open, first in the recent list.
Json project_create(const Json& body);
// {id} → {ok, document: description}: the document becomes the open one.
Json document_open(const Json& body);
// {title} → {ok, document}: a new document of the open project (not opened).
Json document_create(const Json& body);
// {id, title} → {ok, document}: the title changes; the id, folder and site address stay.
Json document_rename(const Json& body);
// {id, force} → {ok, trash}: the document folder moves to the project's trash as
// "{id}-{stamp}" ("-2", "-3"… when that is taken) with its page history inside it
// (.zabrel-history); its built site goes; an open document of that id is closed. A document with
// pages needs force.
Json document_delete(const Json& body);
// Any application settings → {ok, settings: the settings after saving}.
Json app_settings_save(const Json& body);

// The names of the engine's themes that a project may choose (folders holding page.html or
// theme.json), in name order; empty when the themes folder is missing.
std::vector<std::string> available_themes();
// {id, title, note, swatch} for each available theme, from its theme.json (a file that is not
// JSON counts as empty).
Json theme_cards();

}  // namespace zabrel::editor
