// The project's publish settings file.
#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "projects/workspace.hpp"
#include "publish/publish.hpp"

namespace zabrel::publish {

namespace {

constexpr std::array<std::string_view, 3> TARGETS = {"none", "folder", "git"};

bool known_target(const Json& value) {
    return value.is_string() &&
           std::find(TARGETS.begin(), TARGETS.end(), value.get_ref<const std::string&>()) != TARGETS.end();
}

fs::path settings_file(const project::Project& project) { return project.root / PUBLISH_FILE; }

// The file's own object, or nothing when it is missing or damaged.
std::optional<Json> stored(const project::Project& project) {
    auto value = json::read_file(settings_file(project));
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

}  // namespace

const Json& DEFAULT_CONFIG() {
    static const Json defaults = {{"target", "none"},     {"folder", ""},         {"git", false},
                                  {"remote", "origin"},   {"branch", "gh-pages"}, {"keepSources", false},
                                  {"sourceBranch", "main"}, {"author", ""},       {"commitPrefix", "docs:"}};
    return defaults;
}

Json config(const project::Project& project) {
    Json settings = DEFAULT_CONFIG();
    const auto file = stored(project);
    if (file)
        for (const auto& [key, value] : file->items()) settings[key] = value;
    // The default "none" is a valid target, so laying the file over the defaults would hide a
    // file that says only `git`: what decides is whether the file itself names a target.
    if (!file || !known_target(file->value("target", Json()))) {
        const Json& git = settings["git"];
        settings["target"] = git.is_boolean() && git.get<bool>() ? "git" : "none";
    }
    return settings;
}

Json config() { return config(workspace::project()); }

Json save_config(const project::Project& project, const Json& values) {
    // What the file holds stays, the unknown keys included; the values touch only known keys.
    Json settings = config(project);
    if (values.is_object())
        for (const auto& [key, fallback] : DEFAULT_CONFIG().items())
            if (auto it = values.find(key); it != values.end()) settings[key] = *it;
    settings["git"] = settings["target"] == "git";
    json::write_file(settings_file(project), settings);
    return settings;
}

Json save_config(const Json& values) { return save_config(workspace::project(), values); }

}  // namespace zabrel::publish
