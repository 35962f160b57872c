// Malformed and hostile requests over a raw socket: each is answered or dropped, none reaches an
// operation it should not, and none holds up other requests.
#include <future>

#include "server_fixture.hpp"

namespace zabrel::editor::test {
namespace {

// U+FFFD, the replacement character, in UTF-8. The overlong-dot case expects one for each
// undecodable byte, so %c0%ae%c0%ae becomes four of them.
const std::string FFFD = "\xEF\xBF\xBD";

// One row of the request table. The bytes in request go out exactly as written, and check() holds
// the reply against status, contains and rest.
struct Case {
    const char* name;
    std::string request;
    int status;            // 0: dropped without an answer
    std::string contains;  // in the body, when not empty
    std::string rest;      // the path the route saw, when not empty
    // Passed on to round_trip. It is set on the rows whose bytes stop short of the length they
    // announce and on the one that sends nothing; rows that leave it out get false.
    bool close_write = false;
};

// Serves three small routes that show what got through: a GET that answers ok, a prefix route that
// returns the path it was given, and a POST that counts its runs.
class SecurityTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Router router;
        router.get["/api/echo"] = [](std::string_view, const Query&) -> GetAnswer { return Json{{"ok", true}}; };
        router.get_prefix.emplace_back("/static/", [](std::string_view rest, const Query&) -> GetAnswer {
            return Json{{"rest", std::string(rest)}};
        });
        // Runs on the server's side while the test thread reads the counter. Capturing this is
        // sound because TearDown joins the serving thread before the fixture's members are
        // destroyed.
        router.post["/api/echo"] = [this](const Json& body) {
            ++calls;
            return Json{{"body", body}};
        };
        // The 1500ms deadline is what the slow-client test measures. It must stay well above the
        // 500ms that test waits before probing the lock, and well below its shortest upper bound
        // of 7.1 s.
        start(std::move(router), {1500ms, 2000ms, 500ms});
    }

