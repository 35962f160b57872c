/*
 * Sends a request to a server on the loopback address over a plain socket and turns the bytes that
 * come back into a Reply. round_trip drives the whole exchange: connect, send, optionally
 * half-close, read until the peer closes or the limit runs out, close, parse. There is no reading
 * by length, so a server that keeps the connection open uses up the whole limit. Callers build the
 * request themselves, and may pass malformed bytes on purpose.
 */
#pragma once
// A raw HTTP client for loopback tests and benchmarks: it sends exact bytes and reads until the
// server closes, with no test framework of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor::test {

using namespace std::chrono_literals;

struct Reply {
    int status = 0;  // 0: the connection ended without an answer; -1: no end within the limit
    std::string status_line;
    std::map<std::string, std::string> headers;  // names in lower case; the last of repeated ones
    std::vector<std::string> header_names;       // in order, as sent
    std::string body;
    Json json() const { return json::parse(body); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("(none)") : it->second;
    }
};

// Input without the blank line that ends the headers gives a default Reply, so a cut-off header
// block looks the same as no answer. Whatever follows the blank line becomes the body as it
// stands: neither Content-Length nor a transfer encoding is interpreted.
inline Reply parse_reply(const std::string& raw) {
    Reply reply;
    const auto end = raw.find("\r\n\r\n");
    if (raw.empty() || end == std::string::npos) return reply;
    const std::string head = raw.substr(0, end);
    reply.body = raw.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    reply.status_line = head.substr(0, line_end);
    const auto space = reply.status_line.find(' ');
    // The number is read from just after the first space: "HTTP/1.1 404 Not Found" gives 404. atoi
    // gives 0 when no digits stand there.
    reply.status = std::atoi(reply.status_line.c_str() + (space == std::string::npos ? 0 : space + 1));
    // The head was cut before its final line break, so the last header has no line end and is
    // taken up to the end of the string. With a status line alone the loop does not run.
    while (line_end != std::string::npos) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        reply.header_names.push_back(name);
        reply.headers[name] = value;
    }
    return reply;
}

// Returns a descriptor the caller must close, or -1 with the socket already closed.
inline int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can (the server may close early), then reads until the server closes.
inline void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The limit covers the whole read, not each wait, so a server that trickles bytes cannot extend
// it. Whatever has arrived is returned in both cases; only finished tells an ended connection from
// an expired limit.
inline std::string read_to_end(int fd, std::chrono::milliseconds limit, bool& finished) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    finished = false;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return raw;
        pollfd poll_fd{fd, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, which decides whether
        // to stop.
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);  // sockets and pipes alike
        // A reset counts as an end too, not only an orderly close.
        if (n <= 0) {
            finished = true;
            return raw;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
}

// One request as exact bytes. With close_write the client says it has sent everything.
inline Reply round_trip(int port, std::string_view request, bool close_write = false,
                        std::chrono::milliseconds limit = 10s) {
    const int fd = connect_to(port);
    if (fd < 0) return Reply{};
    send_all(fd, request);
    if (close_write) ::shutdown(fd, SHUT_WR);
    bool finished = false;
    const std::string raw = read_to_end(fd, limit, finished);
    ::close(fd);
    Reply reply = parse_reply(raw);
    // A status that was parsed is kept even when the limit cut the body short.
    if (!finished && reply.status == 0) reply.status = -1;
    return reply;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

inline std::string own_host(int port) { return "127.0.0.1:" + std::to_string(port); }
inline std::string own_origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Adds no header of its own: Host and Content-Length are sent only if the caller lists them.
inline std::string request_bytes(std::string_view method, std::string_view target, const Headers& headers,
                                 std::string_view body = {}) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// A path or query value percent-encoded byte by byte (the unreserved characters and '/' stay).
inline std::string encoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: the byte 0xD0 becomes "%D0".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace zabrel::editor::test
