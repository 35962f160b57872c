#pragma once
// The editor's HTTP server on the loopback address: one thread per connection, one request per
// connection (HTTP/1.0 answers, closed after sending), only GET and POST. Every request passes
// the frame: the host check, the page check for POST, the body read under its path's ceiling,
// then the route inside the guard its path names (no lock, the workspace lock, or the workspace
// scope of the window's `_project` and `_document`).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "editor/frame.hpp"
#include "editor/router.hpp"
#include "projects/project.hpp"

namespace zabrel::editor {

// A failed start; its text is shown to the person as it is.
class CannotStart : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "CannotStart"; }
};

// How long a client may take. SO_RCVTIMEO does nothing for the server's blocking reads, so a
// watchdog shuts down every connection that passes its deadline.
struct Timeouts {
    std::chrono::milliseconds read{30000};   // the whole request, header and body
    std::chrono::milliseconds write{30000};  // the answer
    std::chrono::milliseconds linger{1000};  // discarding what the client still sends after the answer
};

class Server {
public:
    // Binds 127.0.0.1:port at once (port 0: any free port). Throws std::system_error with the
    // system's error number when binding fails. The own host and origins follow the bound port.
    Server(int port, Router router, Timeouts timeouts = {});
    // Stops accepting, shuts down the connections still open and waits briefly for them.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string url() const;
    // Serves until stop(); a connection is served on a thread of its own once it has sent
    // something (at most 64 at once, the rest waiting their turn without a thread).
    void serve();
    // Ends serve() from any thread (a signal thread, the window's thread); the destructor stops too.
    void stop();
    // Waits until no request has been under way for `quiet` (a request sent a moment ago may still
    // be arriving), or `longest` has passed: the last save of a closing window is let finish.
    void drain(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// Binds, retrying in 0.25 s steps while the port is in use and `wait` seconds have not passed;
// any other failure, or a port still busy at the deadline, is thrown as std::system_error.
std::unique_ptr<Server> serve_on_port(Router router, int port = PORT, double wait = 6.0, Timeouts timeouts = {});

// Start-up: the first argument is the project folder when it does not begin with "-". Fails with
// CannotStart when the static folder is missing, when the port stays busy (the three lines that
// say another copy runs), or with "Не удалось запустить: {error}". No project is opened yet.
std::unique_ptr<Server> prepare(const std::vector<std::string>& args, Router router, int port = PORT,
                                double wait = 6.0);

// The once-only start-up work, run by the first request (also when one of its steps fails);
// requests that arrive meanwhile wait for it. Opens the start-up project when there is one.
void ensure_started();
// The explicit folder (when given) or else the recent projects, and in both cases last the
// current folder: the first that loads and is ready, or nothing.
std::optional<project::Project> pick_startup_project(const std::optional<std::filesystem::path>& explicit_folder);

// Browser mode: start lines, the default browser opened after 0.7 s (or a line that says where
// to open the editor when no browser can be opened), serving until Ctrl+C. Returns the exit
// status: 0 after Ctrl+C, 1 when the editor cannot start.
int run_browser(const std::vector<std::string>& args, Router router, int port);
inline int run_browser(const std::vector<std::string>& args) { return run_browser(args, editor_routes(), PORT); }

// The desktop window's web view adds WINDOW_MARK_PREFIX and the window's mark to its user agent;
// only its requests count as the window's. Whether the request being answered on this thread is
// one of them (always false in browser mode, and for any browser tab beside the window).
inline constexpr std::string_view WINDOW_MARK_PREFIX = "ZabrelWindow/";
void set_window_mark(std::string mark);
bool request_from_window();

// Set by the desktop window. A folder picker takes a start folder (may be empty) and returns the
// folder the person chose, or empty text when they cancelled; its presence means desktop mode.
using FolderPicker = std::function<std::string(const std::string& start)>;
using CloseWindow = std::function<void()>;
void set_folder_picker(FolderPicker picker);
// Empty when absent, and for a request that is not the window's own: a browser tab on the same
// editor is never offered the window's dialog.
FolderPicker folder_picker();
void set_close_window(CloseWindow close);
CloseWindow close_window();  // empty when absent

namespace testing {
// Forgets that the start-up work ran, so that a test can watch the first request again.
void reset_startup();
// Makes this thread's calls count as the desktop window's requests (or not), without a server.
void answer_as_window(bool window);
}  // namespace testing

}  // namespace zabrel::editor
