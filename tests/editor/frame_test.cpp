/*
 * Calls the request helpers of the frame directly, without starting a server, and compares their
 * answers with fixed expectations. split_target turns a raw target into a decoded path and query
 * or refuses it; body_limit and guard_of then go by the exact text of a path, while own_host and
 * own_page match header values against a port. Most tests walk a table and name the current row
 * through SCOPED_TRACE, and one feeds random bytes instead. They share no changing state, so their
 * order does not matter.
 */
#include "editor/frame.hpp"

#include <random>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace zabrel::editor {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character expected where escapes decode to bytes that
// are no valid UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(FrameTarget, DecodesPathAndQueryFaithfully) {
    struct Case {
        const char* name;
        std::string raw;
        std::string path;
        Query query;
    };
    // The order of steps shows in the rows. The target is split before decoding, so %3F stays in
    // the path, and a plus becomes a blank before %2B becomes a plus: a+b%2Bc gives "a b+c". Raw
    // bytes that are no UTF-8 read as Latin-1, but bad bytes from escapes become U+FFFD, one for
    // each of the four in %c0%ae%c0%ae. Empty values drop out before the first one wins, so a=&a=2
    // gives 2.
    const Case cases[] = {
        {"cyrillic query value", "/api/page?section=%D0%B0&slug=x", "/api/page", {{"section", "а"}, {"slug", "x"}}},
        {"raw UTF-8 stays UTF-8", "/img/снимок.png", "/img/снимок.png", {}},
        {"bytes that are no UTF-8 read as Latin-1", "/img/\xE9t\xE9.png", "/img/été.png", {}},
        {"raw Latin-1 then an escape", "/img/\xE9%41", "/img/éA", {}},
        {"escaped dots and slash reach the route", "/static/%2e%2e%2fx", "/static/../x", {}},
        {"escaped backslash", "/static/..%5cx", "/static/..\\x", {}},
        {"one decoding pass only", "/static/%252e%252e", "/static/%2e%2e", {}},
        {"overlong dot is no dot", "/static/%c0%ae%c0%ae/x", "/static/" + FFFD + FFFD + FFFD + FFFD + "/x", {}},
        {"cut UTF-8 sequence", "/x%D0", "/x" + FFFD, {}},
        {"trailing dot kept", "/static/editor.html.", "/static/editor.html.", {}},
        {"broken escapes stay", "/a%zz%4%", "/a%zz%4%", {}},
        {"plus in a path is a plus", "/a+b", "/a+b", {}},
        {"plus in a query is a blank", "/s?q=a+b%2Bc", "/s", {{"q", "a b+c"}}},
        {"first value counts", "/s?a=1&a=2", "/s", {{"a", "1"}}},
        {"empty values and bare names dropped", "/s?a=&b&=&c=3", "/s", {{"c", "3"}}},
        {"a field given empty first, then a value", "/s?a=&a=2", "/s", {{"a", "2"}}},
        {"escaped name", "/s?%5Fproject=%2Fhome%2F%D1%8F", "/s", {{"_project", "/home/я"}}},
        {"fragment is not path or query", "/x?a=1#b=2?c", "/x", {{"a", "1"}}},
        {"escaped question mark stays in the path", "/x%3Fa=1", "/x?a=1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = split_target(c.raw);
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(target);
        EXPECT_EQ(target->path, c.path);
        EXPECT_EQ(target->query, c.query);
    }
}