    // Own addresses contain the port, so the table can be built only after start() has set it.
    // Each call builds a fresh copy.
    std::vector<Case> cases() const {
        const std::string p = std::to_string(port);
        const std::string host = "Host: 127.0.0.1:" + p + "\r\n";
        const std::string origin = "Origin: http://127.0.0.1:" + p + "\r\n";
        // The argument is a whole header line with its own line end, or several; the last CRLF
        // closes the header block. An empty argument therefore gives a request with no Host at
        // all.
        const auto get_with_host = [&](const std::string& line) { return "GET /api/echo HTTP/1.1\r\n" + line + "\r\n"; };
        // Sends the own Host but adds no Origin, so each origin case supplies exactly what it
        // tests. The length is counted from the body, 7 for the default, which leaves the framing
        // correct and the origin headers as the only reason to refuse.
        const auto post_with = [&](const std::string& headers, const std::string& body = "{\"a\":1}") {
            return "POST /api/echo HTTP/1.1\r\n" + host + headers + "Content-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
        };
        // The reverse of post_with: Host and Origin are right, and nothing is added about the
        // body's length, so that a case can send missing, doubled or contradictory framing
        // headers.
        const auto post_raw = [&](const std::string& headers, const std::string& body) {
            return "POST /api/echo HTTP/1.1\r\n" + host + origin + headers + "\r\n" + body;
        };
        const auto static_get = [&](const std::string& target) { return "GET " + target + " HTTP/1.1\r\n" + host + "\r\n"; };
        // Both refusals answer 403, so only the text tells which check made them. These strings
        // must follow the server's wording.
        const std::string foreign_host = "Запрос пришёл по чужому адресу";
        const std::string foreign_page = "Запрос пришёл с чужой страницы, редактор его не выполнил";
        return {
            // Hosts: a page under another name that points here (DNS rebinding) must not read the API.
            {"host evil.test", get_with_host("Host: evil.test:" + p + "\r\n"), 403, foreign_host, ""},
            {"host 0.0.0.0", get_with_host("Host: 0.0.0.0:" + p + "\r\n"), 403, foreign_host, ""},
            {"host [::1]", get_with_host("Host: [::1]:" + p + "\r\n"), 403, foreign_host, ""},
            {"host without port", get_with_host("Host: 127.0.0.1\r\n"), 403, foreign_host, ""},
            {"host port 80", get_with_host("Host: 127.0.0.1:80\r\n"), 403, foreign_host, ""},
            {"host with trailing dot", get_with_host("Host: localhost.:" + p + "\r\n"), 403, foreign_host, ""},
            {"host own name as prefix", get_with_host("Host: 127.0.0.1:" + p + ".evil\r\n"), 403, foreign_host, ""},
            {"two own Host headers", get_with_host(host + host), 400, "", ""},
            {"own and foreign Host", get_with_host(host + "Host: evil.test\r\n"), 400, "", ""},
            {"no Host", get_with_host(""), 403, foreign_host, ""},
            {"no Host, HTTP/1.0", "GET /api/echo HTTP/1.0\r\n\r\n", 403, foreign_host, ""},
            {"10 kB Host", get_with_host("Host: " + std::string(10240, 'a') + "\r\n"), 403, foreign_host, ""},
            {"NUL in Host", get_with_host(std::string("Host: 127.0.0.1\0:", 17) + p + "\r\n"), 400, "", ""},
            {"0xFF in Host", get_with_host("Host: 127.0.0.1:" + p + "\xFF\r\n"), 403, foreign_host, ""},
            {"absolute-form target", "GET http://evil.test/ HTTP/1.1\r\n" + host + "\r\n", 400, "", ""},
            {"absolute-form to the own address", "GET http://127.0.0.1:" + p + "/api/echo HTTP/1.1\r\n" + host + "\r\n", 400, "", ""},
            {"asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 501, "", ""},
            {"CONNECT", "CONNECT 127.0.0.1:" + p + " HTTP/1.1\r\n" + host + "\r\n", 501, "", ""},
            {"POST to a foreign host", "POST /api/echo HTTP/1.1\r\nHost: evil.test\r\n" + origin + "Content-Length: 2\r\n\r\n{}", 403, foreign_host, ""},
            // Origins: only the editor page itself may change anything.
            {"origin missing", post_with(""), 403, foreign_page, ""},
            {"origin null", post_with("Origin: null\r\n"), 403, foreign_page, ""},
            {"origin own name as prefix", post_with("Origin: http://127.0.0.1:" + p + ".evil\r\n"), 403, foreign_page, ""},
            {"origin https", post_with("Origin: https://127.0.0.1:" + p + "\r\n"), 403, foreign_page, ""},
            {"origin longer port", post_with("Origin: http://127.0.0.1:" + p + "0\r\n"), 403, foreign_page, ""},
            {"fetch site cross-site", post_with(origin + "Sec-Fetch-Site: cross-site\r\n"), 403, foreign_page, ""},
            {"fetch site same-site", post_with(origin + "Sec-Fetch-Site: same-site\r\n"), 403, foreign_page, ""},
            {"fetch site same-origin", post_with(origin + "Sec-Fetch-Site: same-origin\r\n"), 200, "", ""},
            {"localhost origin", post_with("Origin: http://localhost:" + p + "\r\nSec-Fetch-Site: same-origin\r\n"), 200, "", ""},
            {"text/plain form post from a foreign page",
             post_with("Origin: http://evil.test\r\nContent-Type: text/plain\r\nSec-Fetch-Site: cross-site\r\n"), 403, foreign_page, ""},
            {"text/plain form post without origin", post_with("Content-Type: text/plain\r\n"), 403, foreign_page, ""},
            // Paths reach the route decoded once and as they are; confining them is the route's work.
            {"escaped ../", static_get("/static/%2e%2e%2fetc%2fpasswd"), 200, "", "../etc/passwd"},
            {"escaped backslash", static_get("/static/..%5c..%5cx"), 200, "", "..\\..\\x"},
            {"double-escaped dot", static_get("/static/%252e%252e%252f"), 200, "", "%2e%2e%2f"},
            {"overlong dot", static_get("/static/%c0%ae%c0%ae/x"), 200, "", FFFD + FFFD + FFFD + FFFD + "/x"},
            {"trailing dot", static_get("/static/editor.html."), 200, "", "editor.html."},
            {"escaped NUL", static_get("/static/editor.html%00.png"), 400, "", ""},
            {"escaped NUL in a query", static_get("/api/echo?_project=%00"), 400, "", ""},
            {"raw NUL in the target", static_get(std::string("/static/a\0b", 11)), 400, "", ""},
            // Sizes and framing.
            {"1 MB header line", get_with_host(host + "X-Long: " + std::string(1 << 20, 'x') + "\r\n"), 431, "", ""},
            {"1 MB target", static_get("/static/" + std::string(1 << 20, 'x')), 431, "", ""},
            {"negative Content-Length", post_raw("Content-Length: -1\r\n", "{}"), 400, "", ""},
            {"huge Content-Length", post_raw("Content-Length: 99999999999999999999999\r\n", "{}"), 400, "", ""},
            {"Content-Length not a number", post_raw("Content-Length: abc\r\n", "{}"), 400, "", ""},
            {"two Content-Lengths", post_raw("Content-Length: 2\r\nContent-Length: 3\r\n", "{}"), 400, "", ""},
            {"Content-Length with Transfer-Encoding", post_raw("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"), 400, "", ""},
            {"chunked, gzip", post_raw("Transfer-Encoding: chunked, gzip\r\n", "2\r\n{}\r\n0\r\n\r\n"), 400, "", ""},
            {"xchunked", post_raw("Transfer-Encoding: xchunked\r\n", "2\r\n{}\r\n0\r\n\r\n"), 400, "", ""},
            {"gzip alone", post_raw("Transfer-Encoding: gzip\r\n", "{}"), 400, "", ""},
            {"bad chunk size", post_raw("Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"), 400, "", ""},
            {"body shorter than its length", post_raw("Content-Length: 100\r\n", "{\"a\":1}"), 400, "", "", true},
            {"length of 2^64-1", post_raw("Content-Length: 18446744073709551615\r\n", "{}"), 400,
             "Страница слишком велика, чтобы её сохранить", "", true},
            {"oversized length, stream ends early", post_raw("Content-Length: 8388609\r\n", std::string(1000, ' ')), 400,
             "Страница слишком велика, чтобы её сохранить", "", true},
            {"bare LF line ends", "GET /api/echo HTTP/1.1\nHost: 127.0.0.1:" + p + "\n\n", 400, "", ""},
            {"garbage request line", "HELLO\r\n\r\n", 400, "", ""},
            {"HTTP/0.9 request", "GET /\r\n\r\n", 400, "", ""},
            {"lower-case method", "get /api/echo HTTP/1.1\r\n" + host + "\r\n", 501, "", ""},
            {"nothing sent", "", 0, "", "", true},
        };
    }

    // Shared by the one-by-one and the all-at-once test. It uses EXPECT throughout, so a wrong
    // case is reported and the rest of the table still runs.
    void check(const Case& c, const Reply& reply) {
        EXPECT_EQ(reply.status, c.status);
        if (!c.contains.empty()) EXPECT_NE(reply.body.find(c.contains), std::string::npos) << reply.body;
        // Only a 200 carries the route's JSON; on any other status the mismatch is already
        // reported above and there is no rest to read.
        if (!c.rest.empty() && reply.status == 200) EXPECT_EQ(reply.json()["rest"], c.rest);
    }

    // Runs of POST /api/echo; the GET routes do not count. It is never reset within a test, so
    // readers compare it with an earlier value.
    std::atomic<int> calls{0};
};

TEST_F(SecurityTest, EachMalformedRequestIsAnsweredOrDropped) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the rows that expect 200 raise the counter themselves.
        // This works only while the cases run one after another.
        const int before = calls;
        const Reply reply = round_trip(port, c.request, c.close_write);
        check(c, reply);
        // Only a request that passed every check may reach the operation.
        if (c.status != 200) EXPECT_EQ(calls, before);
    }
    // After the whole table the server must still answer an ordinary request.
    EXPECT_EQ(get("/api/echo").status, 200);
}

