#pragma once
// The Word import in the editor: a .docx sent by the editor page becomes a section of pages, new
// or existing, with the report of everything that did not come over. Like every operation on a
// project it runs inside the window's scope; its pictures are encoded and stored on several
// threads while the file is read.
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace zabrel::editor {

// {data: the file in Base64, bare or as a data URL; name?: the file's name; section?: the id of
// an existing section} → {ok, section, sectionCreated, title, pages: [{section, slug, title}],
// images, troubles: [{kind, note, count, who}]}. Conflicts: "Не удалось прочитать файл", "Файл
// пустой", "Документ больше 64 МБ — такой в окно не передать", the Word reader's refusals, "В
// документе не нашлось ни текста, ни картинок", "Недопустимый адрес раздела", "Раздел не найден".
// A refusal after the file was read leaves its pictures in the project's images folder; a
// failure while pages are written leaves the section and the pages that took their names.
Json op_import_docx(const Json& body);

// The section an import goes into: the named one (absent, null or empty names none), which must
// be listed, else a new one titled with the document title (its id a free slug of the title,
// "import" as the fallback; "Ввезённое из Word" when the title is empty), its folder made and
// the list written. (id, whether it was created).
std::pair<std::string, bool> import_section(const Json& named, std::string_view title);

}  // namespace zabrel::editor
