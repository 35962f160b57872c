// The frame over a real socket: answer forms, error forms, decoding, guards and the log.
#include <future>

#include "base/files.hpp"
#include "projects/errors.hpp"
#include "server_fixture.hpp"

namespace zabrel::editor::test {
namespace {

// Routes that either echo what reached them or throw one kind of failure, so a test can read off
// the answer alone what was decoded and how an exception became a status and a body. Both test
// suites over these messages compare the texts literally, so a changed wording here has to be
// changed in the tests too.
Router frame_routes() {
    Router router;
    router.get["/api/echo"] = [](std::string_view, const Query& query) -> GetAnswer {
        // Starting from an empty object makes a request without a query echo {} rather than null.
        Json fields = Json::object();
        for (const auto& [name, value] : query) fields[name] = value;
        return Json{{"query", fields}, {"greeting", "Привет, «мир»"}};
    };
    router.get["/api/conflict"] = [](std::string_view, const Query&) -> GetAnswer {
        // The reason and the soft flag are given here although the GET answer is expected to drop
        // both; without them ConflictAnswers would not show that anything is left out.
        throw Conflict("Сборка уже идёт", "fingerprint", true);
    };
    // The handler receives only what follows the prefix, already decoded: /static/a%20b arrives as
    // "a b".
    router.get_prefix.emplace_back("/static/", [](std::string_view rest, const Query&) -> GetAnswer {
        return Json{{"rest", std::string(rest)}};
    });
    router.post["/api/echo"] = [](const Json& body) { return Json{{"body", body}}; };
    router.post["/api/conflict"] = [](const Json& body) -> Json {
        // The body chooses the reason and the softness, so one route covers the plain, the
        // reasoned and the soft conflict. With {} the flag falls back to false.
        throw Conflict("Подпись не сходится", json::text_field(body, "reason"), body.value("soft", false));
    };
    // The project store's failures carry messages for the writer.
    router.get["/api/invalid"] = [](std::string_view, const Query&) -> GetAnswer {
        throw InvalidValue("Сайт нельзя собрать в папку /: это корень диска");
    };
    router.post["/api/invalid"] = [](const Json&) -> Json { throw InvalidValue("Не указано название документа"); };
    router.post["/api/not-found"] = [](const Json&) -> Json { throw NotFound("Папка проекта не найдена: /x"); };
    router.post["/api/exists"] = [](const Json&) -> Json { throw AlreadyExists("Документ «А» в этом проекте уже есть"); };
    // A standard exception has no kind of its own in the answer; it is expected to come out under
    // the name InternalError.
    router.post["/api/runtime"] = [](const Json&) -> Json { throw std::runtime_error("it broke"); };
    router.post["/api/file"] = [](const Json&) -> Json { throw FileError("/x: нет места"); };
    // The errno value is what selects the advice in the answer: ENOSPC here and EROFS in the
    // read-only route lead to different texts for the same path.
    router.post["/api/full"] = [](const Json&) -> Json { files::fail_write("/x/page.md", "cannot write", ENOSPC); };
    router.get["/api/readonly"] = [](std::string_view, const Query&) -> GetAnswer {
        files::fail_write("/x/page.md", "cannot write", EROFS);
    };
    router.post["/api/missing-field"] = [](const Json& body) -> Json {
        // at() throws when "n" is absent, which is how the body {} reaches the JsonError case.
        return Json{{"n", body.at("n").get<int>() + 1}};
    };
    return router;
}

class ServerTest : public ServerFixture {
protected:
    // Runs before each test, so every test talks to its own freshly started server. The base
    // fixture is set up first, then the routes are served.
    void SetUp() override {
        ServerFixture::SetUp();
        start(frame_routes());
    }
};

TEST_F(ServerTest, JsonAnswerIsHttp10ClosedAndUnescaped) {
    const Reply reply = get("/api/echo?x=1");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.status_line.starts_with("HTTP/1.0 200")) << reply.status_line;
    EXPECT_TRUE(reply.header("server").starts_with("Zabrel")) << reply.header("server");
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    // The length is compared in bytes. The greeting has Cyrillic letters of two bytes each in
    // UTF-8, so a count of characters would come out too small and fail here.
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
    EXPECT_NE(reply.body.find("Привет, «мир»"), std::string::npos) << reply.body;  // not \u escapes
    // The query value stays the string "1" and is not turned into a number. The extra parentheses
    // keep the macro from splitting the braces at their comma.
    EXPECT_EQ(reply.json()["query"], (Json{{"x", "1"}}));
}

TEST_F(ServerTest, HostIsCheckedOnGet) {
    EXPECT_EQ(get("/api/echo", {{"Host", "localhost:" + std::to_string(port)}}).status, 200);
    // The right address without the port is still foreign: the Host header has to match with its
    // port.
    const Reply foreign = get("/api/echo", {{"Host", "127.0.0.1"}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.json(), (Json{{"error", "Запрос пришёл по чужому адресу"}}));
    // The own host follows the port the server has, not the program's usual one.
    EXPECT_EQ(get("/api/echo", {{"Host", "127.0.0.1:8765"}}).status, port == 8765 ? 200 : 403);
}

TEST_F(ServerTest, OnlyKnownPathsAndOnlyGetAndPost) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The requests are written out by hand, so they must carry the own host, and for POST the own
    // origin as well. Otherwise a refusal by the guards could hide the 404 or 501 under test.
    const std::string host = "Host: " + own_host(port) + "\r\n";
    const std::string origin = "Origin: " + own_origin(port) + "\r\n";
    const Case cases[] = {
        {"unknown GET path", "GET /api/nothing HTTP/1.1\r\n" + host + "\r\n", 404},
        {"trailing slash is another path", "GET /api/echo/ HTTP/1.1\r\n" + host + "\r\n", 404},
        {"unknown POST path", "POST /api/nothing HTTP/1.1\r\n" + host + origin + "Content-Length: 2\r\n\r\n{}", 404},
        {"PUT", "PUT /api/echo HTTP/1.1\r\n" + host + "\r\n", 501},
        {"HEAD", "HEAD /api/echo HTTP/1.1\r\n" + host + "\r\n", 501},
        {"DELETE", "DELETE /api/echo HTTP/1.1\r\n" + host + "\r\n", 501},
        {"OPTIONS", "OPTIONS /api/echo HTTP/1.1\r\n" + host + "\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = round_trip(port, c.request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 404) {
            EXPECT_NE(reply.body.find("Not found"), std::string::npos);
        }
        // Unknown paths and methods are answered with an HTML page, unlike the failures of a known
        // route, which come as JSON with an "error" field.
        EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    }
}

TEST_F(ServerTest, TargetsReachTheRouteDecoded) {
    struct Case {
        const char* name;
        std::string target;
        std::string rest;
    };
    // The Latin-1 case sends the bytes E9 74 E9. E9 would open a three-byte UTF-8 sequence, but 74
    // cannot continue one, so the bytes are read one by one and E9 becomes é.
    const Case cases[] = {
        {"percent-encoded Cyrillic", "/static/%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA.png", "снимок.png"},
        {"raw UTF-8 is UTF-8, not Latin-1", "/static/снимок.png", "снимок.png"},
        {"raw bytes that are no UTF-8 read as Latin-1", "/static/\xE9t\xE9", "été"},
        {"blank", "/static/a%20b", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = get(c.target);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json()["rest"], c.rest);
    }
    // In a query a plus stands for a blank, so %D1%91%D0%B6+2 becomes "ёж 2". The exact comparison
    // also pins that a parameter with an empty value, here "empty=", is dropped.
    const Reply query = get("/api/echo?section=%D0%B0&slug=%D1%91%D0%B6+2&empty=");
    EXPECT_EQ(query.json()["query"], (Json{{"section", "а"}, {"slug", "ёж 2"}}));
}

TEST_F(ServerTest, PostBodyReachesTheOperation) {
    // An empty body counts as an empty object, not as malformed JSON, so an operation without
    // arguments needs no body.
    EXPECT_EQ(post("/api/echo", "").json(), (Json{{"body", Json::object()}}));
    const Reply no_length = round_trip(port, request_bytes("POST", "/api/echo", own_post()));
    EXPECT_EQ(no_length.json(), (Json{{"body", Json::object()}}));
    EXPECT_EQ(post("/api/echo", R"({"title":"Глава","n":[1,2]})").json(),
              (Json{{"body", {{"title", "Глава"}, {"n", {1, 2}}}}}));
    // A chunked body is read as well, under the same ceiling.
    Headers chunked = own_post();
    chunked.emplace_back("Transfer-Encoding", "chunked");
    // Chunk sizes are hexadecimal byte counts: 4 bytes {"a" and 3 bytes :1} join into {"a":1}, and
    // the chunk of size 0 ends the body. The cut falls inside the object, so parsing a single
    // chunk would fail.
    const Reply reply =
        round_trip(port, request_bytes("POST", "/api/echo", chunked, "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n"));
    EXPECT_EQ(reply.json(), (Json{{"body", {{"a", 1}}}}));
}

// Every body is read without recursion and within bounds, so no body can exhaust the stack or
// cost more than its length; beyond the bounds the writer is told in Russian.
TEST_F(ServerTest, BodiesBeyondTheReadersLimitsAreRefused) {
    // The enclosing object is itself one level, so deep(n) nests n + 1 levels. That is why
    // MAX_DEPTH - 1 arrays sit exactly at the bound and MAX_DEPTH arrays are one past it.
    const auto deep = [](std::size_t depth) {
        return "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    std::string wide = "{\"meta\":{";
    // The loop runs up to and including MAX_MEMBERS, which makes one member more than the bound:
    // with a bound of 3 it would write k0 to k3. The names differ, so none of them can be merged
    // as duplicates.
    for (std::size_t i = 0; i <= MAX_MEMBERS; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    wide += "}}";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"86 000 deep", deep(86000), 400, std::string(BODY_TOO_DEEP)},
        {"one past the bound", deep(json::MAX_DEPTH), 400, std::string(BODY_TOO_DEEP)},
        {"at the bound", deep(json::MAX_DEPTH - 1), 200, ""},
        {"too many members", wide, 400, std::string(BODY_TOO_WIDE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = post("/api/echo", c.body);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(reply.json(), (Json{{"error", c.error}}));
        }
    }
    // The server is still there.
    EXPECT_EQ(get("/api/echo").status, 200);
}

TEST_F(ServerTest, ConflictAnswers) {
    // Without a reason the key is left out altogether. The answers are compared whole, so an empty
    // "reason" or a "soft" set to false would fail the test.
    const Reply plain = post("/api/conflict", "{}");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json(), (Json{{"error", "Подпись не сходится"}}));
    const Reply reason = post("/api/conflict", R"({"reason":"fingerprint"})");
    EXPECT_EQ(reason.json(), (Json{{"error", "Подпись не сходится"}, {"reason", "fingerprint"}}));
    const Reply soft = post("/api/conflict", R"({"reason":"offline","soft":true})");
    EXPECT_EQ(soft.json(), (Json{{"error", "Подпись не сходится"}, {"reason", "offline"}, {"soft", true}}));
    // GET answers carry the message only.
    const Reply on_get = get("/api/conflict");
    EXPECT_EQ(on_get.status, 400);
    EXPECT_EQ(on_get.json(), (Json{{"error", "Сборка уже идёт"}}));
}

TEST_F(ServerTest, TheStoresFailuresReachTheWriterAsTheyAreWorded) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;
    };
    // The requests are sent while this array is being filled, before the loop starts; the loop
    // only compares the stored replies.
    const Case cases[] = {
        {"InvalidValue on GET", get("/api/invalid"), "Сайт нельзя собрать в папку /: это корень диска"},
        {"InvalidValue on POST", post("/api/invalid", "{}"), "Не указано название документа"},
        {"NotFound", post("/api/not-found", "{}"), "Папка проекта не найдена: /x"},
        {"AlreadyExists", post("/api/exists", "{}"), "Документ «А» в этом проекте уже есть"},
        // A write the writer can mend is answered with what to do.
        {"a full disk", post("/api/full", "{}"),
         "На диске не осталось места, и /x/page.md не записан. Освободите место на диске и повторите."},
        {"a read-only disk", get("/api/readonly"),
         "Диск доступен только для чтения, и /x/page.md не записан. Перенесите проект на диск, на который можно "
         "записывать."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reply.status, 400);
        EXPECT_EQ(c.reply.json(), (Json{{"error", c.error}}));
    }
}

