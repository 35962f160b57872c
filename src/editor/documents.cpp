/*
 * Carries out the editor's requests on projects, documents, settings and themes. Each request
 * handler reads its fields from the JSON body, lets the workspace or project object do the work,
 * and answers with an object holding "ok". Refusals the writer can act on leave as Conflict, while
 * a failed move to the trash leaves as FileError. The open project and open document live in the
 * workspace and not here, so creating a project must register it there and deleting a document
 * must close it there. The theme functions read the engine's themes folder anew on each call.
 */
#include "editor/documents.hpp"

#include <filesystem>
#include <system_error>

#include "base/engine.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/fields.hpp"
#include "editor/history.hpp"
#include "editor/pages.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace fs = std::filesystem;

// The history folder is made only after the project has opened, so a path that fails to open gets
// no folder. The answer carries the project's own root, which may be spelled differently from the
// path that was sent.
Json project_open(const Json& body) {
    const auto project = workspace::open_project(fs::path(text_of(body, "path")));
    files::make_folders(project.history());
    return {{"ok", true}, {"title", project.title()}, {"path", project.root.string()}};
}

namespace {

std::string trimmed(const Json& body, std::string_view key) { return std::string(utf8::trim(text_of(body, key))); }

// The store's refusals are the writer's messages.
template <typename F>
auto as_conflict(F f) {
    // Only these two exception types are translated; anything else, such as a disk failure, passes
    // through unchanged and is not shown as a refusal.
    try {
        return f();
    } catch (const AlreadyExists& refusal) {
        throw Conflict(refusal.what());
    } catch (const InvalidValue& refusal) {
        throw Conflict(refusal.what());
    }
}

// Turns an unknown id into a Conflict, so callers can use the result without testing it. The
// document is returned by value.
project::Document find_document(const project::Project& project, std::string_view id) {
    auto document = project.document(id);
    if (!document) throw Conflict("Документ не найден");
    return std::move(*document);
}

// "{id}-{stamp}" in the trash, or with "-2", "-3"… after it when a delete in the same second
// took that name: an entry is never overwritten.
fs::path trash_entry(const fs::path& trash, std::string_view id) {
    const std::string base = std::string(id) + "-" + pages::local_time("%Y-%m-%d_%H-%M-%S");
    fs::path entry = trash / base;
    std::error_code ec;
    // is_symlink catches a link whose target is gone, which exists reports as absent. With the
    // plain name taken the loop tries "-2", and if that is taken too, "-3".
    for (int n = 2; fs::exists(entry, ec) || fs::is_symlink(entry, ec); ++n) entry = trash / (base + "-" + std::to_string(n));
    return entry;
}

// Whether removing the folder could take the project itself with it.
bool holds_project(const fs::path& folder, const fs::path& root) {
    const fs::path target = files::resolved(folder);
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t)
        if (t == target.end()) return true;  // the folder is the root or above it
    return false;
}

}  // namespace

Json project_create(const Json& body) {
    const std::string product = trimmed(body, "product");
    if (product.empty()) throw Conflict("Не указано название продукта");
    const std::string typed = trimmed(body, "path");
    fs::path folder;
    // A blank path takes the suggestion made from the product name and skips the check for a full
    // path.
    if (typed.empty()) {
        folder = workspace::suggest_project_path(product);
    } else {
        // Expansion comes before the check, so a path written from the home folder is judged by
        // its full form.
        folder = files::expand_home(typed);
        // A relative folder would land wherever the program happened to be started.
        if (!folder.is_absolute()) throw Conflict("Укажите полный путь к папке, а не относительный");
    }
    std::string theme = trimmed(body, "theme");
    if (theme.empty()) theme = "default";
    // A title of blanks only reaches the document creation, which refuses it.
    std::string first = text_of(body, "document");
    if (first.empty()) first = "Руководство пользователя";
    // The workspace is touched only once creation has succeeded: a refusal here leaves the
    // previously open project open and the recent list as it was.
    const auto project = as_conflict([&] { return project::Project::create(folder, product, theme, first); });
    workspace::set_project(project);
    workspace::remember_project(project.root);
    files::make_folders(project.history());
    return {{"ok", true}, {"path", project.root.string()}, {"title", project.title()}};
}

