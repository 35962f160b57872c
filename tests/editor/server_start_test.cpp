// Starting the editor: the wait for a busy port, the start-up failures, the once-only start-up
// work of the first request, the choice of the start-up project and browser mode.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "base/files.hpp"
#include "projects/project.hpp"
#include "server_fixture.hpp"

namespace zabrel::editor::test {
namespace {

std::string busy_message(int port) {
    return "Zabrel уже запущен в другом окне.\n"
           "Откройте его или адрес http://127.0.0.1:" +
           std::to_string(port) +
           "/ во вкладке браузера.\n"
           "Если прежнего окна нет, закройте программу и запустите заново.";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int free_port() {
    Server probe(0, Router{});
    return probe.port();
}

class StartTest : public ServerFixture {
protected:
    // A folder that holds a ready project.
    std::string make_project(const std::string& name) {
        return project::Project::create(dir / name, "Проект " + name).root.string();
    }
    // Runs the body with the current folder changed, and changes it back.
    template <typename Body>
    void in_folder(const fs::path& folder, Body body) {
        const fs::path before = fs::current_path();
        fs::current_path(folder);
        body();
        fs::current_path(before);
    }
};

TEST_F(StartTest, BusyPortWaitsSixSecondsThenSaysAnotherCopyRuns) {
    // The copy on the port answers as Zabrel: that is how a start tells it from another program.
    Server first(0, Router{});
    std::thread serving([&] { first.serve(); });
    struct Stop {
        Server& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            thread.join();
        }
    } stop{first, serving};
    const auto start = std::chrono::steady_clock::now();
    try {
        prepare({}, Router{}, first.port());
        FAIL() << "a second server started on a busy port";
    } catch (const CannotStart& error) {
        EXPECT_EQ(std::string(error.what()), busy_message(first.port()));
    }
    EXPECT_GE(seconds_since(start), 5.9);
}

TEST_F(StartTest, PortFreedWithinTheWaitLetsTheSecondCopyStart) {
    auto first = std::make_unique<Server>(0, Router{});
    const int port_in_use = first->port();
    std::thread release([&] {
        std::this_thread::sleep_for(1s);
        first.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Server> second;
    EXPECT_NO_THROW(second = prepare({}, Router{}, port_in_use));
    release.join();
    EXPECT_GE(seconds_since(start), 0.9);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->port(), port_in_use);
}

TEST_F(StartTest, OtherStartFailures) {
    engine::testing::set_dir(dir / "no-engine");
    try {
        prepare({}, Router{}, 0);
        FAIL() << "started without a static folder";
    } catch (const CannotStart& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Повреждена установка: не найдена папка " + (dir / "no-engine" / "static").string());
    }
    engine::testing::set_dir(dir / "engine");
    // No descriptor left for the socket: a binding failure that is not a busy port.
    std::string message;
    {
        // Put back on every way out: the rest of the program needs its descriptors.
        struct Limit {
            rlimit before{};
            Limit() { ::getrlimit(RLIMIT_NOFILE, &before); }
            ~Limit() { ::setrlimit(RLIMIT_NOFILE, &before); }
        } limit;
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit tight = limit.before;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &tight);
        try {
            prepare({}, Router{}, 0, 0.0);
        } catch (const CannotStart& error) {
            message = error.what();
        }
    }
    EXPECT_EQ(message, "Не удалось запустить: " + std::error_code(EMFILE, std::system_category()).message());
}

TEST_F(StartTest, StartupProjectCandidates) {
    const std::string recent = make_project("recent");
    const std::string here = make_project("here");
    const std::string given = make_project("given");
    fs::create_directories(dir / "empty");
    workspace::remember_project(recent);
    workspace::remember_project(dir / "deleted");  // first in the list, but gone
    const auto root = [](const std::optional<project::Project>& project) {
        return project ? project->root.string() : std::string("(none)");
    };
    in_folder(here, [&] {
        EXPECT_EQ(root(pick_startup_project(fs::path(given))), given);
        // A folder without a project falls back to the current folder, not to the recent list.
        EXPECT_EQ(root(pick_startup_project(dir / "empty")), here);
        EXPECT_EQ(root(pick_startup_project(dir / "missing")), here);
        EXPECT_EQ(root(pick_startup_project(std::nullopt)), recent);
    });
    in_folder(dir / "empty", [&] {
        EXPECT_EQ(root(pick_startup_project(dir / "empty")), "(none)");
        fs::remove(dir / "home" / ".zabrel" / "config.json");
        EXPECT_EQ(root(pick_startup_project(std::nullopt)), "(none)");
    });
}

// A folder where the application's settings file should be once made the first request a 500,
// so that not even the page came: the page is served, the project opens, the settings read as
// their defaults.
TEST_F(StartTest, ASettingsFileThatIsAFolderStopsNothing) {
    const std::string named = make_project("named");
    fs::create_directories(dir / "home" / ".zabrel" / "config.json");
    Router router;
    router.get["/"] = [](std::string_view, const Query&) -> GetAnswer { return Json{{"page", true}}; };
    server = prepare({named}, router, 0);
    port = server->port();
    serving = std::thread([this] { server->serve(); });
    testing::reset_startup();
    ::testing::internal::CaptureStderr();
    const Reply page = get("/");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(page.status, 200);
    ASSERT_TRUE(workspace::open_project_now());
    EXPECT_EQ(workspace::open_project_now()->root.string(), named);
    EXPECT_EQ(workspace::app_settings(), workspace::APP_DEFAULTS());
}

TEST_F(StartTest, FirstRequestOpensTheStartupProjectOnce) {
    const std::string named = make_project("named");
    Router router;
    router.get_prefix.emplace_back("/static/",
                                   [](std::string_view, const Query&) -> GetAnswer { return Json::object(); });
    // The first argument names the project unless it looks like an option.
    server = prepare({named}, router, 0);
    port = server->port();
    serving = std::thread([this] { server->serve(); });
    testing::reset_startup();
    EXPECT_FALSE(workspace::open_project_now());   // nothing is opened before a request
    ASSERT_EQ(get("/static/app.js").status, 200);  // even a static file
    ASSERT_TRUE(workspace::open_project_now());
    EXPECT_EQ(workspace::open_project_now()->root.string(), named);
    workspace::set_project(std::nullopt);
    get("/static/app.js");
    EXPECT_FALSE(workspace::open_project_now());  // the work ran once
    stop();

    workspace::remember_project(named);
    const std::string other = make_project("other");
    in_folder(other, [&] {
        server = prepare({"--verbose", named}, router, 0);
        port = server->port();
        serving = std::thread([this] { server->serve(); });
        testing::reset_startup();
        get("/static/app.js");
        stop();
    });
    ASSERT_TRUE(workspace::open_project_now());
    EXPECT_EQ(workspace::open_project_now()->root.string(), named);  // from the recent list
}

// Browser mode runs in a child process: it blocks SIGINT for its own use and serves until then.
class BrowserModeTest : public ServerFixture {
protected:
    struct Run {
        pid_t pid;
        int out;
    };
    Run launch(bool display, int port) {
        fs::create_directories(dir / "bin");
        files::write_atomic(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" > '" + (dir / "opened").string() + "'\n");
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe_fds[1], 1);
            ::dup2(pipe_fds[1], 2);
            ::close(pipe_fds[0]);
            ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (display)
                ::setenv("DISPLAY", ":99", 1);
            else
                ::unsetenv("DISPLAY");
            Router router;
            router.get["/api/ping"] = [](std::string_view, const Query&) -> GetAnswer { return Json{{"pong", true}}; };
            std::_Exit(run_browser({}, router, port));
        }
        ::close(pipe_fds[1]);
        return {pid, pipe_fds[0]};
    }
    // Interrupts the child and returns its exit status and everything it wrote.
    std::pair<int, std::string> interrupt(const Run& run) {
        ::kill(run.pid, SIGINT);
        bool finished = false;
        std::string output = read_to_end(run.out, 10s, finished);
        ::close(run.out);
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(file) && fs::file_size(file) > 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(BrowserModeTest, OpensTheBrowserAndStopsOnCtrlC) {
    const int port = free_port();
    const auto start = std::chrono::steady_clock::now();
    const Run run = launch(true, port);
    ASSERT_TRUE(wait_for_file(dir / "opened", 10s));
    EXPECT_GE(seconds_since(start), 0.65);
    EXPECT_EQ(files::read(dir / "opened"), "http://127.0.0.1:" + std::to_string(port) + "/\n");
    const auto [status, output] = interrupt(run);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(output.starts_with("\n  Zabrel " + engine::version() +
                                   "\n  Открыт по адресу http://127.0.0.1:" + std::to_string(port) +
                                   "/\n  Чтобы закрыть, нажмите Ctrl+C или просто закройте это окно.\n\n"))
        << output;
    EXPECT_TRUE(output.ends_with("\n  Редактор остановлен.\n")) << output;
}

TEST_F(BrowserModeTest, WithoutADisplayKeepsServingAndSaysWhereToOpen) {
    const int port = free_port();
    const Run run = launch(false, port);
    std::this_thread::sleep_for(1500ms);
    const Reply reply = round_trip(port, request_bytes("GET", "/api/ping", {{"Host", own_host(port)}}));
    EXPECT_EQ(reply.status, 200);
    const auto [status, output] = interrupt(run);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("  Браузер не открылся сам: откройте адрес http://127.0.0.1:" + std::to_string(port) +
                          "/ в браузере.\n"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir / "opened"));
}

TEST_F(BrowserModeTest, CannotStartIsFramedOnTheErrorStream) {
    engine::testing::set_dir(dir / "no-engine");
    const Run run = launch(true, free_port());
    bool finished = false;
    const std::string output = read_to_end(run.out, 10s, finished);
    ::close(run.out);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "\n  Повреждена установка: не найдена папка " + (dir / "no-engine" / "static").string() + "\n\n");
}

}  // namespace
}  // namespace zabrel::editor::test
