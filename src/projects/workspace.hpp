#pragma once
// What the editor works on now: the open project and document (one of each per process), the
// application settings file in the user's home folder, and the per-request scope under which
// each editor request sees the project and document its own window names.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "projects/errors.hpp"
#include "projects/project.hpp"

namespace zabrel::workspace {

namespace fs = std::filesystem;
using project::Document;
using project::Project;

// Locations, read from the home folder at each call.
fs::path APP_DIR();                // ~/.zabrel
fs::path APP_CONFIG();             // ~/.zabrel/config.json
fs::path DEFAULT_PROJECTS_HOME();  // ~/Documents/Zabrel

// The ten settings keys (all but `recent`) with their defaults, in their order.
const Json& APP_DEFAULTS();

// The whole file; an empty object when it is missing, unreadable, not JSON or not an object.
Json app_config();
// Exactly the APP_DEFAULTS keys, stored value or default.
Json app_settings();
// Stores the known keys (text form, trimmed), mends editorTheme and editorFontSize, refuses a
// relative projectsHome with Conflict "Укажите полный путь к папке, а не относительный";
// returns app_settings afresh.
Json save_app_settings(const Json& values);
fs::path projects_home();
fs::path suggest_project_path(std::string_view title);

// Recent projects: at most 10, most recent first, no duplicates.
void remember_project(const fs::path& root);
// The start screen's cards: {path, name, title, documents, pages, unpublished, publishedAt, current}.
Json recent_projects();

// Publication facts belong to publishing, above this library; the editor wires them in at start.
// Until then every project reads as never published.
struct PublicationFacts {
    virtual ~PublicationFacts() = default;
    virtual bool unpublished(const Project& project) const = 0;  // something changed since publication
    virtual double published_at(const Project& project) const = 0;  // seconds since the epoch, 0 never
};
void set_publication_facts(std::shared_ptr<const PublicationFacts> facts);

// A project folder as a request names it, a leading tilde expanded. Conflict "Укажите полный путь
// к папке, а не относительный" for a relative one (it would be read against whatever folder the
// program runs in), "В пути к папке есть недопустимый знак" for one holding a NUL (the system
// would read it cut short there).
fs::path requested_folder(std::string_view text);

// Opening and closing. Messages as Conflict, except load's NotFound for a missing folder. The
// folder must be absolute (requested_folder's refusals).
Project open_project(const fs::path& folder);
Document open_document(std::string_view id);
void set_project(std::optional<Project> project);
void close_document();
Project project();    // settings read afresh; Conflict "Проект документации не открыт"
Document document();  // looked up afresh; Conflict "Документ не открыт"
// What is open, without failing (the project's settings read afresh).
std::optional<Project> open_project_now();
std::optional<Document> open_document_now();

// The path accessor of the open document and project, evaluated at each use.
struct Paths {
    fs::path content() const;  // the open document's content folder
    fs::path img() const;      // the open project's images folder
    fs::path dist() const;     // the open document's built site
    fs::path history() const;  // the open document's history folder
    fs::path icons() const;    // the open project's icons.json
    fs::path root() const;     // the open project's folder
};
inline constexpr Paths P{};

// The process-wide re-entrant lock that serialises editor requests.
std::recursive_mutex& LOCK();

// One editor request's guard: takes LOCK, opens what the window names (an empty path or id means
// whatever is open), and on exit puts back what was open before unless the request itself
// changed what is open (compared by identity, not by value).
class Scope {
public:
    Scope(std::string_view project_path, std::string_view document_id);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zabrel::workspace
