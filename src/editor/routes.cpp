// The editor's route tables: each route turns a request into an answer. The frame (server.cpp)
// has already checked the request, read the body and entered the lock or scope of its path.
#include <filesystem>
#include <string>
#include <system_error>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/documents.hpp"
#include "editor/frame.hpp"
#include "editor/history.hpp"
#include "editor/links.hpp"
#include "editor/import.hpp"
#include "editor/page_ops.hpp"
#include "editor/pages.hpp"
#include "editor/project_ops.hpp"
#include "editor/publishing.hpp"
#include "editor/router.hpp"
#include "editor/search.hpp"
#include "editor/state.hpp"
#include "editor/updates.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

std::string field(const Query& query, std::string_view key) {
    auto it = query.find(key);
    return it == query.end() ? "" : it->second;
}

// Images may come from anywhere (a cloned project, a Word import), and the editor's own
// origin serves them: nothing opened straight from /img/ may run a script or be sniffed into
// something that does. The policy changes nothing for an image shown in a page.
FileAnswer image_file(std::string_view rest) {
    FileAnswer answer{files::inside(workspace::P.img(), rest), true, false, {}};
    answer.headers = {{"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
    return answer;
}

// A file of the editor itself, with the headers that keep it out of foreign frames.
FileAnswer editor_file(std::string_view rest) {
    FileAnswer answer{files::inside(engine::static_dir(), rest), false, false, {}};
    answer.headers = {{"Content-Security-Policy", std::string(EDITOR_POLICY)}, {"X-Frame-Options", "SAMEORIGIN"}};
    return answer;
}

FileAnswer preview_file(std::string_view rest) {
    const auto cut = rest.find('/');
    const std::string id(rest.substr(0, cut));
    std::string rel = cut == std::string_view::npos ? "" : std::string(rest.substr(cut + 1));
    if (!slug::slug_ok(id)) throw Conflict("Не указан документ для просмотра");
    const auto document = workspace::project().document(id);
    if (!document) throw Conflict("Документ не найден");
    if (rel.empty()) rel = "index.html";
    return FileAnswer{files::inside(document->out(), rel), false, true, {}};
}

Json page_read(const Query& query) {
    const std::string section = field(query, "section"), slug = field(query, "slug");
    const fs::path path = pages::page_path(section, slug);
    // A folder named x.md or a FIFO is no page: it is never opened, so it cannot hold the editor.
    if (!files::is_file(path)) throw Conflict("Страница не найдена");
    std::string text = files::read(path);
    std::string digest = pages::digest(text);
    if (!utf8::is_valid(text)) text = utf8::repair(text);
    auto page = blocks::parse(text);
    return {{"markdown", std::move(text)},
            {"meta", std::move(page.meta)},
            {"blocks", std::move(page.blocks)},
            {"links", pages::incoming_links(section, slug)},
            {"digest", std::move(digest)}};
}

void page_names(const Query& query, std::string& section, std::string& slug) {
    section = field(query, "section");
    slug = field(query, "slug");
    if (!slug::slug_ok(section) || !slug::slug_ok(slug)) throw Conflict("Недопустимое имя страницы или раздела");
}

Json history_list(const Query& query) {
    std::string section, slug;
    page_names(query, section, slug);
    const auto versions = pages::versions(section, slug);
    Json out = Json::array();
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        const auto note = pages::version_note(section, slug, *it);
        out.push_back({{"stamp", it->substr(0, it->size() - 3)},
                       {"name", *it},
                       {"author", note ? json::text_field(*note, "author") : ""}});
    }
    return {{"versions", std::move(out)}};
}

Json history_read(const Query& query) {
    std::string section, slug;
    page_names(query, section, slug);
    const std::string name = field(query, "name");
    if (name.find_first_of("/\\") != std::string::npos) throw Conflict("Плохое имя версии");
    // Read without following a link anywhere on the way: the version must be one the editor wrote.
    auto text = pages::read_version(section, slug, name);
    if (!text) throw Conflict("Версия не найдена");
    if (!utf8::is_valid(*text)) *text = utf8::repair(*text);
    return {{"markdown", std::move(*text)}};
}

template <typename F>
GetHandler json_route(F f) {
    return [f](std::string_view, const Query& query) -> GetAnswer { return f(query); };
}

}  // namespace

Router editor_routes() {
    Router router;
    router.get["/"] = [](std::string_view, const Query&) -> GetAnswer { return editor_file("editor.html"); };
    router.get_prefix.emplace_back("/static/", [](std::string_view rest, const Query&) -> GetAnswer { return editor_file(rest); });
    router.get_prefix.emplace_back("/img/", [](std::string_view rest, const Query&) -> GetAnswer { return image_file(rest); });
    router.get_prefix.emplace_back("/preview/",
                                   [](std::string_view rest, const Query&) -> GetAnswer { return preview_file(rest); });

    router.get["/api/tree"] = json_route([](const Query&) { return Json{{"sections", pages::build_tree()}}; });
    router.get["/api/page"] = json_route(page_read);
    router.get["/api/history"] = json_route(history_list);
    router.get["/api/history/read"] = json_route(history_read);
    router.get["/api/app"] = json_route([](const Query&) { return app_state(); });
    router.get["/api/status"] = json_route([](const Query&) { return status(); });
    router.get["/api/project/suggest"] = json_route([](const Query& q) { return suggest(field(q, "product")); });
    router.get["/api/images"] = json_route([](const Query&) { return image_listing(); });
    router.get["/api/icons"] = json_route([](const Query&) { return icon_listing(); });
    router.get["/api/search"] = json_route([](const Query& q) { return Json{{"results", search::search_pages(field(q, "q"))}}; });
    // Deleted pages and the headings of every page.
    router.get["/api/trash"] = json_route([](const Query&) { return Json{{"pages", pages::trash()}}; });
    router.get["/api/anchors"] = json_route([](const Query&) { return Json{{"pages", pages::page_anchors()}}; });

    router.post["/api/page/save"] = page_save;
    router.post["/api/page/create"] = page_create;
    router.post["/api/page/rename"] = page_rename;
    router.post["/api/page/delete"] = page_delete;
    router.post["/api/page/reorder"] = page_reorder;
    router.post["/api/section/create"] = section_create;
    router.post["/api/section/update"] = section_update;
    router.post["/api/section/delete"] = section_delete;
    router.post["/api/section/reorder"] = section_reorder;
    router.post["/api/trash/restore"] = trash_restore;
    router.post["/api/import/docx"] = op_import_docx;
    router.post["/api/project/open"] = project_open;
    router.post["/api/document/open"] = document_open;
    router.post["/api/app/settings"] = app_settings_save;
    // Project images, documents, settings, icons and the desktop's services.
    router.post["/api/image/upload"] = image_upload;
    router.post["/api/image/replace"] = image_replace;
    router.post["/api/project/create"] = project_create;
    router.post["/api/document/create"] = document_create;
    router.post["/api/document/rename"] = document_rename;
    router.post["/api/document/delete"] = document_delete;
    router.post["/api/settings/save"] = settings_save;
    router.post["/api/icons/add"] = icons_add;
    router.post["/api/icons/delete"] = icons_delete;
    router.post["/api/dialog/folder"] = dialog_folder;
    router.post["/api/dialog/reveal"] = dialog_reveal;

    add_publishing_routes(router);
    add_update_routes(router);
    return router;
}

}  // namespace zabrel::editor
