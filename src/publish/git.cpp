// Git delivery through the real git program.
#include "publish/git.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

namespace zabrel::publish {

namespace {

using std::chrono::seconds;

constexpr seconds AVAILABILITY_LIMIT{10};
constexpr seconds STEP_LIMIT{180};
constexpr seconds PUSH_LIMIT{300};

std::mutex limit_mutex;
std::optional<std::chrono::milliseconds> limit_override;

std::chrono::milliseconds limit_of(seconds limit) {
    std::lock_guard guard(limit_mutex);
    return limit_override.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
}

// What the program's own environment may carry from a shell inside another repository; each
// would point the runs at something other than the project.
const std::vector<std::string> FOREIGN = {"GIT_DIR",          "GIT_WORK_TREE",      "GIT_INDEX_FILE",
                                          "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE",
                                          "GIT_PREFIX",       "GIT_ALTERNATE_OBJECT_DIRECTORIES"};

// Settings given on every command line: no askpass from the configuration, credential helpers
// that know the setting never ask, and no transport that runs a command line from a remote name.
const std::vector<std::string> SAFE_CONFIG = {"-c", "core.askPass=", "-c", "credential.interactive=never",
                                              "-c", "protocol.ext.allow=never"};

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto cut = text.find('\n');
        if (auto line = utf8::trim(text.substr(0, cut)); !line.empty()) lines.emplace_back(line);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return lines;
}

// Git's messages are English (the runs ask for it), so ASCII lower case is enough to match them.
std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Git's own text of a local step, except for the one failure a writer meets on a fresh computer.
std::string local_error(const GitRun& run, std::string_view fallback) {
    const std::string lower = ascii_lower(run.err);
    if (lower.find("tell me who you are") != std::string::npos || lower.find("empty ident") != std::string::npos ||
        lower.find("unable to auto-detect email") != std::string::npos)
        return "Git не знает, от чьего имени записывать версии: в его настройках нет имени и почты. Обратитесь к тому, "
               "кто подключал проект к репозиторию, это настраивается один раз.";
    return run.err.empty() ? std::string(fallback) : run.err;
}

Json local_failure(const GitRun& run, std::string_view fallback) { return {{"ok", false}, {"error", local_error(run, fallback)}}; }

// A run that talks to the remote: its failure in the writer's words. A run past its time limit
// is a remote that does not answer.
std::string remote_failure(const GitRun& run) { return friendly_git_error(run.timed_out ? "timed out" : run.err); }

Json refused(const std::string& branch, const GitRun& run) {
    return {{"ok", false}, {"pushed", false}, {"branch", branch}, {"error", remote_failure(run)}};
}

std::string fallback(const std::string& value, std::string_view default_value) {
    return utf8::is_blank(value) ? std::string(default_value) : trimmed(value);
}

// A branch name that git takes as a branch and no command takes as an option.
std::optional<std::string> bad_branch(const project::Project& project, const std::string& branch) {
    if (!branch.starts_with('-') && git_raw(project, {"check-ref-format", "refs/heads/" + branch}).ok()) return std::nullopt;
    return "Имя ветки «" + branch + "» не подходит: в нём не должно быть пробелов и особых знаков, и оно не может "
           "начинаться с дефиса. Исправьте его в настройках публикации";
}

// A remote that is neither configured in the repository nor written as an address.
std::optional<std::string> bad_remote(const project::Project& project, const std::string& remote) {
    const std::string message = "Репозиторий «" + remote + "» не подключён к папке проекта. Проверьте его имя в "
                                "настройках публикации или обратитесь к тому, кто подключал проект";
    if (remote.starts_with('-')) return message;
    if (remote.find_first_of(":/") != std::string::npos) return std::nullopt;  // a URL or a path
    const auto names = lines_of(git_raw(project, {"remote"}).out);
    if (std::find(names.begin(), names.end(), remote) != names.end()) return std::nullopt;
    return message;
}

// The commit id the remote's ref points at; nothing when the remote lacks the ref. The failed
// run when the remote cannot be asked.
struct RemoteTip {
    std::optional<std::string> commit;
    std::optional<GitRun> failure;
};
RemoteTip remote_tip(const project::Project& project, const std::string& remote, const std::string& ref) {
    const GitRun listed = git_raw(project, {"ls-remote", remote, ref}, git_env(), PUSH_LIMIT);
    if (!listed.ok()) return {std::nullopt, listed};
    for (const auto& line : lines_of(listed.out)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == ref) return {line.substr(0, tab), std::nullopt};
    }
    return {};
}

