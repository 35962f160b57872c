// Moving a project of the old single-document layout (content/ in the project root, the
// document's settings in the project settings file) into the documents layout.
#include <ctime>

#include "base/files.hpp"
#include "projects/entries.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"
#include "projects/slug.hpp"

namespace zabrel::project {

namespace {

// The local time as 2024-03-07_09-05-00.
std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return buffer;
}

// A backup folder that does not exist yet: two migrations within one second (a failed one and
// its retry) must not share one.
fs::path backup_folder(const fs::path& root) {
    const std::string base = ".zabrel-before-migration-" + stamp_now();
    fs::path folder = root / base;
    for (int n = 2; exists_entry(folder); ++n) folder = root / (base + "-" + std::to_string(n));
    return folder;
}

void move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) files::fail_write(to, "cannot move " + from.string() + " to", ec.value());
}

}  // namespace

bool Project::needs_migration() const {
    std::error_code ec;
    return fs::is_regular_file(root / "content" / "sections.json", ec);
}

Document Project::migrate() {
    std::string title = setting("product");
    if (title.empty()) title = setting("project");
    if (title.empty()) title = "Документация";
    const std::string id = slug::slugify(title, "spravka");
    const fs::path old_content = root / "content";
    Document document{*this, id, DOC_DEFAULTS()};

    // Moving the old content into a folder that already has a document would mix two documents
    // or overwrite one; the writer has to clear the way first.
    if (occupied(document.root()))
        throw Conflict("Не удалось перевести проект на новую раскладку: папка " +
                       (fs::path(DOCUMENTS_DIR) / id).string() +
                       " уже занята. Переименуйте или уберите её и повторите.");

    // The copy comes first, so that a move that stops half-way loses nothing.
    const fs::path backup = backup_folder(root);
    files::make_folders(backup);
    files::copy_tree(old_content, backup / "content");
    const fs::path config = config_path(root);
    std::error_code ec;
    if (fs::is_regular_file(config, ec)) files::copy_tree(config, backup / config.filename());
    const fs::path moved_icons = document.content() / "icons.json";
    const fs::path root_icons = icons_file();
    // The project's own icon set is replaced by the old document's below; keep it in the backup.
    if (fs::is_regular_file(old_content / "icons.json", ec) && fs::is_regular_file(root_icons, ec))
        files::copy_tree(root_icons, backup / "icons.json");

    files::make_folders(document.root());
    move(old_content, document.content());
    if (fs::is_regular_file(moved_icons, ec)) move(moved_icons, root_icons);

    document.settings["title"] = title;
    document.settings["version"] = setting("version");
    const std::string home_title = setting("home_title");
    document.settings["home_title"] = home_title.empty() ? std::string("Документация") : home_title;
    document.settings["home_lead"] = setting("home_lead");
    document.save();

    settings["project"] = title;
    for (const auto key : MOVED) settings.erase(std::string(key));
    save();
    document.project = *this;
    return document;
}

}  // namespace zabrel::project
