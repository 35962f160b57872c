// The application's own settings file in the user's home folder, the recent projects and the
// folder suggested for a new project (part of the workspace module).
#include <cmath>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/entries.hpp"
#include "projects/slug.hpp"
#include "projects/workspace.hpp"

namespace zabrel::workspace {

namespace {

// Keeps the application's settings and the list of recent projects in one JSON file under the
// user's home folder. Nothing of the file is cached: each reader goes through app_config, which
// loads it anew. save_app_settings and remember_project hold config_mutex from that load to the
// write, so neither loses what the other stored. Publication state comes from an object supplied
// through set_publication_facts, and recent_projects joins it with the projects loaded from disk
// to build its cards.
constexpr std::size_t MAX_RECENT = 10;

// Each operation reads the file whole and writes it whole; this keeps two of them from
// interleaving (the update paths run outside LOCK).
std::mutex config_mutex;

// Guards only the pointer below. Callers work on their own shared_ptr, so an object replaced
// meanwhile lives until they finish.
std::mutex facts_mutex;
std::shared_ptr<const PublicationFacts> publication_facts;

// The stand-by until facts are set: nothing counts as unpublished, and the time is 0.
struct NeverPublished : PublicationFacts {
    bool unpublished(const Project&) const override { return false; }
    double published_at(const Project&) const override { return 0; }
};

std::shared_ptr<const PublicationFacts> facts() {
    std::lock_guard guard(facts_mutex);
    // Also runs after set_publication_facts was given a null pointer, so callers get an object in
    // every case.
    if (!publication_facts) publication_facts = std::make_shared<NeverPublished>();
    return publication_facts;
}

// Takes no lock itself; the caller must hold config_mutex. The folder comes first because it may
// not exist before the first write.
void write_config(const Json& config) {
    files::make_folders(APP_DIR());
    json::write_file(APP_CONFIG(), config);
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
    for (const auto word : allowed)
        if (value == word) return true;
    return false;
}

// Whole seconds as an integer, anything else as it is.
Json seconds(double value) {
    // Below 9.0e15 a double still holds each whole number exactly, and the cast fits 64 bits. 5.0
    // becomes 5, while 5.5 stays a double.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    // JSON has no infinity or NaN, so these become 0.
    return std::isfinite(value) ? Json(value) : Json(0);
}

// "{name}-{n}", the name shortened where needed so that the result is still a slug.
std::string numbered(const std::string& name, int n) {
    const std::string suffix = "-" + std::to_string(n);
    constexpr std::size_t LONGEST = slug::MAX_SLUG + 1;
    std::string base = name;
    if (base.size() + suffix.size() > LONGEST) {
        // The suffix is never cut, only the name. Hyphens left at the cut are dropped next,
        // otherwise "ab-" with "-2" would give "ab--2".
        base.resize(LONGEST - suffix.size());
        while (!base.empty() && base.back() == '-') base.pop_back();
    }
    return base + suffix;
}

}  // namespace

fs::path APP_DIR() { return files::home() / ".zabrel"; }
fs::path APP_CONFIG() { return APP_DIR() / "config.json"; }
fs::path DEFAULT_PROJECTS_HOME() { return files::home() / "Documents" / "Zabrel"; }

// The keys are also the list of what may be saved: save_app_settings ignores any other key, and
// app_settings returns no other.
const Json& APP_DEFAULTS() {
    static const Json defaults = {
        {"projectsHome", ""},      {"editorTheme", "system"}, {"editorFontSize", "normal"},
        {"updateCheck", "startup"}, {"updateCheckedAt", ""},   {"updateSeen", ""},
        {"updateSeenVersion", ""}, {"updatedFrom", ""},       {"updatedAt", ""},
        {"updatedShown", ""},
    };
    return defaults;
}

// When the read gives nothing, or a root that is not an object, the result is an empty object, so
// callers can look up keys at once.
Json app_config() {
    auto config = json::read_file(APP_CONFIG());
    if (!config || !config->is_object()) return Json::object();
    return *config;
}

Json app_settings() {
    const Json config = app_config();
    Json out = Json::object();
    for (const auto& [key, fallback] : APP_DEFAULTS().items()) {
        const auto found = config.find(key);
        // A stored null counts as not set and gives the default.
        out[key] = found != config.end() && !found->is_null() ? *found : fallback;
    }
    return out;
}

Json save_app_settings(const Json& values) {
    {
        std::lock_guard guard(config_mutex);
        // The whole file is loaded and changed in place, so keys that are not settings, such as
        // "recent", survive the write.
        Json config = app_config();
        for (const auto& [key, fallback] : APP_DEFAULTS().items()) {
            if (!json::has(values, key)) continue;
            // Values are stored as trimmed text whatever their type, so a number 12 becomes "12".
            config[key] = std::string(utf8::trim(json::text_form(values.at(key))));
        }
        // Checks the merged result, not only the given values, so an unknown theme already in the
        // file is replaced too.
        if (json::has(config, "editorTheme") &&
            !one_of(json::text_form(config["editorTheme"]), {"light", "dark", "system"}))
            config["editorTheme"] = "system";
        if (json::has(config, "editorFontSize") &&
            !one_of(json::text_form(config["editorFontSize"]), {"small", "normal", "large"}))
            config["editorFontSize"] = "normal";
        const std::string home = json::text_field(config, "projectsHome");
        // Comes before the write, so if this throws, the file stays as it was.
        if (!home.empty()) requested_folder(home);
        write_config(config);
    }
    return app_settings();
}

fs::path projects_home() {
    const std::string home = json::text_field(app_config(), "projectsHome");
    return home.empty() ? DEFAULT_PROJECTS_HOME() : files::expand_home(home);
}

// Tries "guide", then "guide-2", "guide-3" and so on until one is not occupied. Nothing is created
// or reserved, so the answer holds only for the moment of the call.
fs::path suggest_project_path(std::string_view title) {
    using project::occupied;
    const fs::path home = projects_home();
    const std::string name = slug::slugify(title, "docs");
    if (!occupied(home / name)) return home / name;
    for (int n = 2;; ++n)
        if (const std::string candidate = numbered(name, n); !occupied(home / candidate)) return home / candidate;
}

// ---- Recent projects ----

void remember_project(const fs::path& root) {
    std::lock_guard guard(config_mutex);
    Json config = app_config();
    const std::string text = root.string();
    // The given root goes first and counts towards the limit. With ten other entries stored, nine
    // are kept and the last drops out; a root already in the list moves to the front.
    Json recent = Json::array({text});
    if (config.contains("recent") && config["recent"].is_array())
        for (const auto& entry : config["recent"])
            if (entry.is_string() && entry.get_ref<const std::string&>() != text && recent.size() < MAX_RECENT)
                recent.push_back(entry);
    config["recent"] = std::move(recent);
    write_config(config);
}

void set_publication_facts(std::shared_ptr<const PublicationFacts> given) {
    std::lock_guard guard(facts_mutex);
    publication_facts = std::move(given);
}

Json recent_projects() {
    const Json config = app_config();
    // Taken once before the loop, so all cards of one call rest on the same facts.
    const auto publication = facts();
    const auto open = open_project_now();
    Json cards = Json::array();
    if (!config.contains("recent") || !config["recent"].is_array()) return cards;
    for (const auto& entry : config["recent"]) {
        if (!entry.is_string()) continue;
        const std::string path = entry.get<std::string>();
        // With an error code is_directory does not throw, so an unreachable path is skipped like a
        // missing one. The entry stays in the file and shows again when the folder is back.
        std::error_code ec;
        if (!fs::is_directory(path, ec)) continue;
        std::optional<Project> loaded;
        std::vector<Document> documents;
        try {
            loaded = Project::load(path);
            documents = loaded->documents();
        } catch (const std::exception&) {
            continue;  // a project that no longer loads is left out, and stays in the list
        }
        int pages = 0;
        for (const auto& document : documents) pages += document.page_count();
        // A project that still needs migration has no documents to list but is shown as having
        // one.
        const std::size_t count = documents.empty() ? (loaded->needs_migration() ? 1 : 0) : documents.size();
        cards.push_back(Json{
            {"path", path},
            {"name", loaded->name()},
            {"title", loaded->title()},
            {"documents", count},
            {"pages", pages},
            {"unpublished", publication->unpublished(*loaded)},
            {"publishedAt", seconds(publication->published_at(*loaded))},
            {"current", open.has_value() && open->root == loaded->root},
        });
    }
    return cards;
}

}  // namespace zabrel::workspace
