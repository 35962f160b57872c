/*
 * Answers the editor's requests about settings, the project's own icons and system folders. Each
 * operation takes the request body, checks it, hands the work to the workspace, the icon store or
 * the system, and answers with ok; what it refuses is thrown as a Conflict with a message for the
 * writer. Settings are handled in a fixed sequence: the project, then the open document if there
 * is one, then publishing.
 */
#include "editor/project_ops.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/documents.hpp"
#include "editor/fields.hpp"
#include "editor/pages.hpp"
#include "editor/server.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"
#include "publish/publish.hpp"
#include "site/icons.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

std::string trimmed_text(const Json& value) { return std::string(utf8::trim(json::text_form(value))); }

// Pairs a key of the request with the key it is stored under. They differ: "title" in a request is
// the project's name, stored as "project", while "documentTitle" is stored as "title" of the
// document.
struct Field {
    std::string_view request, setting;
};
constexpr Field PROJECT_FIELDS[] = {{"title", "project"}, {"theme", "theme"}, {"accent", "accent"}, {"logo", "logo"}};
constexpr Field DOCUMENT_FIELDS[] = {{"documentTitle", "title"},
                                     {"documentVersion", "version"},
                                     {"homeTitle", "home_title"},
                                     {"homeLead", "home_lead"},
                                     {"cover", "cover"}};

// Stores each request field that is present, as trimmed text, under its setting; whether any was.
template <std::size_t N>
bool take_fields(const Json& body, const Field (&fields)[N], Json& settings) {
    bool any = false;
    for (const auto& field : fields) {
        const auto it = body.find(field.request);
        // An absent field keeps its stored value, while one sent empty overwrites it with empty
        // text.
        if (it == body.end()) continue;
        settings[std::string(field.setting)] = trimmed_text(*it);
        any = true;
    }
    return any;
}

}  // namespace

Json settings_save(const Json& body) {
    auto project = workspace::project();
    take_fields(body, PROJECT_FIELDS, project.settings);
    // The theme is read after the merge, so a request without one is still checked against the
    // theme already stored.
    const std::string theme = project.setting("theme");
    const auto themes = available_themes();
    if (std::find(themes.begin(), themes.end(), theme) == themes.end()) throw Conflict("Такой темы нет");
    // Three or six hex digits pass, with or without "#"; "abcd" has four and is refused.
    static const regex::Regex COLOUR("#?[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?");
    const std::string accent = project.setting("accent");
    if (!accent.empty()) {
        if (!COLOUR.full_match(accent)) throw Conflict("Цвет указывается в виде #1a2b3c");
        // Stored with the "#" in front: "1a2b3c" becomes "#1a2b3c". An empty accent skips the
        // whole block and stays empty.
        if (!accent.starts_with('#')) project.settings["accent"] = "#" + accent;
    }
    project.save();
    if (workspace::open_document_now()) {
        auto document = workspace::document();
        // A request without document fields neither checks the title nor rewrites the document's
        // settings.
        if (take_fields(body, DOCUMENT_FIELDS, document.settings)) {
            if (document.setting("title").empty()) throw Conflict("Не указано название документа");
            document.save();
        }
    }
    // Comes after the project is saved; a "publish" value that is not an object is passed over.
    if (const auto publish = body.find("publish"); publish != body.end() && publish->is_object())
        publish::save_config(project, *publish);
    return {{"ok", true}};
}

Json icons_add(const Json& body) {
    const std::string text = text_of(body, "svg");
    const std::string key = utf8::to_lower(utf8::trim(text_of(body, "key")));
    const std::string title(utf8::trim(text_of(body, "title")));
    try {
        // The text may be a whole SVG file or only the markup inside it. The lower-case copy
        // serves just to find the tag in any letter case; the original text is what goes on.
        const std::string icon_body = utf8::to_lower(text).find("<svg") != std::string::npos
                                          ? site::icons::extract_body(text)
                                          : site::icons::validate_body(text);
        const Json icon = site::icons::save_project_icon(workspace::P.icons(), key, title, icon_body);
        return {{"ok", true}, {"icon", icon}};
    } catch (const InvalidValue& refusal) {
        // Covers a refusal from reading the markup as well as from saving the icon, and passes its
        // message on unchanged.
        throw Conflict(refusal.what());
    }
}

Json icons_delete(const Json& body) {
    const std::string key = text_of(body, "key");
    // Usage is counted over all documents of the project, so an icon is kept even if only a
    // document that is not open uses it. A section without an icon counts as using "book".
    if (pages::section_icon_usage().contains(key))
        throw Conflict("Значок используется разделами, сначала смените его там");
    if (!site::icons::delete_project_icon(workspace::P.icons(), key))
        throw Conflict("Такого значка нет среди добавленных вами");
    return {{"ok", true}};
}

Json dialog_folder(const Json& body) {
    const auto picker = folder_picker();
    // The picker can be empty, so it is tested before the call.
    if (!picker) throw Conflict("Системный выбор папки есть только в окне программы");
    return {{"ok", true}, {"path", picker(text_of(body, "start"))}};
}

Json dialog_reveal(const Json& body) {
    const fs::path folder = files::expand_home(text_of(body, "path"));
    std::error_code ec;
    // With an error code, is_directory returns false where it would otherwise throw, so a path
    // that cannot be examined gets the same refusal as a missing one.
    if (folder.empty() || !fs::is_directory(folder, ec)) throw Conflict("Такой папки нет");
#if defined(__APPLE__)
    const char* opener = "open";
#elif defined(_WIN32)
    const char* opener = "explorer";
#else
    const char* opener = "xdg-open";
#endif
    // The folder goes as an absolute path, so that a name beginning with "-" is never read as an
    // option of the opener.
    try {
        process::spawn_detached({opener, fs::absolute(folder).lexically_normal().string()});
    } catch (const Error& error) {
        // A failure to start the opener reaches the writer as a refusal with the cause attached.
        throw Conflict("Не получилось открыть папку: " + std::string(error.what()));
    }
    return {{"ok", true}};
}

}  // namespace zabrel::editor