TEST(FrameTarget, RefusesWhatNamesNoPath) {
    struct Case {
        const char* name;
        std::string raw;
    };
    // Two reasons to refuse: the target does not begin with a slash, or decoding yields a NUL, be
    // it in the path, a query name or a query value.
    const Case cases[] = {
        {"asterisk form", "*"},
        {"absolute form", "http://evil.test/"},
        {"authority form", "127.0.0.1:8765"},
        {"empty", ""},
        {"NUL in the path", "/static/editor.html%00.png"},
        {"NUL in a query value", "/api/history/read?name=..%00"},
        {"NUL in a query name", "/s?a%00=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(split_target(c.raw));
    }
}

// Whatever bytes arrive, the route sees valid UTF-8 without NUL, and an encoded path decodes
// back to exactly its text.
TEST(FrameTarget, AnyBytesGiveCleanText) {
    // A fixed seed repeats the same bytes on a given standard library, and the trace prints seed
    // and round so that a failing input can be rebuilt.
    const unsigned seed = 20240611;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        // The leading slash gets the input past the check on the form of the target, so the random
        // bytes reach the decoding.
        std::string raw = "/";
        for (int i = length(random); i > 0; --i) raw += static_cast<char>(byte(random));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const auto target = split_target(raw);
        // A refusal is a valid answer here, for instance when a NUL was drawn; such rounds skip
        // the round trip below too.
        if (!target) continue;
        ASSERT_TRUE(utf8::is_valid(target->path));
        ASSERT_EQ(target->path.find('\0'), std::string::npos);
        for (const auto& [name, value] : target->query) {
            ASSERT_TRUE(utf8::is_valid(name) && utf8::is_valid(value));
            ASSERT_FALSE(value.empty());
        }
        std::string encoded;
        const std::string text = utf8::repair(raw);
        // The unsigned type matters: a negative char would be widened to int and print as eight
        // hex digits. The four bytes of the buffer hold the percent sign, two digits and the
        // closing NUL.
        for (unsigned char c : text) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
        ASSERT_EQ(percent_decode(encoded), text);
    }
}

TEST(FrameChecks, HostMustBeOneOfTheOwnNames) {
    struct Case {
        // nullopt stands for a missing header and differs from an empty one, though both are
        // refused.
        std::optional<std::string_view> host;
        int port;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1:8765", 8765, true},
        {"localhost:8765", 8765, true},
        {" localhost:8765\t", 8765, true},
        {"127.0.0.1:9100", 9100, true},
        {"127.0.0.1:8765", 9100, false},  // the own host follows the port
        {std::nullopt, 8765, false},
        {"", 8765, false},
        {"evil.test:8765", 8765, false},
        {"0.0.0.0:8765", 8765, false},
        {"[::1]:8765", 8765, false},
        {"127.0.0.1", 8765, false},
        {"127.0.0.1:80", 8765, false},
        {"localhost.:8765", 8765, false},
        {"127.0.0.1:8765.evil", 8765, false},
        {"127.0.0.1:87650", 8765, false},
        {"LOCALHOST:8765", 8765, false},
        {"127.0.0.1:8765\xFF", 8765, false},
        {"localhost:8765 evil.test:8765", 8765, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("(none)")) + " on " + std::to_string(c.port));
        EXPECT_EQ(own_host(c.host, c.port), c.own);
    }
}

TEST(FrameChecks, PageMustBeTheEditorItself) {
    struct Case {
        std::optional<std::string_view> origin, site;
        bool own;
    };
    // The origin must be present and match exactly, without the trimming that the host gets. The
    // site may be missing, but if present it must be "same-origin" or "none"; an empty one is
    // refused.
    const Case cases[] = {
        {"http://localhost:8765", "same-origin", true},
        {"http://127.0.0.1:8765", std::nullopt, true},
        {"http://127.0.0.1:8765", "none", true},
        {"http://localhost:8765", "same-site", false},
        {"http://localhost:8765", "cross-site", false},
        {"http://localhost:8765", "", false},
        {"http://localhost:8765", "Same-Origin", false},
        {std::nullopt, "same-origin", false},
        {std::nullopt, std::nullopt, false},
        {"null", std::nullopt, false},
        {"http://127.0.0.1:8765.evil", std::nullopt, false},
        {"https://127.0.0.1:8765", std::nullopt, false},
        {"http://127.0.0.1:87650", std::nullopt, false},
        {"http://127.0.0.1:8765/", std::nullopt, false},
        {" http://127.0.0.1:8765", std::nullopt, false},
        {"http://evil.test", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin.value_or("(none)")) + " / " + std::string(c.site.value_or("(none)")));
        EXPECT_EQ(own_page(c.origin, c.site, 8765), c.own);
    }
    EXPECT_TRUE(own_page("http://localhost:9100", std::nullopt, 9100));
    EXPECT_FALSE(own_page("http://localhost:8765", std::nullopt, 9100));
}