// The same table with every case on a thread of its own. The counter is not compared here:
// accepted posts overlap the refused ones, so a change could not be pinned on one case.
TEST_F(SecurityTest, AllAtOnceHoldUpNothing) {
    const auto all = cases();
    std::vector<std::future<Reply>> replies;
    for (const auto& c : all)
        replies.push_back(std::async(std::launch::async, [this, c] { return round_trip(port, c.request, c.close_write); }));
    // An ordinary request meanwhile is answered as usual.
    EXPECT_EQ(post("/api/echo", "{}").status, 200);
    // Replies were started in table order, so index i pairs a case with its answer. Collecting
    // them here keeps check() on the test thread, where SCOPED_TRACE can name the case.
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        check(all[i], replies[i].get());
    }
}

// One byte now and then: the client is cut off at the deadline, and all the while it holds
// neither the workspace lock nor anybody else's request.
TEST_F(SecurityTest, SlowClientTimesOutWithoutHoldingTheLock) {
    // at_once is sent in one go, then dribble one byte every 200 ms.
    struct Slow {
        const char* name;
        std::string at_once, dribble;
    };
    // Host, and Origin for the post, are the server's own, so that slowness is the only reason to
    // drop these requests.
    const std::string host = "Host: " + own_host(port) + "\r\n";
    // The first client never finishes its headers in time. The second sends them complete and
    // stalls in the body, whose announced 60 bytes would take 60 * 200 ms = 12 s.
    const Slow slow[] = {
        {"slow header", "", "GET /api/echo HTTP/1.1\r\n" + host + "X-Pad: " + std::string(200, 'x') + "\r\n\r\n"},
        {"slow body", "POST /api/echo HTTP/1.1\r\n" + host + "Origin: " + own_origin(port) + "\r\nContent-Length: 60\r\n\r\n",
         "{\"text\":\"" + std::string(60, 'x') + "\"}"},
    };
    for (const auto& s : slow) {
        SCOPED_TRACE(s.name);
        const auto started = std::chrono::steady_clock::now();
        // Captures by reference, s included. That holds because the future is waited for within
        // the same loop turn, and its destructor would wait too if the turn ended early.
        auto cut_off = std::async(std::launch::async, [&] {
            const int fd = connect_to(port);
            send_all(fd, s.at_once);
            std::string got;
            for (char c : s.dribble) {
                std::this_thread::sleep_for(200ms);
                // MSG_NOSIGNAL turns a write to a closed connection into an error; without it
                // SIGPIPE would end the whole test program. A failed send counts as being cut off.
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
                pollfd poll_fd{fd, POLLIN, 0};
                // A zero timeout only looks, so the 200 ms pace is kept and the recv below has
                // something to return: data, or the end of the connection.
                if (::poll(&poll_fd, 1, 0) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    // 0 means the server closed the connection and a negative value that it was
                    // reset; both are the cut-off awaited here.
                    if (n <= 0) break;
                    got.append(buffer, static_cast<std::size_t>(n));
                }
            }
            ::close(fd);
            return std::pair{std::chrono::steady_clock::now(), got};
        });
        // By now the client has connected and sent about two bytes, and two thirds of its 1.5 s
        // are still to run.
        std::this_thread::sleep_for(500ms);
        const bool lock_free = workspace::LOCK().try_lock();
        // Released at once, since the post below may need this lock itself.
        if (lock_free) workspace::LOCK().unlock();
        EXPECT_TRUE(lock_free);
        EXPECT_EQ(post("/api/echo", "{}").status, 200);
        // Must lie before the cut-off; otherwise the post might have been answered only because
        // the slow client was already gone.
        const auto other_done = std::chrono::steady_clock::now();
        const auto [ended, got] = cut_off.get();
        EXPECT_EQ(got, "");  // dropped, not answered
        EXPECT_LT(other_done, ended);
        // Cut off near the 1.5 s deadline, long before it could have sent everything.
        EXPECT_LT(ended - started, 200ms * s.dribble.size() / 2);
    }
}

}  // namespace
}  // namespace zabrel::editor::test