bool has_commit(const project::Project& project, const std::string& id) {
    return git_raw(project, {"cat-file", "-e", id + "^{commit}"}).ok();
}

std::optional<std::string> rev_parse(const project::Project& project, const std::string& what) {
    const GitRun run = git_raw(project, {"rev-parse", "--verify", "--quiet", what});
    if (!run.ok()) return std::nullopt;
    return trimmed(run.out);
}

Json push_head(const project::Project& project, const std::string& remote, const std::string& branch) {
    const GitRun pushed = git_raw(project, {"push", "--quiet", remote, "HEAD:refs/heads/" + branch}, git_env(), PUSH_LIMIT);
    if (!pushed.ok()) return {{"ok", false}, {"error", remote_failure(pushed)}};
    return {{"ok", true}, {"branch", branch}};
}

// Whether a resolved path lies below the project root (not the root itself).
bool below(const fs::path& path, const fs::path& root) {
    const fs::path rel = path.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

fs::path fresh_index(const project::Project& project, std::string_view name) {
    files::make_folders(project.cache());
    const fs::path index = project.cache() / name;
    std::error_code ec;
    fs::remove(index, ec);
    return index;
}

}  // namespace

namespace testing {
void set_time_limit(std::optional<std::chrono::milliseconds> limit) {
    std::lock_guard guard(limit_mutex);
    limit_override = limit;
}
}  // namespace testing

Environment git_env(const std::optional<fs::path>& index, const std::optional<fs::path>& work_tree) {
    Environment env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""},         {"SSH_ASKPASS", ""},
                       {"SSH_ASKPASS_REQUIRE", "never"}, {"GCM_INTERACTIVE", "never"}, {"LC_ALL", "C.UTF-8"},
                       {"LANGUAGE", ""}};
    if (index) env.emplace_back("GIT_INDEX_FILE", index->string());
    if (work_tree) env.emplace_back("GIT_WORK_TREE", work_tree->string());
    return env;
}

GitRun git_raw(const project::Project& project, const std::vector<std::string>& arguments, const Environment& env,
               seconds limit) {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), SAFE_CONFIG.begin(), SAFE_CONFIG.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process::Options options;
    options.folder = project.root;
    options.env = env;
    options.unset = FOREIGN;  // the index and work tree given in env are set again after this
    options.timeout = limit_of(limit);
    options.own_session = true;
    const auto result = process::run(argv, options);
    return {result.status, result.out, trimmed(result.err), result.timed_out};
}

bool git_available(const project::Project& project) {
    try {
        const GitRun run = git_raw(project, {"rev-parse", "--show-toplevel"}, git_env(), AVAILABILITY_LIMIT);
        if (!run.ok()) return false;
        return files::resolved(trimmed(run.out)) == files::resolved(project.root);
    } catch (const Error&) {
        return false;  // no git on this computer
    }
}

std::string friendly_git_error(std::string_view text) {
    const std::string trimmed_text = trimmed(text);
    const std::string lower = ascii_lower(trimmed_text);
    const auto any = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
    };
    if (any({"authentication", "denied", "could not read", "permission"}))
        return "Репозиторий не принял отправку: нужен доступ. Обратитесь к тому, кто им заведует, это настраивается один раз.";
    if (any({"could not resolve host", "network", "timed out"}))
        return "Нет связи с репозиторием. Проверьте сеть и попробуйте снова.";
    if (any({"non-fast-forward", "rejected"}))
        return "В репозитории есть изменения, которых нет у вас. Обновите проект прежде чем публиковать.";
    return trimmed_text.empty() ? "Не удалось отправить" : trimmed_text;
}

