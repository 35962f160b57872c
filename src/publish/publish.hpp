#pragma once
// Publishing: the site builder as two editor commands, and the memory of what the readers have
// seen. A build run builds every ready document of the open project with the builder's output
// captured; a publication builds, holds the delivery back on any warning or failure, delivers
// to the configured target (folder.hpp, git.hpp, or nowhere) and, when the delivery succeeded,
// records publication marks that later answers compare against.
//
// Functions that take a project work on it; the others work on what the workspace has open and
// answer its Conflict "Проект документации не открыт" when nothing is.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "projects/project.hpp"
#include "projects/workspace.hpp"

namespace zabrel::publish {

namespace fs = std::filesystem;

// ---- Publish settings (config.cpp) -----------------------------------------------------------

// In the project root; the new-project .gitignore lists it, so it stays out of the sources.
inline constexpr std::string_view PUBLISH_FILE = "zabrel-publish.json";
// {target "none", folder "", git false, remote "origin", branch "gh-pages", keepSources false,
// sourceBranch "main", author "", commitPrefix "docs:"}, in this order.
const Json& DEFAULT_CONFIG();

// The defaults with every key of the settings file laid over them (keys beyond the defaults
// included). A file that is missing, not JSON or not an object gives the defaults. A `target`
// that the file itself does not hold as "none", "folder" or "git" is derived from `git`: "git"
// when it is true, else "none" (files written before `target` existed say only `git`).
Json config(const project::Project& project);
Json config();
// Takes the values of the DEFAULT_CONFIG keys that `values` holds, unchanged (other keys are
// ignored), over config(); sets `git` to whether `target` is "git"; writes the file in the
// house JSON form and returns the settings as stored. Nothing else is checked here: a folder
// is examined when a publication delivers to it.
Json save_config(const project::Project& project, const Json& values);
Json save_config(const Json& values);

// ---- Build runs and publications (run.cpp) ---------------------------------------------------

// The state of the last build in this process, read by the state answers.
struct BuildState {
    bool running = false;  // a build holds BUILD_LOCK now
    double at = 0;         // seconds since the epoch when the last build ended; 0 before any
    std::string log;       // the captured output of the last build
    bool ok = true;        // whether the last build ran to its end without an error
};
BuildState build_state();
// {at, ok, running} of build_state().
Json build_status();

// One build at a time. Always taken inside the workspace lock, never the other way round.
std::mutex& BUILD_LOCK();

// Builds every ready document of the open project and answers {ok, log, warnings, issues}:
// - log: what the builder printed as progress, then what it printed as warnings, trimmed;
// - warnings: the lines of the log that begin with "!" once trimmed, with spaces and "!" taken
//   off both ends (every builder warning, the sum of broken links, the abort line);
// - issues: the build's issue records in order, without the "summary" ones.
// A build that fails (no project open included) is ok false, with "  ! сборка прервалась:
// {kind}: {text}" at the end of the log. Never throws for a failed build.
Json run_build();

// The commit message of a git delivery when the request names none.
inline constexpr std::string_view DEFAULT_MESSAGE = "обновление документации";

// /api/publish: run_build's answer plus `target`, `site` (the output folder, absolute) and
// `delivery` ({target, ok, ...}: held back on any warning or failure; the folder's or git's
// result; target "none" delivers nothing and succeeds). A successful delivery marks the
// project published. `body` may carry `message`, the commit message for git delivery. The
// workspace's Conflict when no project is open.
Json op_publish(const Json& body);

// ---- Publication marks (marks.cpp) -----------------------------------------------------------

// In the project's cache folder; its modification time is the time of the last publication.
inline constexpr std::string_view PUBLISHED_FILE = "published.json";

// 40 lowercase hex digits: SHA-1 of one line per regular file below the content folder, at any
// depth, in path order: "{relative path}:{size}:{modification time in ns}", joined by line feeds.
// Contents are never read.
std::string fingerprint(const project::Document& document);
// Page key "{section}/{slug}" → "{size}:{modification time in ns}", for every page file of the
// document, in path order.
Json page_marks(const project::Document& document);

// Document id → stored entry ({doc, pages}, or the bare fingerprint text of older files); empty
// when the file is missing, unreadable, not JSON or not an object.
Json published_marks(const project::Project& project);
// Rewrites the marks file with the fingerprint and page marks of every ready document.
void mark_published(const project::Project& project);
// The ready documents whose fingerprint differs from the stored one (never published included).
std::set<std::string> unpublished(const project::Project& project);
// Pages changed since the last publication: all of them for a document never published; -1 for
// an entry of an older file (no page marks); else the keys whose marks differ, on either side.
int changed_pages(const project::Project& project, const project::Document& document);
// Seconds since the epoch of the last publication; 0 for never.
double published_at(const project::Project& project);

// What the editor shows of one document, computed with the marks file read once.
struct DocumentFacts {
    bool unpublished = false;  // ready, and changed since its publication (or never published)
    bool published = false;    // it has a publication mark
    int changed = 0;           // changed_pages when unpublished, else 0
};
std::map<std::string, DocumentFacts, std::less<>> document_facts(const project::Project& project);

// While one lives, this thread walks each content folder once: an answer that asks about the same
// document several times (the state answer's documents and its start-screen cards) takes one walk
// of its files. Only for answers that change no file while it lives.
class OneWalkEach {
public:
    OneWalkEach();
    ~OneWalkEach();
    OneWalkEach(const OneWalkEach&) = delete;
    OneWalkEach& operator=(const OneWalkEach&) = delete;

private:
    struct Walks;
    std::unique_ptr<Walks> m_walks;  // none for one inside another: the outer one's walks serve
};

// The facts the workspace's recent-project cards need, for the editor to wire in at start.
std::shared_ptr<const workspace::PublicationFacts> publication_facts();

}  // namespace zabrel::publish
