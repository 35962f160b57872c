#pragma once
// The on-disk model of a project (one product) and its documents (one book each). Both are
// plain values made afresh on every load; derived paths are computed, never stored.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zabrel::project {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 3> CONFIG_NAMES = {"zabrel.yaml", "zabrel.yml", "docs.yaml"};
inline constexpr std::string_view DOCUMENTS_DIR = "documents";
// The place of a document or page without a usable order: after every ordered one.
inline constexpr int LAST_ORDER = 999;
inline constexpr std::string_view DOC_CONFIG = "document.yaml";

// The settings mappings hold every value as the text it was written as (YAML scalars are kept as
// their text: 2.10, true and null stay those words), except a plain numeric `order`, which is a
// number. Keys the program does not know survive, after the known ones.
const Json& DEFAULTS();      // project, theme, accent, logo, images, out
const Json& DOC_DEFAULTS();  // title, version, cover, home_title, home_lead, order
// Keys of the old single-document layout that now belong to the document.
inline constexpr std::array<std::string_view, 5> MOVED = {"product", "content", "version", "home_title", "home_lead"};

class Document;

class Project {
public:
    fs::path root;  // absolute, symbolic links resolved
    Json settings;  // DEFAULTS overlaid by the settings file

    // A leading "~" expanded, made absolute and resolved. NotFound "Папка проекта не найдена: {root}"
    // when it is no folder; FileError when the settings file exists but cannot be read.
    static Project load(const fs::path& folder);
    // The settings file of a folder: the first of CONFIG_NAMES that is a file, else zabrel.yaml.
    static fs::path config_path(const fs::path& folder);
    // A new project with its first document. AlreadyExists "В этой папке уже есть проект документации".
    static Project create(const fs::path& folder, std::string_view title, std::string_view theme = "default",
                          std::string_view first_document = "Руководство пользователя");

    void save() const;
    // In display order: `order`, then title in code-point order, then folder name.
    std::vector<Document> documents() const;
    std::optional<Document> document(std::string_view id) const;
    // InvalidValue "Не указано название документа" / "Недопустимый адрес документа";
    // AlreadyExists "Документ «{title}» в этом проекте уже есть".
    Document create_document(std::string_view title, std::string_view id = "") const;

    bool is_ready() const;        // needs migration, or has a ready document
    bool needs_migration() const; // root holds content/sections.json (migrate.cpp)
    // Moves the old single-document layout into documents/{id}, with a backup (migrate.cpp).
    Document migrate();

    // The setting's text form, or empty text when it is absent or null.
    std::string setting(std::string_view key) const;

    fs::path documents_dir() const;
    fs::path images() const;
    fs::path out() const;
    fs::path icons_file() const;
    fs::path cache() const;
    fs::path history() const;
    fs::path trash() const;
    std::string title() const;  // `project`, or "Документация"
    std::string theme() const;  // `theme`, or "default"
    std::string name() const;   // the folder's own name
};

class Document {
public:
    Project project;
    std::string id;
    Json settings;  // DOC_DEFAULTS overlaid by document.yaml

    bool is_ready() const;  // content is a folder and content/sections.json a file
    int page_count() const; // *.md files one level below content
    void save() const;      // document.yaml, creating the folder when needed
    // {id, title, version, cover, homeTitle, homeLead, pages} for the editor.
    Json describe() const;

    std::string setting(std::string_view key) const;

    fs::path root() const;
    fs::path content() const;
    fs::path sections_file() const;
    fs::path config_file() const;
    fs::path out() const;
    fs::path history() const;
    std::string title() const;    // `title`, or the id
    std::string version() const;
    int order() const;            // integer part of `order`; LAST_ORDER when absent, empty, 0 or no integer
};

}  // namespace zabrel::project
