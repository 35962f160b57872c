// The HTTP side of the editor server, on Boost.Beast (kept to this one file: it is the slowest
// part of the build). The frame's decisions themselves live in frame.cpp.
#include <utility>  // before Asio: g++ 12 in C++20 mode misses std::exchange otherwise

#include "editor/server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "editor/connections.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Answer = http::response<http::string_body>;

namespace {

// Browsers send a few kilobytes; cookies of other local servers share the host, so leave room.
constexpr std::uint32_t HEADER_LIMIT = 65536;
constexpr std::size_t LOGGED_TARGET = 1000;

std::mutex window_mark_mutex;
std::string window_mark;  // empty: no desktop window
thread_local bool answering_window = false;

// Sets, for the request being answered on this thread, whether the desktop window sent it.
class WindowRequest {
public:
    explicit WindowRequest(std::optional<std::string_view> agent) {
        std::lock_guard lock(window_mark_mutex);
        answering_window = !window_mark.empty() && agent &&
                           agent->find(std::string(WINDOW_MARK_PREFIX) + window_mark) != std::string_view::npos;
    }
    ~WindowRequest() { answering_window = false; }
    WindowRequest(const WindowRequest&) = delete;
    WindowRequest& operator=(const WindowRequest&) = delete;
};

// The connection ends without an answer: the client is gone or took too long.
struct Dropped {};
// The request cannot be read as one: answered with the HTTP server's error page.
struct Refused {
    http::status status;
    std::string_view message;
};

// Every connection waiting in the room holds a descriptor: the soft limit (often 1024) goes up to
// the hard one, so that a thousand idle connections leave room for files and new requests.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string server_name() { return std::string(engine::APP_NAME) + "/" + engine::version(); }

// The request line as the log shows it: cut short, read as UTF-8 or Latin-1, control characters
// written as \xNN so that a target can neither fake log lines nor drive the terminal.
std::string loggable(std::string_view raw) {
    const bool cut = raw.size() > LOGGED_TARGET;
    const std::string text = utf8::repair(target_text(raw.substr(0, LOGGED_TARGET)));
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return cut ? out + "…" : out;
}

void log_line(const std::string& request_line, unsigned status) {
    const std::string line = "  \"" + request_line + "\" " + std::to_string(status) + "\n";
    if (line.find("GET /api/") != std::string::npos) return;
    static std::mutex log_mutex;
    std::lock_guard lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// What one request runs under; released on every way out of the request.
struct Held {
    std::optional<std::unique_lock<std::recursive_mutex>> lock;
    std::optional<workspace::Scope> scope;
};

void enter(Held& held, std::string_view path, std::string_view project, std::string_view document) {
    switch (guard_of(path)) {
    case Guard::none:
        return;
    case Guard::lock:
        held.lock.emplace(workspace::LOCK());
        return;
    case Guard::scope:
        held.scope.emplace(project, document);
        return;
    }
}

beast::string_view trimmed(beast::string_view text) {
    const std::string_view inner = utf8::trim(std::string_view(text.data(), text.size()));
    return {inner.data(), inner.size()};
}

template <typename Key>
std::optional<std::string_view> header(const http::request<http::buffer_body>& request, Key key) {
    auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

Json error_body(const std::exception& error) {
    return Json{{"error", std::string(kind_of(error)) + ": " + error.what()}};
}

Answer json_answer(const Json& value, http::status status) {
    Answer answer{status, 10};
    answer.set(http::field::content_type, "application/json; charset=utf-8");
    answer.set(http::field::cache_control, "no-store");
    answer.set("X-Content-Type-Options", "nosniff");
    answer.body() = json::dump_compact(value);
    return answer;
}

// A body that parses but is no JSON object: a fault of the caller, not of the writer.
class NotAnObject : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "NotAnObject"; }
};

enum class Method { get, post };

// The one mapping of a failed operation to its answer, for GET and POST alike. The writer's
// failures (Conflict, and the project store's InvalidValue, NotFound and AlreadyExists, whose
// messages are Russian and meant for the writer) are 400 with the message as it is, a POST's
// Conflict with its reason and softness; anything else is an internal failure, 500 with its kind
// and text.
Answer failure_answer(const std::exception& error, Method method) {
    if (const auto* conflict = dynamic_cast<const Conflict*>(&error)) {
        Json body{{"error", conflict->what()}};
        if (method == Method::post && !conflict->reason().empty()) body["reason"] = conflict->reason();
        if (method == Method::post && conflict->soft()) body["soft"] = true;
        return json_answer(body, http::status::bad_request);
    }
    if (dynamic_cast<const InvalidValue*>(&error) || dynamic_cast<const NotFound*>(&error) ||
        dynamic_cast<const AlreadyExists*>(&error) || dynamic_cast<const WriteRefused*>(&error))
        return json_answer(Json{{"error", error.what()}}, http::status::bad_request);
    return json_answer(error_body(error), http::status::internal_server_error);
}

Answer error_page(http::status status, std::string_view message) {
    Answer answer{status, 10};
    answer.set(http::field::content_type, "text/html; charset=utf-8");
    answer.set(http::field::cache_control, "no-store");
    answer.set("X-Content-Type-Options", "nosniff");
    const std::string code = std::to_string(static_cast<unsigned>(status));
    answer.body() = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + code +
                    "</title></head>\n<body><h1>" + code + "</h1><p>" + std::string(message) +
                    "</p></body></html>\n";
    return answer;
}

// The whole file is read into the answer; nothing (or no regular file) is 404.
Answer file_answer(const FileAnswer& file) {
    std::error_code ec;
    if (!file.path || !std::filesystem::is_regular_file(*file.path, ec))
        return error_page(http::status::not_found, "Not found");
    Answer answer{http::status::ok, 10};
    answer.body() = files::read(*file.path);
    answer.set(http::field::content_type, content_type(file.path->filename().string()));
    answer.set(http::field::cache_control, file.cache ? "public, max-age=300" : "no-store");
    answer.set("X-Content-Type-Options", "nosniff");
    if (file.sandbox) answer.set("Content-Security-Policy", "sandbox allow-scripts");
    for (const auto& [name, value] : file.headers) {
        // A route's header text must not be able to start a header line of its own.
        if (name.empty() || name.find_first_of(std::string_view(":\r\n\0 ", 5)) != std::string::npos ||
            value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw Error("header that breaks the answer: " + name);
        answer.set(name, value);
    }
    return answer;
}

}  // namespace

struct Server::Shared {
    Router router;
    Timeouts timeouts;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    int port = 0;
    std::atomic<bool> stopping{false};
    Watchdog watchdog;
    std::unique_ptr<WaitingRoom> room;  // made once the rest is there, gone before it
};

namespace {

class Connection {
public:
    // The read deadline runs from when the connection was accepted: waiting silent counts.
    Connection(Server::Shared& shared, int fd, Clock::time_point accepted)
        : m_shared(shared), m_socket(shared.io), m_piece(CHUNK) {
        m_socket.assign(tcp::v4(), fd);
        m_id = m_shared.watchdog.add(fd, accepted + m_shared.timeouts.read);
        m_parser.header_limit(HEADER_LIMIT);
        // body_limit(none) refuses every Content-Length in this Beast; the ceilings are ours.
        m_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    ~Connection() {
        m_shared.watchdog.remove(m_id);
        beast::error_code ec;
        m_socket.close(ec);
    }

    void run() {
        try {
            respond();
        } catch (const Refused& refused) {
            if (!m_shared.watchdog.expired(m_id)) send(error_page(refused.status, refused.message));
        } catch (const Dropped&) {
            return;
        } catch (const std::exception& error) {
            // A failure outside the operations (no memory for the answer): the request thread
            // must not take the editor down with it.
            if (!m_shared.watchdog.expired(m_id)) send(json_answer(error_body(error), http::status::internal_server_error));
        }
        linger();
    }

private:
    void respond() {
        beast::error_code ec;
        http::read_header(m_socket, m_buffer, m_parser, ec);
        if (ec == http::error::header_limit)
            throw Refused{http::status::request_header_fields_too_large, "Request header fields too large"};
        // Nothing sent, a broken connection, or one cut off by the watchdog: nobody to answer.
        const bool parse_error = ec && ec.category() == http::make_error_code(http::error::bad_target).category();
        if (ec && (m_shared.watchdog.expired(m_id) || ec == http::error::end_of_stream || !parse_error))
            throw Dropped{};
        if (ec) throw Refused{http::status::bad_request, "Bad request"};
        // Waiting for the start-up work or the workspace lock is not the client's slowness.
        pause_deadline();
        const auto& request = m_parser.get();
        const std::string_view target(request.target().data(), request.target().size());
        m_request_line =
            loggable(std::string(request.method_string()) + " " + std::string(target) + " HTTP/" +
                     std::to_string(request.version() / 10) + "." + std::to_string(request.version() % 10));
        if (request.method() != http::verb::get && request.method() != http::verb::post)
            throw Refused{http::status::not_implemented, "Not implemented"};
        refuse_ambiguous_framing();
        const auto parsed = split_target(target);
        if (!parsed) throw Refused{http::status::bad_request, "Bad request"};
        try {
            ensure_started();
        } catch (const std::exception& error) {
            return send(json_answer(error_body(error), http::status::internal_server_error));
        }
        // On GET as well: a foreign page can make the browser use a name that points here, and
        // would otherwise read the API as the editor's own.
        if (!own_host(header(request, http::field::host), m_shared.port))
            return send(json_answer(Json{{"error", "Запрос пришёл по чужому адресу"}}, http::status::forbidden));
        if (request.method() == http::verb::get)
            answer_get(*parsed);
        else
            answer_post(*parsed);
    }

    // Two Host headers could pass the host check with one name and be read by a proxy with the
    // other; a Transfer-Encoding other than chunked is read as no body, and its body would be
    // taken for the next request. Neither comes from a browser.
    void refuse_ambiguous_framing() {
        const auto& request = m_parser.get();
        const auto hosts = request.equal_range(http::field::host);
        if (std::distance(hosts.first, hosts.second) > 1) throw Refused{http::status::bad_request, "Bad request"};
        const auto codings = request.equal_range(http::field::transfer_encoding);
        const auto count = std::distance(codings.first, codings.second);
        if (count > 1) throw Refused{http::status::bad_request, "Bad request"};
        if (count == 1 && !beast::iequals(trimmed(codings.first->value()), "chunked"))
            throw Refused{http::status::bad_request, "Bad request"};
    }

    // The answer is made while the guard is held and sent once it is let go: a client that
    // does not read its answer must not keep every other window waiting for the workspace. A
    // JSON answer is written out (and freed) after the guard too: that is work on the answer
    // alone, and the tree of a large document is a third of a megabyte.
    void answer_get(const Target& target) {
        std::string rest;
        const GetHandler* handler = m_shared.router.find_get(target.path, rest);
        if (!handler) return send(error_page(http::status::not_found, "Not found"));
        const auto field = [&](const char* name) {
            auto it = target.query.find(name);
            return it == target.query.end() ? std::string_view{} : std::string_view(it->second);
        };
        Json json;
        std::optional<Answer> answer;
        try {
            const WindowRequest window(header(m_parser.get(), http::field::user_agent));
            Held held;
            enter(held, target.path, field("_project"), field("_document"));
            GetAnswer result = (*handler)(rest, target.query);
            if (auto* value = std::get_if<Json>(&result)) json = std::move(*value);
            else answer = file_answer(std::get<FileAnswer>(result));
        } catch (const std::exception& error) {
            answer = failure_answer(error, Method::get);
        }
        send(answer ? std::move(*answer) : json_answer(json, http::status::ok));
    }

    void answer_post(const Target& target) {
        const auto& request = m_parser.get();
        // Like the host check, before the body is read: a foreign page's body is never taken in.
        if (!own_page(header(request, http::field::origin), header(request, beast::string_view("Sec-Fetch-Site")),
                      m_shared.port))
            return send(json_answer(Json{{"error", "Запрос пришёл с чужой страницы, редактор его не выполнил"}},
                                    http::status::forbidden));
        Json json;
        std::optional<Answer> answer;
        try {
            const Json body = body_json(body_limit(target.path));
            const PostHandler* handler = m_shared.router.find_post(target.path);
            if (!handler) return send(error_page(http::status::not_found, "Not found"));
            const WindowRequest window(header(m_parser.get(), http::field::user_agent));
            Held held;
            enter(held, target.path, json::text_field(body, "_project"), json::text_field(body, "_document"));
            json = (*handler)(body);
        } catch (const std::exception& error) {
            answer = failure_answer(error, Method::post);
        }
        send(answer ? std::move(*answer) : json_answer(json, http::status::ok));
    }

    // The body as a JSON object (an empty one for no body). Above the ceiling the body is read
    // and dropped piece by piece, never held, and the answer is the ceiling's Conflict.
    Json body_json(const BodyLimit& limit) {
        m_shared.watchdog.extend(m_id, Clock::now() + m_shared.timeouts.read);
        struct Pause {
            Connection& connection;
            ~Pause() { connection.pause_deadline(); }
        } pause{*this};
        const auto length = m_parser.content_length();
        const bool chunked = m_parser.chunked();
        if (!chunked && (!length || *length == 0)) return Json::object();
        if (length && *length > limit.bytes) {
            discard();
            throw Conflict(std::string(limit.too_big));
        }
        std::string text;
        if (length) {
            text.resize(static_cast<std::size_t>(*length));
            std::size_t filled = 0;
            while (!m_parser.is_done()) filled += read_piece(text.data() + filled, text.size() - filled);
            text.resize(filled);
        } else {
            while (!m_parser.is_done()) {
                const std::size_t got = read_piece(m_piece.data(), m_piece.size());
                if (text.size() + got > limit.bytes) {
                    discard();
                    throw Conflict(std::string(limit.too_big));
                }
                text.append(m_piece.data(), got);
            }
        }
        if (text.empty()) return Json::object();
        Json value = [&] {
            try {
                return json::parse(text, {json::MAX_DEPTH, MAX_MEMBERS});
            } catch (const json::TooComplex& error) {
                throw Conflict(std::string(error.limit() == json::TooComplex::Limit::depth ? BODY_TOO_DEEP : BODY_TOO_WIDE));
            }
        }();
        if (!value.is_object()) throw NotAnObject("Тело запроса — не объект JSON");
        return value;
    }

    // Reads body bytes into the given room; the count read. A body that ends before its length
    // is a malformed request; a connection past its deadline is dropped.
    std::size_t read_piece(char* data, std::size_t size) {
        auto& body = m_parser.get().body();
        body.data = data;
        body.size = size;
        body.more = true;
        beast::error_code ec;
        http::read(m_socket, m_buffer, m_parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            if (m_shared.watchdog.expired(m_id)) throw Dropped{};
            throw Refused{http::status::bad_request, "Bad request"};
        }
        return size - body.size;
    }

    // Consumes the rest of the body in CHUNK pieces, until it is done or the stream ends.
    void discard() {
        while (!m_parser.is_done()) {
            auto& body = m_parser.get().body();
            body.data = m_piece.data();
            body.size = m_piece.size();
            body.more = true;
            beast::error_code ec;
            http::read(m_socket, m_buffer, m_parser, ec);
            if (ec == http::error::need_buffer) continue;
            if (ec && m_shared.watchdog.expired(m_id)) throw Dropped{};
            if (ec) return;
        }
    }

    void pause_deadline() { m_shared.watchdog.extend(m_id, Clock::time_point::max()); }

    void send(Answer answer) {
        answer.version(10);
        answer.set(http::field::server, server_name());
        answer.keep_alive(false);
        answer.set(http::field::connection, "close");
        answer.prepare_payload();
        log_line(m_request_line.empty() ? "-" : m_request_line, answer.result_int());
        m_shared.watchdog.extend(m_id, Clock::now() + m_shared.timeouts.write);
        beast::error_code ec;
        http::write(m_socket, answer, ec);  // a client that went away has nothing to be told
    }

    // After the answer: say so to the client and read what it still sends for a moment, so that
    // closing with unread bytes does not reset the connection before the answer is read.
    void linger() {
        beast::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_send, ec);
        m_shared.watchdog.extend(m_id, Clock::now() + m_shared.timeouts.linger);
        while (!ec) m_socket.read_some(asio::buffer(m_piece), ec);
    }