// 64 MiB are 67108864 bytes, which fill 22369622 groups of three; at four Base64 characters each
// that makes 89478488, and 1048576 more are left for the other fields.
TEST(FrameChecks, CeilingAndGuardComeFromThePathAlone) {
    // A file of 64 MiB in Base64, with room for the other fields.
    EXPECT_EQ(body_limit("/api/import/docx").bytes, 89478488u + 1048576u);
    EXPECT_EQ(body_limit("/api/import/docx").too_big, "Документ больше 64 МБ — такой в окно не передать");
    // A trailing slash or capitals already make it a different path, which gets the general
    // ceiling of 8 MiB.
    for (const auto path : {"/api/page/save", "/api/import/docx/", "/api/import/DOCX", "/nowhere"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(body_limit(path).bytes, 8388608u);
        EXPECT_EQ(body_limit(path).too_big, "Страница слишком велика, чтобы её сохранить");
    }
    // Together the counts pin UNSCOPED to 14 entries, 7 of each guard. Adding a path to that list
    // means changing a number here as well.
    int none = 0, lock = 0;
    for (const auto path : UNSCOPED) {
        const Guard guard = guard_of(path);
        none += guard == Guard::none;
        lock += guard == Guard::lock;
        EXPECT_NE(guard, Guard::scope) << path;
    }
    EXPECT_EQ(none, 7);
    EXPECT_EQ(lock, 7);
    for (const auto path : {"/api/update/progress", "/api/update/rollback"})
        EXPECT_EQ(guard_of(path), Guard::none) << path;
    for (const auto path : {"/api/app/settings", "/api/project/open", "/api/dialog/folder", "/api/project/suggest"})
        EXPECT_EQ(guard_of(path), Guard::lock) << path;
    // Paths without an entry get Guard::scope. guard_of does not cut off a query or a trailing
    // slash, so it needs the path already split from its target.
    for (const auto path :
         {"/api/page/save", "/api/app", "/api/tree", "/api/update/progress/", "/api/project/open?x", "/"})
        EXPECT_EQ(guard_of(path), Guard::scope) << path;
}

TEST(FrameFiles, ContentTypeByExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the text after the last dot of the file name counts, in either case: archive.tar.zip is
    // a zip, while the dot in dir.png/file belongs to the folder. No extension or an unknown one
    // gives application/octet-stream.
    const Case cases[] = {
        {"editor.html", "text/html; charset=utf-8"},
        {"style.CSS", "text/css; charset=utf-8"},
        {"js/app.js", "application/javascript; charset=utf-8"},
        {"data.json", "application/json; charset=utf-8"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"logo.svg", "image/svg+xml"},
        {"shot.PNG", "image/png"},
        {"photo.jpeg", "image/jpeg"},
        {"cover.webp", "image/webp"},
        {"font.woff2", "font/woff2"},
        {"archive.tar.zip", "application/zip"},
        {"README", "application/octet-stream"},
        {"x.unknown", "application/octet-stream"},
        {"dir.png/file", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content_type(c.name), c.type);
    }
}

TEST(FrameAddress, OwnAddressFollowsThePort) {
    // The address ends in a slash but the origins do not, and own_page refuses an origin that has
    // one.
    EXPECT_EQ(url_for(8765), "http://127.0.0.1:8765/");
    EXPECT_EQ(own_origins(8765)[0], "http://127.0.0.1:8765");
    EXPECT_EQ(own_origins(8765)[1], "http://localhost:8765");
    EXPECT_EQ(url_for(41234), "http://127.0.0.1:41234/");
}

}  // namespace
}  // namespace zabrel::editor