Json document_create(const Json& body) {
    const auto project = workspace::project();
    // Unlike a rename, a blank title is not tested here; the project's own refusal, if it raises
    // one, reaches the writer as a Conflict.
    const auto document = as_conflict([&] { return project.create_document(trimmed(body, "title")); });
    return {{"ok", true}, {"document", document.describe()}};
}

Json document_rename(const Json& body) {
    auto document = find_document(workspace::project(), text_of(body, "id"));
    const std::string title = trimmed(body, "title");
    // The title is written straight into the settings below, so a blank one has to be stopped
    // here, before anything is saved.
    if (title.empty()) throw Conflict("Не указано название документа");
    document.settings["title"] = title;
    document.save();
    return {{"ok", true}, {"document", document.describe()}};
}

Json document_delete(const Json& body) {
    const auto project = workspace::project();
    const auto document = find_document(project, text_of(body, "id"));
    // Counted before anything moves, so a delete awaiting confirmation changes nothing. Only the
    // JSON value true confirms: "true" as text or the number 1 is still refused. An empty document
    // needs no confirmation.
    const int count = document.page_count();
    if (count > 0 && !is_true(body, "force"))
        throw Conflict("В документе " + std::to_string(count) + " страниц. Подтвердите удаление.");
    // A rename does not create missing parent folders, so the trash has to exist first.
    files::make_folders(project.trash());
    const fs::path entry = trash_entry(project.trash(), document.id);
    std::error_code ec;
    // This is the step that decides the delete. If it fails, the exception leaves before the
    // history, the built site or the open document is touched; once it succeeds, later file errors
    // no longer fail the request.
    fs::rename(document.root(), entry, ec);
    if (ec) throw FileError("cannot move " + document.root().string() + " to " + entry.string() + ": " + ec.message());
    // The page history goes with the document: it is the only way back to earlier versions of
    // its pages. Should the move fail, the history stays where it was rather than being lost.
    if (fs::is_directory(document.history(), ec)) fs::rename(document.history(), entry / ".zabrel-history", ec);
    ec.clear();
    if (!holds_project(document.out(), project.root)) fs::remove_all(document.out(), ec);
    // Ids are compared so that deleting one document leaves a different open one alone.
    if (const auto open = workspace::open_document_now(); open && open->id == document.id) workspace::close_document();
    return {{"ok", true}, {"trash", entry.string()}};
}

Json document_open(const Json& body) {
    const auto document = workspace::open_document(text_of(body, "id"));
    files::make_folders(document.history());
    return {{"ok", true}, {"document", document.describe()}};
}

Json app_settings_save(const Json& body) {
    return {{"ok", true}, {"settings", workspace::save_app_settings(body)}};
}

std::vector<std::string> available_themes() {
    std::vector<std::string> names;
    for (const auto& folder : files::list(engine::themes_dir())) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        // Either file is enough, so a theme without theme.json is still listed; theme_cards then
        // falls back to its id as the title.
        if (fs::exists(folder / "page.html", ec) || fs::exists(folder / "theme.json", ec))
            names.push_back(folder.filename().string());
    }
    return names;
}

Json theme_cards() {
    Json cards = Json::array();
    for (const auto& id : available_themes()) {
        const fs::path file = engine::themes_dir() / id / "theme.json";
        std::error_code ec;
        // Stays an empty object when theme.json is missing, unreadable as JSON or holds something
        // other than an object. The lookups below therefore always work on an object, and a
        // damaged theme still gets a card.
        Json data = Json::object();
        if (fs::is_regular_file(file, ec))
            if (auto read = json::read_file(file); read && read->is_object()) data = std::move(*read);
        std::string title = json::text_field(data, "title");
        if (title.empty()) title = id;
        const auto swatch = data.find("swatch");
        // A swatch that is absent or not a list becomes an empty list, so the page can rely on the
        // kind of each member.
        cards.push_back({{"id", id},
                         {"title", title},
                         {"note", json::text_field(data, "note")},
                         {"swatch", swatch != data.end() && swatch->is_array() ? *swatch : Json::array()}});
    }
    return cards;
}

}  // namespace zabrel::editor