TEST_F(ServerTest, OtherFailuresAnswer500WithTheirKind) {
    struct Case {
        const char* name;
        // Only the start of the error is compared, so the wording after the kind, which may come
        // from the JSON parser, is free to change.
        std::string path, body, kind;
    };
    const Case cases[] = {
        {"malformed JSON", "/api/echo", "{\"a\":", "JsonSyntaxError: "},
        {"JSON that is no object", "/api/echo", "[1,2]", "NotAnObject: "},
        {"bytes that are no UTF-8", "/api/echo", "{\"a\":\"\xFF\"}", "JsonSyntaxError: "},
        {"missing required field", "/api/missing-field", "{}", "JsonError: "},
        {"standard failure", "/api/runtime", "{}", "InternalError: it broke"},
        {"own failure kind", "/api/file", "{}", "FileError: /x: нет места"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 500);
        // A missing "error" key reads as an empty string, which then fails the prefix check with a
        // message instead of throwing out of the loop.
        const std::string error = reply.json().value("error", "");
        EXPECT_TRUE(error.starts_with(c.kind)) << error;
    }
}

TEST_F(ServerTest, LogLeavesOutApiReads) {
    ::testing::internal::CaptureStderr();
    get("/api/echo?secret=1");
    get("/static/app.js");
    post("/api/echo", "{}");
    get("/api/nothing");
    // This also ends the capture, so it must come after the last request and before the checks,
    // whose own output would otherwise be affected.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Covers both GET requests under /api/, the answered one and the unknown path. Since the whole
    // line is absent, the query text "secret=1" is not logged either.
    EXPECT_EQ(log.find("GET /api/"), std::string::npos) << log;
    EXPECT_NE(log.find("  \"GET /static/app.js HTTP/1.1\" 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  \"POST /api/echo HTTP/1.1\" 200\n"), std::string::npos) << log;
}

