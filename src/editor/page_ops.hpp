#pragma once
// The editor's operations on the pages and sections of the open document. Each takes the
// request body and returns the answer; refusals are Conflicts with the writer's message, and a
// refused operation writes nothing. A page file is replaced atomically, and a history version is
// taken before a page is overwritten by a save or a rename, and before it is removed.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zabrel::editor {

inline constexpr std::array<std::string_view, 8> BLOCK_TYPES = {"paragraph", "heading", "list", "table",
                                                                 "code",      "callout", "figure", "raw"};
inline constexpr std::array<std::string_view, 3> CALLOUT_KINDS = {"note", "warning", "tip"};
// An image address: img/ and a bare file name with one of seven extensions, letter case ignored.
inline constexpr std::string_view IMG_SRC = R"(^img/[^/\\\s]+\.(?:png|jpg|jpeg|webp|gif|svg|avif)$)";

// ---- Pages ------------------------------------------------------------------------------------
// {section, slug, blocks + meta | markdown, digest?, autosave?, window?} → {ok, saved:
// "%H:%M:%S", digest}. With a digest (the page's as the window loaded it) a file changed since
// is refused: Conflict "Страницу изменили в другом окне…" with reason "changed". An autosave
// takes a version only once per stretch of a window's autosaves of the page.
Json page_save(const Json& body);
// {section, title, slug?, summary?} → {ok, section, slug}.
Json page_create(const Json& body);
// {section, slug, title?, newSection?, newSlug?} → {ok, section, slug, linksFixed, digest,
// rewritten: [{section, slug, digest}]}: every page file the operation wrote, the page included.
Json page_rename(const Json& body);
// {section, slug, force?} → {ok}.
Json page_delete(const Json& body);
// {section, slugs} → {ok, rewritten}: the page at position i (from 1) gets order i × 10.
Json page_reorder(const Json& body);
// {section, slug} → {ok, section, slug, digest}: a deleted page back from its last version.
Json trash_restore(const Json& body);

// ---- Sections ---------------------------------------------------------------------------------
// {title, id?, icon?, blurb?} → {ok, id}.
Json section_create(const Json& body);
// {id, title?, icon?, blurb?} → {ok}.
Json section_update(const Json& body);
// {id, force?} → {ok}.
Json section_delete(const Json& body);
// {ids} → {ok}.
Json section_reorder(const Json& body);

// ---- Helpers (also for the Word import) -------------------------------------------------------
// A section id from a request value, trimmed (null gives empty text); Conflict "Недопустимый
// адрес раздела" unless it passes SLUG_OK.
std::string section_id(const Json& raw);
// A slug for the title that is not taken: slugify(title, fallback), else with "-2", "-3", …,
// the base cut so that the whole stays within MAX_SLUG.
std::string free_slug(std::string_view title, const std::set<std::string, std::less<>>& taken,
                      std::string_view fallback = "page");
// The header of a saved page: {title, summary} and, when given, an integer `order`. Conflicts
// "Поле «{key}» должно быть строкой" and "Порядок страницы должен быть числом".
Json page_meta(const Json& raw);
// One header field: empty for absent or null; the text form, trimmed, of text or a number;
// Conflict "Поле «{key}» должно быть строкой" for anything else.
std::string one_field(const Json& source, std::string_view key);
// The checked and mended block list; previous is the page's text before the save. The first
// fault is a Conflict naming it; a model nested deeper than the reader reads (a callout inside
// blocks::MAX_CALLOUT_DEPTH callouts) is "Слишком глубокая вложенность блоков".
Json check_blocks(const Json& model, std::string_view previous);
// A raw block kept when its text was in the page before (as a piece of its text, or of a raw
// stretch its reader found there: one inside a list item is indented in the file), else read
// again as blocks that must not hold new unreadable text (Conflict "Неразобранный кусок
// страницы можно только вернуть или починить, но не придумать").
Json mended_raw(const Json& block, std::string_view previous);

}  // namespace zabrel::editor
