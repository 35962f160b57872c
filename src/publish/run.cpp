// Build runs and the publish command: one build at a time, its output captured through the
// build's own sinks (never by redirecting the process's streams, which every request thread
// shares), and nothing delivered when the build said anything at all.
#include <chrono>
#include <exception>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"
#include "publish/folder.hpp"
#include "publish/git.hpp"
#include "publish/publish.hpp"
#include "site/build.hpp"

namespace zabrel::publish {

namespace {

// The build state has no lock of its own in the design (its readers hold the workspace lock,
// like the builds); this one only keeps a reader outside that lock from seeing a torn value.
std::mutex state_mutex;
BuildState STATE;

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The lines of a text, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto cut = text.find('\n');
        lines.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return lines;
}

std::string_view strip_marks(std::string_view line) {
    const auto first = line.find_first_not_of(" !");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" !") - first + 1);
}

Json warnings_of(std::string_view log) {
    Json warnings = Json::array();
    for (const auto line : lines_of(log))
        if (utf8::trim(line).starts_with('!')) warnings.push_back(std::string(strip_marks(line)));
    return warnings;
}

void set_running(bool running) {
    std::lock_guard guard(state_mutex);
    STATE.running = running;
}

}  // namespace

BuildState build_state() {
    std::lock_guard guard(state_mutex);
    return STATE;
}

Json build_status() {
    const BuildState state = build_state();
    return {{"at", state.at}, {"ok", state.ok}, {"running", state.running}};
}

std::mutex& BUILD_LOCK() {
    static std::mutex lock;
    return lock;
}

Json run_build() {
    // The workspace lock first, whoever calls: a build never waits for it while holding the
    // build lock. The request scope holds it already (it is re-entrant).
    std::lock_guard workspace_lock(workspace::LOCK());
    std::lock_guard build_lock(BUILD_LOCK());
    set_running(true);

    std::string out, err;
    site::Sinks sinks;
    sinks.progress = [&out](std::string_view line) { (out += line) += '\n'; };
    sinks.warning = [&err](std::string_view line) { (err += line) += '\n'; };
    site::Context context(sinks);
    bool ok = true;
    try {
        site::build_project(context, workspace::project());
    } catch (const std::exception& error) {
        ok = false;
        err += "\n  ! сборка прервалась: ";
        err += kind_of(error);
        err += ": ";
        err += error.what();
    }

    const std::string log(utf8::trim(out + err));
    Json issues = Json::array();
    for (const auto& issue : context.issues)
        if (issue.kind != "summary") issues.push_back(issue.to_json());
    {
        std::lock_guard guard(state_mutex);
        STATE = BuildState{false, now(), log, ok};
    }
    return {{"ok", ok}, {"log", log}, {"warnings", warnings_of(log)}, {"issues", std::move(issues)}};
}

Json op_publish(const Json& body) {
    std::lock_guard workspace_lock(workspace::LOCK());
    Json result = run_build();
    const project::Project project = workspace::project();
    const Json settings = config(project);
    const std::string target = json::text_field(settings, "target", "none");
    result["target"] = target;
    result["site"] = project.out().string();

    Json delivery;
    if (!result["ok"].get<bool>() || !result["warnings"].empty()) {
        delivery = {{"target", target}, {"ok", false}, {"held", true}};
    } else if (target == "folder") {
        try {
            delivery = publish_to_folder(project, json::text_field(settings, "folder"));
            delivery["target"] = "folder";
        } catch (const Conflict& refusal) {
            delivery = {{"target", "folder"}, {"ok", false}, {"error", refusal.what()}};
        }
    } else if (target == "git") {
        std::string message = json::text_field(body, "message");
        if (utf8::is_blank(message)) message = DEFAULT_MESSAGE;
        delivery = git_publish(project, settings, message);
        delivery["target"] = "git";
    } else {
        delivery = {{"target", "none"}, {"ok", true}};
    }
    if (delivery.value("ok", false)) mark_published(project);
    result["delivery"] = std::move(delivery);
    return result;
}

}  // namespace zabrel::publish
