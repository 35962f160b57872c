/*
 * Gathers what other modules know (workspace, publish, media, icons, update) into the JSON answers
 * the editor page reads, keeping no state of its own between calls. Functions that depend on the
 * open project ask the workspace for it on each call, and most answer without one by using null,
 * false or default values. For the main answer, one map of publishing facts is computed first and
 * handed to the helpers, so the document list and the open document show the same marks.
 */
#include "editor/state.hpp"

#include <filesystem>
#include <system_error>

#include "base/engine.hpp"
#include "base/utf8.hpp"
#include "editor/documents.hpp"
#include "editor/media.hpp"
#include "editor/pages.hpp"
#include "editor/server.hpp"
#include "projects/workspace.hpp"
#include "publish/publish.hpp"
#include "site/assets.hpp"
#include "site/icons.hpp"
#include "update/update.hpp"

namespace zabrel::editor {

namespace fs = std::filesystem;

namespace {

using Marks = std::map<std::string, publish::DocumentFacts, std::less<>>;

// Extends the document's own description with three publishing flags looked up by its id. An id
// that is absent from `marks` gets the values of a default DocumentFacts instead of an error.
Json document_state(const project::Document& document, const Marks& marks) {
    Json state = document.describe();
    const auto it = marks.find(document.id);
    const publish::DocumentFacts facts = it == marks.end() ? publish::DocumentFacts{} : it->second;
    state["unpublished"] = facts.unpublished;
    state["published"] = facts.published;
    state["changed"] = facts.changed;
    return state;
}

Json project_state(const project::Project& project, const Marks& marks) {
    Json documents = Json::array();
    for (const auto& document : project.documents()) documents.push_back(document_state(document, marks));
    return {{"path", project.root.string()},
            {"name", project.name()},
            {"title", project.title()},
            {"theme", project.theme()},
            {"accent", project.setting("accent")},
            {"logo", project.setting("logo")},
            {"documents", std::move(documents)},
            {"publishedAt", publish::published_at(project)}};
}

// Only kinds whose picture exists get a key: with just cover-project.png on disk the result is
// {"project": "/static/cover-project.png"}, and with neither it is an empty object, not null.
Json covers() {
    Json out = Json::object();
    for (const char* kind : {"document", "project"}) {
        const std::string name = std::string("cover-") + kind + ".png";
        std::error_code ec;
        // The error_code overload makes an unreadable path count as a missing cover instead of
        // throwing and losing the whole answer.
        if (fs::is_regular_file(engine::static_dir() / name, ec)) out[kind] = "/static/" + name;
    }
    return out;
}

}  // namespace

// The desktop window sets the picker; in browser mode there is none.
bool folder_picker_available() { return static_cast<bool>(folder_picker()); }

Json app_state() {
    const auto project = workspace::open_project_now();
    // The marks file is read, and each document's files walked, once for the whole answer (the
    // start screen's card of the open project included).
    const publish::OneWalkEach once;
    // `once` has to be a named local declared before this call: it then lives until the function
    // returns, and so also spans the calls made while the result below is built.
    const Marks marks = project ? publish::document_facts(*project) : Marks{};
    Json document;
    // The open check comes first, so workspace::document() is reached only when there is a
    // document; otherwise the member stays null.
    if (project && workspace::open_document_now()) document = document_state(workspace::document(), marks);
    return {{"app", engine::APP_NAME},
            {"version", engine::version()},
            {"desktop", folder_picker_available()},
            {"project", project ? project_state(*project, marks) : Json()},
            {"document", std::move(document)},
            {"covers", covers()},
            {"recent", workspace::recent_projects()},
            {"projectsHome", workspace::projects_home().string()},
            {"settings", workspace::app_settings()},
            {"rollback", update::rollback_state()},
            {"updateNote", update::note()},
            {"support", update::support()},
            {"themes", theme_cards()},
            {"publish", project ? publish::config(*project) : publish::DEFAULT_CONFIG()}};
}

Json status() {
    const auto project = workspace::open_project_now();
    std::error_code ec;
    // Without a project the disk is not touched and `dist` is false; a failed lookup also gives
    // false.
    return {{"build", publish::build_status()}, {"dist", project && fs::is_directory(project->out(), ec)}};
}

Json suggest(std::string_view product) {
    const std::string_view name = utf8::trim(product);
    // A product of only spaces trims to nothing and so gets the projects home.
    const fs::path folder = name.empty() ? workspace::projects_home() : workspace::suggest_project_path(name);
    return {{"path", folder.string()}};
}

Json image_listing() {
    const auto images = media::source_images();
    const Json usage = media::image_usage();
    Json out = Json::array();
    for (const auto& file : images) {
        const std::string name = file.filename().string();
        // A file that yields no PNG size is still listed, with the default Size.
        const auto size = site::assets::png_size(file).value_or(site::assets::Size{});
        std::error_code ec;
        // On failure file_size returns the largest uintmax_t, so `ec` is checked below to report 0
        // bytes instead.
        const auto bytes = fs::file_size(file, ec);
        out.push_back({{"name", name},
                       {"width", size.width},
                       {"height", size.height},
                       {"used", usage.value(name, 0)},
                       {"bytes", ec ? 0 : bytes},
                       {"vector", media::lower_extension(file) == ".svg"}});
    }
    return {{"images", std::move(out)}};
}

Json icon_listing() {
    const auto project = workspace::open_project_now();
    const auto file = project ? std::optional<fs::path>(project->icons_file()) : std::nullopt;
    const Json library = site::icons::load(file);
    // Read separately from the combined library, because only the project's own file can tell
    // which icons are its own; with no project every `own` is false.
    const Json own = file ? site::icons::read_library(*file) : Json::object();
    Json groups = site::icons::groups(library);
    for (auto& group : groups) {
        // Iterates by reference: the flags and drawings are written into `groups` itself, which is
        // then moved into the answer.
        for (auto& icon : group["icons"]) {
            const std::string key = icon["key"];
            icon["own"] = own.contains(key);
            icon["svg"] = json::text_field(library.value(key, Json::object()), "body");
        }
    }
    return {{"groups", std::move(groups)}, {"used", pages::section_icon_usage()}};
}

}  // namespace zabrel::editor
