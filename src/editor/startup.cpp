// Starting the editor: binding the port, the once-only start-up work of the first request, the
// choice of the start-up project, and the hooks the desktop window sets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/server.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"
#include "update/update.hpp"

namespace zabrel::editor {

namespace fs = std::filesystem;

namespace {

// The project folder named on the command line; set by prepare, read by the start-up work.
std::mutex startup_path_mutex;
std::optional<fs::path> STARTUP_PATH;

std::atomic<bool> started{false};
std::mutex STARTED;  // plain, not re-entrant: the start-up work never calls back into it

// An operation that the desktop window sets on its own thread and requests call on theirs.
template <typename Operation>
class Hook {
public:
    void set(Operation operation) {
        std::lock_guard lock(m_mutex);
        m_operation = std::move(operation);
    }
    Operation get() {
        std::lock_guard lock(m_mutex);
        return m_operation;
    }

private:
    std::mutex m_mutex;
    Operation m_operation;
};

Hook<FolderPicker> FOLDER_PICKER;
Hook<CloseWindow> CLOSE_WINDOW;

// The update subsystem's three start-up steps (the install marker, the rollback, the tidying of
// the previous build) run before the project is opened. A failure of this bookkeeping must not
// keep the editor from opening: it is told on the console and the start goes on.
void run_update_startup_steps() {
    try {
        update::run_startup_steps();
    } catch (const std::exception& error) {
        std::cerr << "  ! Не удалось прочитать итог обновления: " << error.what() << "\n" << std::flush;
    }
}

// Whether the program on the port is a Zabrel editor: its answer names Zabrel as its server.
// Anything else (another program, no answer within a second) is not. The question is a method
// the editor refuses at once, before the start-up work and any lock: a copy busy with a folder
// dialog or a build still answers it.
bool port_holds_zabrel(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "OPTIONS / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            while (answer.size() < 16384 && answer.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    const std::string head = utf8::to_lower(answer.substr(0, answer.find("\r\n\r\n")));
    return head.find("\r\nserver: " + utf8::to_lower(engine::APP_NAME)) != std::string::npos;
}

std::optional<fs::path> startup_path() {
    std::lock_guard lock(startup_path_mutex);
    return STARTUP_PATH;
}

}  // namespace

std::unique_ptr<Server> prepare(const std::vector<std::string>& args, Router router, int port, double wait) {
    std::optional<fs::path> folder;
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') folder = fs::path(args[0]);
    const fs::path static_folder = engine::static_dir();
    std::error_code ec;
    if (!fs::is_directory(static_folder, ec))
        throw CannotStart("Повреждена установка: не найдена папка " + static_folder.string());
    {
        std::lock_guard lock(startup_path_mutex);
        STARTUP_PATH = folder;
    }
    try {
        return serve_on_port(std::move(router), port, wait);
    } catch (const std::system_error& error) {
        if (error.code().value() == EADDRINUSE && port_holds_zabrel(port))
            throw CannotStart(std::string(engine::APP_NAME) + " уже запущен в другом окне.\n" +
                              "Откройте его или адрес " + url_for(port) + " во вкладке браузера.\n" +
                              "Если прежнего окна нет, закройте программу и запустите заново.");
        // Sending the writer to another program's address would show them that program.
        if (error.code().value() == EADDRINUSE)
            throw CannotStart("Порт " + std::to_string(port) + " занят другой программой, не " +
                              std::string(engine::APP_NAME) + ".\n" +
                              "Закройте её или освободите порт и запустите " + std::string(engine::APP_NAME) + " заново.");
        throw CannotStart("Не удалось запустить: " + error.code().message());
    }
}

void ensure_started() {
    if (started.load()) return;
    // Requests that come meanwhile wait here: until the project is open the window would be empty.
    std::lock_guard lock(STARTED);
    if (started.load()) return;
    struct MarkStarted {
        ~MarkStarted() { started.store(true); }
    } mark;  // the work runs once, also when a step fails
    run_update_startup_steps();
    if (auto project = pick_startup_project(startup_path())) {
        // Every request waits above until this is done, so nothing else touches the open project
        // meanwhile; the workspace lock is not needed, and a request holding it cannot block this.
        try {
            workspace::open_project(project->root);
        } catch (const std::exception& error) {
            // The editor then starts with no project (the start screen offers the others), and
            // the page is served all the same; the console says why.
            if (!dynamic_cast<const Conflict*>(&error))
                std::fprintf(stderr, "  Проект не открыт: %s\n", error.what());
        }
    }
}

std::optional<project::Project> pick_startup_project(const std::optional<fs::path>& explicit_folder) {
    std::vector<fs::path> candidates;
    if (explicit_folder) {
        candidates.push_back(*explicit_folder);
    } else {
        for (const auto& card : workspace::recent_projects())
            candidates.push_back(fs::path(json::text_field(card, "path")));
    }
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) candidates.push_back(here);
    for (const auto& candidate : candidates) {
        try {
            auto project = project::Project::load(candidate);
            if (project.is_ready()) return project;
        } catch (const std::exception&) {
            // A folder that is gone or cannot be read is not a candidate; the next one is tried.
        }
    }
    return std::nullopt;
}

void set_folder_picker(FolderPicker picker) { FOLDER_PICKER.set(std::move(picker)); }
FolderPicker folder_picker() { return request_from_window() ? FOLDER_PICKER.get() : FolderPicker{}; }
void set_close_window(CloseWindow close) { CLOSE_WINDOW.set(std::move(close)); }
CloseWindow close_window() { return CLOSE_WINDOW.get(); }

namespace testing {
void reset_startup() {
    std::lock_guard lock(STARTED);
    started.store(false);
}
}  // namespace testing

}  // namespace zabrel::editor