// The route here hands back a path and flags rather than contents, so reading the file, choosing
// its type and setting the cache and policy headers are all left to the frame.
class FileAnswerTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        const fs::path files = dir / "files";
        fs::create_directories(files / "sub");
        files::write_atomic(files / "style.css", "body{}");
        // The length is given because the data ends in two zero bytes; built from the literal
        // alone, the string would stop at the first zero and hold 8 bytes instead of 10.
        files::write_atomic(files / "shot.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        files::write_atomic(files / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        files::write_atomic(files / "index.html", "<p>built</p>");
        Router router;
        // The folder path is captured by value, since the route goes on being called after SetUp
        // has returned and its local variables are gone.
        router.get_prefix.emplace_back("/files/", [files](std::string_view rest, const Query& query) -> GetAnswer {
            FileAnswer answer;
            // For "/files/" the rest is empty and the path stays empty too, which the frame is
            // expected to answer with 404.
            if (!rest.empty()) answer.path = files / std::string(rest);
            // The presence of the name decides, not its value: "cache=0" would turn caching on
            // just as "cache=1" does. The sandbox flag works the same way.
            answer.cache = query.count("cache") > 0;
            answer.sandbox = query.count("sandbox") > 0;
            // The SVG route repeats nosniff on purpose, so the test can see that a header given by
            // both route and frame goes out once.
            if (rest.ends_with(".svg"))
                answer.headers = {
                    {"X-Content-Type-Options", "nosniff"},
                    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
            return answer;
        });
        router.get["/api/bad-header"] = [files](std::string_view, const Query&) -> GetAnswer {
            // Copied as it stands, the line break in the value would end the X-Name line and make
            // the rest a header of its own.
            return FileAnswer{files / "style.css", false, false, {{"X-Name", "a\r\nSet-Cookie: stolen=1"}}};
        };
        start(std::move(router));
    }
};