Json push_tree(const project::Project& project, const fs::path& folder, const std::string& branch,
               const std::string& remote, const std::string& message) {
    const std::string ref = "refs/heads/" + branch;
    if (auto message_text = bad_branch(project, branch)) return {{"ok", false}, {"error", *message_text}};
    if (auto message_text = bad_remote(project, remote)) return {{"ok", false}, {"error", *message_text}};
    // Moving the checked-out branch would make the writer's whole working copy look changed.
    if (trimmed(git_raw(project, {"symbolic-ref", "-q", "HEAD"}).out) == ref)
        return {{"ok", false},
                {"error", "Ветка «" + branch + "» открыта в рабочей копии проекта, в неё нельзя выкладывать сайт. "
                          "Укажите для сайта другую ветку в настройках публикации"}};

    // The index holds exactly the site: it starts empty, and files that some ignore list names
    // are taken all the same.
    const fs::path index = fresh_index(project, SITE_INDEX);
    const Environment site_env = git_env(index, folder);
    const GitRun added = git_raw(project, {"add", "-A", "--force", "."}, site_env);
    if (!added.ok()) return local_failure(added, "Не удалось подготовить сайт");
    const GitRun tree_run = git_raw(project, {"write-tree"}, site_env);
    if (!tree_run.ok()) return local_failure(tree_run, "Не удалось собрать дерево файлов");
    const std::string tree = trimmed(tree_run.out);

    // Built on what the remote has, so that a branch someone else advanced does not refuse
    // every later publication.
    const RemoteTip remote_has = remote_tip(project, remote, ref);
    if (remote_has.failure) return refused(branch, *remote_has.failure);
    if (remote_has.commit && !has_commit(project, *remote_has.commit)) {
        const GitRun fetched = git_raw(project, {"fetch", "--no-tags", "--quiet", remote, ref}, git_env(), PUSH_LIMIT);
        if (!fetched.ok()) return refused(branch, fetched);
        if (!has_commit(project, *remote_has.commit))
            return {{"ok", false}, {"pushed", false}, {"branch", branch}, {"error", "Не удалось получить ветку «" + branch + "» из репозитория"}};
    }
    const std::optional<std::string> local = rev_parse(project, ref);
    const std::optional<std::string> parent = remote_has.commit ? remote_has.commit : local;

    std::string commit;
    if (parent && rev_parse(project, *parent + "^{tree}") == tree) {
        if (parent == remote_has.commit) {
            if (local != parent) git_raw(project, {"update-ref", ref, *parent});
            return {{"ok", true}, {"nothing", true}, {"branch", branch}, {"commit", *parent}};
        }
        commit = *parent;  // the local tip of a push that failed: the remote still lacks it
    } else {
        std::vector<std::string> arguments = {"commit-tree", tree, "-m", message};
        if (parent) arguments.insert(arguments.end(), {"-p", *parent});
        const GitRun made = git_raw(project, arguments);
        if (!made.ok()) return local_failure(made, "Не удалось записать версию");
        commit = trimmed(made.out);
        const GitRun moved = git_raw(project, {"update-ref", ref, commit});
        if (!moved.ok()) return local_failure(moved, "");
    }

    const GitRun pushed = git_raw(project, {"push", "--quiet", remote, ref + ":" + ref}, git_env(), PUSH_LIMIT);
    if (!pushed.ok()) return refused(branch, pushed);
    const GitRun listed = git_raw(project, {"ls-tree", "-r", "--name-only", commit});
    return {{"ok", true}, {"branch", branch}, {"files", lines_of(listed.out).size()}, {"commit", commit}};
}

