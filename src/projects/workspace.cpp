#include "projects/workspace.hpp"

#include <cmath>
#include <cstdio>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "projects/slug.hpp"

namespace zabrel::workspace {

namespace {

// What is open. Each object that becomes open gets a new identity, so that the scope can tell
// "the very same object" from an equal one loaded again.
struct Open {
    std::optional<Project> project;
    std::uint64_t project_identity = 0;
    std::optional<Document> document;
    std::uint64_t document_identity = 0;
};

std::mutex state_mutex;  // guards the open state for the moment of one read or change
Open state;
std::uint64_t last_identity = 0;

Open snapshot() {
    std::lock_guard guard(state_mutex);
    return state;
}

void restore(const Open& open) {
    std::lock_guard guard(state_mutex);
    state = open;
}

void make_open_project(std::optional<Project> project) {
    std::lock_guard guard(state_mutex);
    state.project_identity = project ? ++last_identity : 0;
    state.project = std::move(project);
    state.document.reset();
    state.document_identity = 0;
}

void make_open_document(std::optional<Document> document) {
    std::lock_guard guard(state_mutex);
    state.document_identity = document ? ++last_identity : 0;
    state.document = std::move(document);
}

void log_line(const std::string& text) {
    const std::string line = "  " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The open project with its settings read again, so that settings saved since it was opened
// (the editor's settings operation, a hand edit) are seen; the object as opened when the folder
// can no longer be read.
Project fresh(const Project& opened) {
    try {
        Project now = Project::load(opened.root);
        if (now.root == opened.root) return now;
    } catch (const Error&) {
    }
    return opened;
}

// The document as it was opened (its paths do not depend on its settings).
Document open_document_or_fail() {
    const Open now = snapshot();
    if (!now.project) throw Conflict("Проект документации не открыт");
    if (!now.document) throw Conflict("Документ не открыт");
    return *now.document;
}

}  // namespace

// ---- Opening and closing ----

fs::path requested_folder(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw Conflict("В пути к папке есть недопустимый знак");
    fs::path folder = files::expand_home(text);
    if (!folder.is_absolute()) throw Conflict("Укажите полный путь к папке, а не относительный");
    return folder;
}

Project open_project(const fs::path& folder) {
    Project loaded = Project::load(requested_folder(folder.native()));  // its NotFound passes through as it is
    if (!loaded.is_ready()) throw Conflict("В этой папке нет проекта документации");
    if (loaded.needs_migration()) {
        loaded.migrate();
        loaded = Project::load(loaded.root);
    }
    make_open_project(loaded);
    try {
        remember_project(loaded.root);
    } catch (const FileError& error) {
        // The application's settings file cannot be written (a folder in its place, a full disk):
        // the project opens all the same, it is only missing from the recent list.
        log_line("Проект не попал в список недавних: " + std::string(error.what()));
    }
    files::make_folders(loaded.history());
    // What a program killed in the middle of a write left behind.
    files::remove_stale_temporaries(loaded.root, 4);
    return loaded;
}

Document open_document(std::string_view id) {
    const Open now = snapshot();
    if (!now.project) throw Conflict("Проект документации не открыт");
    auto found = now.project->document(id);
    if (!found) throw Conflict("Документ не найден");
    if (!found->is_ready()) throw Conflict("Этот документ повреждён: не найден content/sections.json");
    make_open_document(*found);
    return *found;
}

void set_project(std::optional<Project> project) { make_open_project(std::move(project)); }

void close_document() { make_open_document(std::nullopt); }

Project project() {
    const Open now = snapshot();
    if (!now.project) throw Conflict("Проект документации не открыт");
    return fresh(*now.project);
}

Document document() {
    const Open now = snapshot();
    if (!now.project) throw Conflict("Проект документации не открыт");
    if (!now.document) throw Conflict("Документ не открыт");
    // Settings changed on disk since the document was opened are seen.
    if (auto listed = fresh(*now.project).document(now.document->id)) return std::move(*listed);
    return *now.document;
}

std::optional<Project> open_project_now() {
    const Open now = snapshot();
    if (!now.project) return std::nullopt;
    return fresh(*now.project);
}
std::optional<Document> open_document_now() { return snapshot().document; }

// ---- Paths of what is open ----

fs::path Paths::content() const { return open_document_or_fail().content(); }
fs::path Paths::img() const { return project().images(); }
fs::path Paths::dist() const { return open_document_or_fail().out(); }
fs::path Paths::history() const { return open_document_or_fail().history(); }
fs::path Paths::icons() const { return project().icons_file(); }
fs::path Paths::root() const {
    // The folder never changes while the project is open: no need to read its settings again.
    const Open now = snapshot();
    if (!now.project) throw Conflict("Проект документации не открыт");
    return now.project->root;
}

// ---- The request guard ----

std::recursive_mutex& LOCK() {
    static std::recursive_mutex lock;
    return lock;
}

struct Scope::State {
    Open previous;
    std::uint64_t request_project = 0;
    std::uint64_t request_document = 0;
};

Scope::Scope(std::string_view project_path, std::string_view document_id)
    : m_lock(LOCK()), m_state(std::make_unique<State>()) {
    m_state->previous = snapshot();
    try {
        if (!project_path.empty()) {
            const Open now = snapshot();
            // By exact text: any other written form of the same folder loads it again.
            if (!now.project || now.project->root.string() != project_path) {
                requested_folder(project_path);
                // A window whose folder is gone gets the same message as one whose project broke.
                Project named = [&] {
                    try {
                        return Project::load(fs::path(std::string(project_path)));
                    } catch (const NotFound&) {
                        throw Conflict("Проект этого окна больше не открыть");
                    }
                }();
                if (!named.is_ready()) throw Conflict("Проект этого окна больше не открыть");
                // Only opening a project migrates it; a request of another window never does.
                if (named.needs_migration()) throw Conflict("Проект нужно открыть заново: у него старая раскладка");
                make_open_project(std::move(named));
            }
        }
        if (!document_id.empty()) {
            const Open now = snapshot();
            if (!now.document || now.document->id != document_id) open_document(document_id);
        }
    } catch (...) {
        // A failed entry leaves open what was open before, also when the named project loaded.
        restore(m_state->previous);
        throw;
    }
    const Open now = snapshot();
    m_state->request_project = now.project_identity;
    m_state->request_document = now.document_identity;
}

Scope::~Scope() {
    const Open now = snapshot();
    // A request that opened, created, closed or deleted something keeps its change.
    if (now.project_identity == m_state->request_project && now.document_identity == m_state->request_document)
        restore(m_state->previous);
}

}  // namespace zabrel::workspace
