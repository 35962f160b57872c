#pragma once
// Git delivery: the built sites pushed to a branch of the project's repository as one commit
// whose tree is exactly the site output folder, made through a separate index without a
// checkout, so the writer's working copy, current branch and staged changes are never touched;
// and, when the writer asks for it, the project's sources committed and pushed too.
//
// Git is the `git` program on the search path, run from argument vectors in the project root,
// with no way to ask for anything: no terminal (a session of its own), terminal prompts off, no
// askpass program, credential helpers told not to ask, messages in English (they are matched
// below), and a time limit on every run.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "projects/project.hpp"

namespace zabrel::publish {

namespace fs = std::filesystem;

// In the project's cache folder: the site's index, made afresh for each site push, and the
// index through which the sources commit is made.
inline constexpr std::string_view SITE_INDEX = "publish.index";
inline constexpr std::string_view SOURCES_INDEX = "sources.index";

// Whether the project folder is the top level of a git repository (a repository that merely
// encloses the project is not the project's). False when git is missing or does not answer in
// 10 s.
bool git_available(const project::Project& project);

using Environment = std::vector<std::pair<std::string, std::string>>;
// The variables every git run gets (no prompts, English messages), plus GIT_INDEX_FILE and
// GIT_WORK_TREE when given.
Environment git_env(const std::optional<fs::path>& index = std::nullopt,
                    const std::optional<fs::path>& work_tree = std::nullopt);

struct GitRun {
    int status = -1;
    std::string out;
    std::string err;  // trimmed
    bool timed_out = false;
    bool ok() const { return status == 0 && !timed_out; }
};
// `git` with the arguments in the project root. Throws Error when git cannot be started.
GitRun git_raw(const project::Project& project, const std::vector<std::string>& arguments,
               const Environment& env = git_env(), std::chrono::seconds limit = std::chrono::seconds(180));

// The folder's content as the new tip of the branch, built on the remote branch's tip (fetched
// first; a remote without the branch is a first publication), then pushed:
// - pushed: {ok true, branch, files, commit (the branch's new tip)};
// - the site as the remote already has it: {ok true, nothing true, branch, commit}, nothing
//   committed;
// - a local step failed: {ok false, error};
// - the remote could not be reached, or refused the push: {ok false, pushed false, branch, error}.
// A local tip the remote lacks (a push that failed before) is pushed even when the site has not
// changed since.
Json push_tree(const project::Project& project, const fs::path& folder, const std::string& branch,
               const std::string& remote, const std::string& message);

// Commits the project's own sources (documents, an images folder inside the project, the
// settings file, icons.json) through an index of its own that starts from HEAD, so that nothing
// else the writer staged goes along, and pushes the current branch to `branch` of the remote:
// {ok true, branch}; {ok true, nothing true} when those paths have nothing to commit and the
// remote has HEAD; {ok false, error}. `author` empty leaves git's own identity.
Json push_sources(const project::Project& project, const std::string& remote, const std::string& branch,
                  const std::string& message, const std::string& author);

// The writer's message for git's error text: the access, network and "changes you lack" rows,
// first match winning; else the trimmed text, or "Не удалось отправить".
std::string friendly_git_error(std::string_view text);

// The delivery of a publication with the publish settings: {ok false, error} when the project
// is not a repository of its own or the site was never built; else push_tree's result plus
// `what` "site" and `remote`, plus `sources` (push_sources) when keepSources is true.
Json git_publish(const project::Project& project, const Json& settings, std::string_view message);

namespace testing {
// Replaces every time limit of the git runs (nothing restores them).
void set_time_limit(std::optional<std::chrono::milliseconds> limit);
}  // namespace testing

}  // namespace zabrel::publish
