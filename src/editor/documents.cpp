#include "editor/documents.hpp"

#include <filesystem>
#include <system_error>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "editor/fields.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace fs = std::filesystem;

Json project_open(const Json& body) {
    const auto project = workspace::open_project(fs::path(text_of(body, "path")));
    files::make_folders(project.history());
    return {{"ok", true}, {"title", project.title()}, {"path", project.root.string()}};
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
        Json data = Json::object();
        if (fs::is_regular_file(file, ec))
            if (auto read = json::read_file(file); read && read->is_object()) data = std::move(*read);
        std::string title = json::text_field(data, "title");
        if (title.empty()) title = id;
        const auto swatch = data.find("swatch");
        cards.push_back({{"id", id},
                         {"title", title},
                         {"note", json::text_field(data, "note")},
                         {"swatch", swatch != data.end() && swatch->is_array() ? *swatch : Json::array()}});
    }
    return cards;
}

}  // namespace zabrel::editor