TEST_F(FileAnswerTest, FilesCarryTypeCacheAndSandbox) {
    struct Case {
        const char* target;
        const char* type;
        const char* cache;
        const char* policy;
    };
    const Case cases[] = {
        {"/files/style.css", "text/css; charset=utf-8", "no-store", "(none)"},
        {"/files/shot.png?cache=1", "image/png", "public, max-age=300", "(none)"},
        {"/files/index.html?sandbox=1", "text/html; charset=utf-8", "no-store", "sandbox allow-scripts"},
        {"/files/logo.svg?cache=1", "image/svg+xml", "public, max-age=300",
         "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply reply = get(c.target);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), c.type);
        EXPECT_EQ(reply.header("cache-control"), c.cache);
        EXPECT_EQ(reply.header("content-security-policy"), c.policy);
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
        // A header the route gives as well as the frame is sent once.
        EXPECT_EQ(std::count(reply.header_names.begin(), reply.header_names.end(), "x-content-type-options"), 1);
        // "(none)" is what header() gives for an absent header, so that case expects no policy
        // line and the others exactly one.
        EXPECT_EQ(std::count(reply.header_names.begin(), reply.header_names.end(), "content-security-policy"),
                  std::string(c.policy) == "(none)" ? 0 : 1);
    }
    // The comparison with all 10 bytes shows that the zero bytes at the end arrive too and the
    // body is not cut at the first of them.
    EXPECT_EQ(get("/files/shot.png").body, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

TEST_F(FileAnswerTest, NoRegularFileIsNotFound) {
    // In order: a file that does not exist, a folder, the bare prefix with nothing after it, and a
    // path that lacks the prefix's closing slash and so matches no route.
    for (const auto target : {"/files/missing.css", "/files/sub", "/files/", "/files"}) {
        SCOPED_TRACE(target);
        const Reply reply = get(target);
        EXPECT_EQ(reply.status, 404);
        EXPECT_NE(reply.body.find("Not found"), std::string::npos);
    }
}

TEST_F(FileAnswerTest, RouteHeaderCannotSplitTheAnswer) {
    const Reply reply = get("/api/bad-header");
    // The whole answer becomes a failure; the header is not quietly dropped or trimmed while the
    // file is still sent with 200.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("set-cookie"), "(none)");
}

}  // namespace
}  // namespace zabrel::editor::test
