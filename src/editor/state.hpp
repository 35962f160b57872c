#pragma once
// The answers about the application as a whole: the state the editor page loads first and after
// every change of project or document, the build status, a suggested folder for a new project,
// and the listings of project images and icons. Nothing here changes a file.
#include <string_view>

#include "base/json.hpp"

namespace zabrel::editor {

// /api/app: {app, version, desktop, project, document, covers, recent, projectsHome, settings,
// rollback, updateNote, support, themes, publish}, as seen from the open project and document.
Json app_state();
// /api/status: {build: {at, ok, running}, dist: whether the open project's output folder exists}.
Json status();
// /api/project/suggest: {path}: a folder for a new project of that product, or the projects home
// for a blank product.
Json suggest(std::string_view product);
// /api/images: {images: [{name, width, height, used, bytes, vector}]}; the workspace's Conflict
// when no project is open.
Json image_listing();
// /api/icons: {groups: [{group, icons: [{key, title, own, svg}]}], used: {key: count}}.
Json icon_listing();

// Whether the desktop window's folder dialog can be offered (`desktop` of /api/app).
bool folder_picker_available();

}  // namespace zabrel::editor
