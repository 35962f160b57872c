#pragma once
// The editor's operations on what a project owns besides its pages: its images (upload, replace
// everywhere), its look and its documents' titles (settings), its own icons, and the two services
// of the desktop (the folder dialog, showing a folder in the file manager). Each takes the request
// body and answers the JSON object of its route.
#include "base/json.hpp"

namespace zabrel::editor {

// {data: Base64 or a data URL, name} → the saved-image description. Conflict "Не удалось
// прочитать файл" (not Base64), "Картинка больше 25 МБ", and the image refusals of media. The
// picture is decoded and encoded before the window's scope is entered (the frame takes no lock
// for this path), so that other windows' requests do not wait behind the encoder.
Json image_upload(const Json& body);
// {old, new} → {ok, pages, rewritten: [{section, slug, digest}]}: "(img/{old})" becomes "(img/{new})" in
// every page of the open document, each changed page kept in its history first. Conflict "Плохое
// имя файла" unless both are stored-image names.
Json image_replace(const Json& body);

// {title, theme, accent, logo, documentTitle, documentVersion, homeTitle, homeLead, cover,
// publish} → {ok}. Conflict "Такой темы нет", "Цвет указывается в виде #1a2b3c", "Не указано
// название документа" (after the project's fields were saved).
Json settings_save(const Json& body);

// {svg, key, title} → {ok, icon}: a whole SVG file or a body, stored in the project's icons.json
// under the group "Свои".
Json icons_add(const Json& body);
// {key} → {ok}. Conflict "Значок используется разделами, сначала смените его там", "Такого значка
// нет среди добавленных вами".
Json icons_delete(const Json& body);

// {start} → {ok, path}: the desktop window's folder picker ("" when cancelled). Conflict
// "Системный выбор папки есть только в окне программы" in browser mode.
Json dialog_folder(const Json& body);
// {path} → {ok}: the folder shown in the system's file manager (an argument vector, never a
// shell). Conflict "Такой папки нет", "Не получилось открыть папку: {error}".
Json dialog_reveal(const Json& body);

}  // namespace zabrel::editor