    Server::Shared& m_shared;
    tcp::socket m_socket;
    std::vector<char> m_piece;
    std::uint64_t m_id = 0;
    beast::flat_buffer m_buffer;
    http::request_parser<http::buffer_body> m_parser;
    std::string m_request_line;
};

}  // namespace

Server::Server(int port, Router router, Timeouts timeouts) {
    try {
        // The event queue and the watchdog need descriptors and a thread too: their failures are
        // binding failures like the socket's own.
        m_shared = std::make_shared<Shared>();
        auto& acceptor = m_shared->acceptor;
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
        acceptor.listen(asio::socket_base::max_listen_connections);
        m_shared->port = acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        throw std::system_error(std::error_code(error.code().value(), std::system_category()),
                                "127.0.0.1:" + std::to_string(port));
    }
    m_shared->router = std::move(router);
    m_shared->timeouts = timeouts;
    raise_descriptor_limit();
    // A connection is served by a thread once it has something to read; the thread holds the
    // state only while it serves, so that a destroyed server is not kept alive by its room.
    m_shared->room = std::make_unique<WaitingRoom>(
        WaitingRoom::Limits{}, timeouts.read, [weak = std::weak_ptr<Shared>(m_shared)](int fd, Clock::time_point accepted) {
            const auto keep = weak.lock();
            if (!keep || keep->stopping) {
                ::close(fd);
                return;
            }
            try {
                Connection(*keep, fd, accepted).run();
            } catch (const std::exception& error) {
                // Not even the connection could be set up; its socket is closed unanswered.
                log_line(std::string("- (") + kind_of(error) + ": " + error.what() + ")", 500);
            }
        });
}

Server::~Server() {
    stop();
    m_shared->watchdog.shutdown_all();
    // Serving threads hold the state themselves while they run; waiting only lets a test start
    // the next server on a quiet machine.
    m_shared->room->drain(std::chrono::seconds(5));
    m_shared->room.reset();
}

int Server::port() const { return m_shared->port; }

std::string Server::url() const { return url_for(m_shared->port); }

void Server::serve() {
    // Its own hold on the state: the window may destroy the server while this loop winds down.
    const auto keep = m_shared;
    auto& shared = *keep;
    while (!shared.stopping) {
        const int fd = ::accept4(shared.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (shared.stopping) {
            if (fd >= 0) ::close(fd);
            break;
        }
        if (fd < 0) {
            // Out of descriptors or a connection reset before it was taken: try again shortly.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        shared.room->enter(fd);
    }
}

void Server::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
    const auto end = Clock::now() + longest;
    auto quiet_since = Clock::now();
    while (Clock::now() < end) {
        // A connection that has sent nothing is no request under way.
        if (m_shared->room->served() > 0) quiet_since = Clock::now();
        if (Clock::now() - quiet_since >= quiet) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void set_window_mark(std::string mark) {
    std::lock_guard lock(window_mark_mutex);
    window_mark = std::move(mark);
}

bool request_from_window() { return answering_window; }

namespace testing {
void answer_as_window(bool window) { answering_window = window; }
}  // namespace testing

void Server::stop() {
    m_shared->stopping = true;
    // Wakes a blocking accept on Linux; the acceptor itself closes with the server.
    ::shutdown(m_shared->acceptor.native_handle(), SHUT_RDWR);
}

std::unique_ptr<Server> serve_on_port(Router router, int port, double wait, Timeouts timeouts) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    while (true) {
        try {
            return std::make_unique<Server>(port, router, timeouts);
        } catch (const std::system_error& error) {
            // After an update the new copy reaches the port before the old one has let go of it.
            if (error.code().value() != EADDRINUSE || Clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace zabrel::editor