Json push_sources(const project::Project& project, const std::string& remote, const std::string& branch,
                  const std::string& message, const std::string& author) {
    if (auto message_text = bad_branch(project, branch)) return {{"ok", false}, {"error", *message_text}};
    if (auto message_text = bad_remote(project, remote)) return {{"ok", false}, {"error", *message_text}};
    if (!git_raw(project, {"symbolic-ref", "-q", "HEAD"}).ok())
        return {{"ok", false},
                {"error", "Рабочая копия проекта не стоит ни на одной ветке, поэтому исходники не отправлены. "
                          "Обратитесь к тому, кто подключал проект к репозиторию"}};

    std::vector<std::string> paths;
    std::error_code ec;
    const auto add_if_there = [&](const fs::path& path) {
        if (!fs::exists(fs::symlink_status(path, ec))) return;
        paths.push_back(path.lexically_relative(project.root).string());
    };
    add_if_there(project.documents_dir());
    const fs::path images = files::resolved(project.images());
    if (below(images, project.root)) add_if_there(images);
    add_if_there(project::Project::config_path(project.root));
    add_if_there(project.icons_file());

    const std::string ref = "refs/heads/" + branch;
    const std::optional<std::string> head = rev_parse(project, "HEAD^{commit}");
    if (!paths.empty()) {
        // An index of its own, starting from HEAD: only these paths differ from what is committed.
        const fs::path index = fresh_index(project, SOURCES_INDEX);
        const Environment own = git_env(index);
        const GitRun read = git_raw(project, head ? std::vector<std::string>{"read-tree", *head}
                                                  : std::vector<std::string>{"read-tree", "--empty"}, own);
        std::vector<std::string> add = {"add", "-A", "--"};
        add.insert(add.end(), paths.begin(), paths.end());
        if (!read.ok() || !git_raw(project, add, own).ok())
            return {{"ok", false}, {"error", "Не удалось подготовить исходники"}};
        std::vector<std::string> diff = {"diff", "--cached", "--name-only", "--"};
        diff.insert(diff.end(), paths.begin(), paths.end());
        if (!trimmed(git_raw(project, diff, own).out).empty()) {
            std::vector<std::string> commit = {"commit", "--quiet", "-m", message};
            if (!utf8::is_blank(author)) commit.push_back("--author=" + author);
            const GitRun made = git_raw(project, commit, own);
            if (!made.ok()) return local_failure(made, trimmed(made.out));
            // The writer's own index learns the committed paths, so that they do not show as
            // staged reversions of the new commit. A failure here changes nothing that was sent.
            std::vector<std::string> reset = {"reset", "--quiet", "--"};
            reset.insert(reset.end(), paths.begin(), paths.end());
            git_raw(project, reset);
            return push_head(project, remote, branch);
        }
    }

    // Nothing new to commit; the remote may still lack what an earlier failed push left behind.
    const auto tip = remote_tip(project, remote, ref);
    if (tip.failure) return {{"ok", false}, {"error", remote_failure(*tip.failure)}};
    const std::optional<std::string> now = rev_parse(project, "HEAD^{commit}");
    const bool remote_has_head =
        !now || (tip.commit && (*tip.commit == *now ||
                                (has_commit(project, *tip.commit) &&
                                 git_raw(project, {"merge-base", "--is-ancestor", *now, *tip.commit}).ok())));
    if (remote_has_head) return {{"ok", true}, {"nothing", true}};
    return push_head(project, remote, branch);
}

Json git_publish(const project::Project& project, const Json& settings, std::string_view message) {
    if (!git_available(project))
        return {{"ok", false}, {"error", "Папка проекта не подключена к репозиторию. Это делается один раз, обычно разработчиками."}};
    std::error_code ec;
    if (!fs::is_directory(project.out(), ec)) return {{"ok", false}, {"error", "Сайт ещё не собран"}};
    const std::string prefix = trimmed(json::text_field(settings, "commitPrefix"));
    const std::string commit_message = trimmed(prefix + " " + std::string(message));
    const std::string remote = fallback(json::text_field(settings, "remote"), "origin");

    Json result = push_tree(project, project.out(), fallback(json::text_field(settings, "branch"), "gh-pages"), remote,
                            commit_message);
    result["what"] = "site";
    result["remote"] = remote;
    const Json& keep = settings.value("keepSources", Json(false));
    if (keep.is_boolean() && keep.get<bool>())
        result["sources"] = push_sources(project, remote, fallback(json::text_field(settings, "sourceBranch"), "main"),
                                         commit_message, json::text_field(settings, "author"));
    return result;
}

}  // namespace zabrel::publish
