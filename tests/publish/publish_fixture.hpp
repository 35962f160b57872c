/*
 * Gives each test a private copy of the project and points process-wide state (HOME, the engine
 * folder, the open project) at it for the length of that test. post and get start the server
 * thread on first use and exchange one request with it over a socket; a test can also call the
 * publish code directly, since both work on the same workspace in one process. Because the
 * environment, the hooks and the open project belong to the process and not to the object, two of
 * these tests cannot run side by side in one process. The free functions at the end list folders
 * and run commands for comparisons.
 */
#pragma once
// A copy of the publishing fixture project (two documents, an image, links between pages) in a
// temporary folder, HOME in that folder too, the fixture engine with a small theme, and the
// editor's own routes on a free loopback port, reached as the editor page reaches them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "editor/http_client.hpp"
#include "editor/server.hpp"
#include "base/engine.hpp"
#include "projects/project.hpp"
#include "projects/workspace.hpp"
#include "publish/folder.hpp"
#include "publish/git.hpp"
#include "publish/publish.hpp"
#include "site/build.hpp"

namespace zabrel::testing {

namespace fs = std::filesystem;
using namespace editor::test;

inline fs::path publish_fixtures() { return fs::path(ZABREL_FIXTURES) / "publish"; }

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterised tests contain a slash, which would add a folder level: "Holds/0"
        // becomes "Holds_0".
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps parallel test processes apart, the test name keeps tests of one
        // process apart.
        temp = fs::temp_directory_path() / ("zabrel-publish-" + std::to_string(::getpid()) + "-" + name);
        // A crashed run may have left a folder of the same name behind.
        fs::remove_all(temp);
        fs::create_directories(temp / "home");
        // canonical needs an existing path, so it follows the creation. Tests compare paths as
        // text, which fails if the temporary folder is reached through a link.
        temp = fs::canonical(temp);
        // Stays empty when HOME was not set, so that TearDown removes the variable instead of
        // setting it to nothing.
        if (const char* home = std::getenv("HOME")) old_home = home;
        ::setenv("HOME", (temp / "home").c_str(), 1);
        // Git reads nothing of this machine's own configuration.
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        files::copy_tree(publish_fixtures() / "project", temp / "project");
        root = temp / "project";
        engine::testing::set_dir(publish_fixtures() / "engine");
        workspace::set_project(std::nullopt);
    }
    // Also called in the middle of a test that needs a fresh project for each of its cases.
    void TearDown() override {
        // The server goes first: a request still running would otherwise see the hooks, the engine
        // and the project change under it.
        stop_server();
        workspace::set_project(std::nullopt);
        publish::testing::set_copy_hook(nullptr);
        publish::testing::set_time_limit(std::nullopt);
        site::testing::set_stage_hook(nullptr);
        engine::testing::set_dir({});
        if (old_home) ::setenv("HOME", old_home->c_str(), 1);
        else ::unsetenv("HOME");
        std::error_code ec;
        // Entries cannot be removed from a folder without write permission, so the owner's rights
        // come back first. This touches the top folder only.
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(temp, ec);
    }

    // Loads from disk on each call, so edits a test has just made are seen.
    project::Project project() const { return project::Project::load(root); }
    // The id must exist, as the result is dereferenced unchecked. The copy is made while the
    // temporary project still lives.
    project::Document document(const std::string& id = "guide") const { return *project().document(id); }
    fs::path content(const std::string& id = "guide") const { return root / "documents" / id / "content"; }
    fs::path page(const std::string& section, const std::string& slug, const std::string& id = "guide") const {
        return content(id) / section / (slug + ".md");
    }
    fs::path marks_file() const { return root / ".zabrel-cache" / "published.json"; }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        files::write_atomic(path, text);
    }
    static std::string read(const fs::path& path) { return files::read(path); }

    // The publish settings file, written as the writer's editor would have.
    void settings(const Json& values) const { json::write_file(root / publish::PUBLISH_FILE, values); }

    // ---- The editor over a socket ----
    void start_server() {
        server = std::make_unique<editor::Server>(0, editor::editor_routes(), editor::Timeouts{60000ms, 60000ms, 500ms});
        // Port 0 lets the system choose; the real number is read before requests need it.
        port = server->port();
        serving = std::thread([this] { server->serve(); });
    }
    void stop_server() {
        if (!server) return;
        server->stop();
        // The thread uses the server object, so it must have ended before reset destroys it.
        // Afterwards the pointer is null and a second call does nothing.
        serving.join();
        server.reset();
    }
    // A POST of a window that has the project (and the guide) open; an empty project names none.
    Reply post(const std::string& path, Json body = Json::object(), std::optional<fs::path> project = std::nullopt) {
        // This check is not synchronised: a test that posts from several threads calls
        // start_server itself beforehand.
        if (!server) start_server();
        const fs::path named = project.value_or(root);
        // A body that already names a project or document keeps its own value.
        if (!named.empty() && !body.contains("_project")) body["_project"] = named.string();
        if (!named.empty() && !body.contains("_document")) body["_document"] = "guide";
        const std::string text = body.dump();
        return round_trip(port,
                          request_bytes("POST", path,
                                        {{"Host", own_host(port)},
                                         {"Origin", own_origin(port)},
                                         {"Content-Type", "application/json"},
                                         {"Content-Length", std::to_string(text.size())}},
                                        text),
                          false, 120s);
    }
    Reply get(const std::string& path, std::optional<fs::path> project = std::nullopt) {
        if (!server) start_server();
        const fs::path named = project.value_or(root);
        // The query is appended with "?", so the path passed in must not carry one.
        const std::string target =
            named.empty() ? path : path + "?_project=" + encoded(named.string()) + "&_document=guide";
        return round_trip(port, request_bytes("GET", target, {{"Host", own_host(port)}}), false, 60s);
    }
    // /api/publish, asserted to answer 200.
    Json publish(Json body = Json::object()) {
        const Reply reply = post("/api/publish", std::move(body));
        // ASSERT_EQ cannot be used in a function that returns a value; after a failure the caller
        // goes on with an empty object.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? reply.json() : Json::object();
    }

    fs::path temp, root;
    std::optional<std::string> old_home;
    std::unique_ptr<editor::Server> server;
    std::thread serving;
    int port = 0;
};

// ---- Files and trees ----

// Every entry below a folder as "relative path" (folders end in "/"), links included as links.
inline std::set<std::string> tree_of(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a missing folder gives an empty set.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string();
        // is_directory follows links; without the second test a link to a folder would be listed
        // as a folder.
        out.insert(it->is_directory(ec) && !it->is_symlink(ec) ? rel + "/" : rel);
    }
    return out;
}

// The regular files below a folder, relative.
inline std::set<std::string> files_of(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) out.insert(it->path().lexically_relative(folder).string());
    return out;
}

inline struct stat stat_of(const fs::path& path) {
    // lstat describes a link itself, not its target. For a path that does not exist the zeroed
    // struct is returned.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The command's standard output, asserted to succeed.
inline std::string run_ok(const std::vector<std::string>& argv, const fs::path& folder) {
    process::Options options;
    options.folder = folder;
    const auto result = process::run(argv, options);
    EXPECT_EQ(result.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.err;
    return result.out;
}

}  // namespace zabrel::testing
