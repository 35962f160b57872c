// The route table called as the frame calls it, inside the window's scope: which file each file
// route names (or none), its headers, and the JSON of the page reads.
#include "editor/router.hpp"

#include <gtest/gtest.h>

#include "editor/page_ops.hpp"
#include "editor_fixture.hpp"

namespace zabrel::testing {
namespace {

using editor::FileAnswer;
using editor::Query;

// Calls the handlers of the route table directly, with no HTTP server between: a test gives a path
// as a request would carry it, and gets back the file answer or the JSON.
class RoutesTest : public EditorTest {
protected:
    // The base set-up runs first and open() after it, so a test starts with a project open. A test
    // about a closed project has to undo that itself.
    void SetUp() override {
        EditorTest::SetUp();
        open();
    }
    // Does the frame's two steps: find_get picks the handler and fills rest, then the handler gets
    // that rest and the query. A path without a route throws here, so a misspelt path in a test is
    // not taken for a handler that found nothing.
    editor::GetAnswer get(std::string_view path, const Query& query = {}) {
        std::string rest;
        const auto* handler = router.find_get(path, rest);
        if (!handler) throw std::runtime_error("no route " + std::string(path));
        return (*handler)(rest, query);
    }
    // std::get throws when the handler answered with the other kind, so using file() or json()
    // also checks which kind of answer a route gives.
    FileAnswer file(std::string_view path) { return std::get<FileAnswer>(get(path)); }
    Json json(std::string_view path, const Query& query = {}) { return std::get<Json>(get(path, query)); }
    // Reads the page from the fixtures and not from the opened project, so the text stays the one
    // before any save a test makes.
    static std::string about_text() {
        return read(editor_fixtures() / "project" / "documents" / "guide" / "content" / "start" / "about.md");
    }

    editor::Router router = editor::editor_routes();
};

// Only looks the routes up and calls none of them, so the dialog, delete and create entries have
// no effect here.
TEST_F(RoutesTest, EveryPathOfTheTablesIsThere) {
    for (const char* path : {"/", "/api/tree", "/api/page", "/api/history", "/api/history/read", "/api/images", "/api/app",
                             "/api/project/suggest", "/api/icons", "/api/search", "/api/status"})
        EXPECT_TRUE(router.get.contains(path)) << path;
    for (const char* path : {"/api/page/save", "/api/page/create", "/api/page/rename", "/api/page/delete", "/api/page/reorder",
                             "/api/section/create", "/api/section/update", "/api/section/delete", "/api/section/reorder",
                             "/api/project/open", "/api/document/open", "/api/app/settings", "/api/image/upload",
                             "/api/image/replace", "/api/project/create", "/api/document/create", "/api/document/rename",
                             "/api/document/delete", "/api/settings/save", "/api/icons/add", "/api/icons/delete",
                             "/api/dialog/folder", "/api/dialog/reveal"})
        EXPECT_TRUE(router.find_post(path)) << path;
    std::string rest;
    EXPECT_EQ(router.find_get("/api/tree/", rest), nullptr);  // no trailing slash is tolerated
    // The file routes begin with their prefix and its slash; the bare name is no route.
    for (const char* path : {"/static", "/img", "/preview"}) EXPECT_EQ(router.find_get(path, rest), nullptr) << path;
}

// A path that leaves the folder is not an error for the handler: it answers with no path. That is
// why these checks compare with nullopt and expect no refusal.
TEST_F(RoutesTest, StaticFilesStayInTheStaticFolder) {
    // The expected paths are built on the canonical folder, because the answers are compared whole
    // and a symbolic link on the way to the fixtures would make equal files differ.
    const fs::path base = fs::canonical(editor_fixtures() / "engine" / "static");
    EXPECT_EQ(file("/").path, base / "editor.html");
    EXPECT_FALSE(file("/").cache);
    EXPECT_EQ(file("/static/js/app.js").path, base / "js" / "app.js");
    // One step up from static is engine, so plain joining would give
    // engine/themes/default/page.html.
    EXPECT_EQ(file("/static/../themes/default/page.html").path, std::nullopt);
    // Starts inside a real subfolder: js/.. is static again, and the next two steps reach the
    // fixtures folder, beside engine.
    EXPECT_EQ(file("/static/js/../../../project/zabrel.yaml").path, std::nullopt);
    // What follows the prefix is an absolute path. Joining with the / of fs::path drops the left
    // side when the right one is absolute, so the base folder alone would not hold it back.
    EXPECT_EQ(file("/static/" + (editor_fixtures() / "project" / "zabrel.yaml").string()).path, std::nullopt);
}

TEST_F(RoutesTest, ImagesCarryHeadersThatKeepScriptsFromRunning) {
    // The extension in capitals must be served like a small one, and the name must keep its case
    // in the answer.
    const FileAnswer svg = file("/img/LOGO.SVG");
    EXPECT_EQ(svg.path, root / "source" / "img" / "LOGO.SVG");
    EXPECT_TRUE(svg.cache);
    EXPECT_FALSE(svg.sandbox);
    // Compared as a whole list, so an added, missing or reordered header fails too. nosniff keeps
    // the browser from guessing another type, and the policy blocks scripts in an SVG opened by
    // itself while its inline styles still work.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
    EXPECT_EQ(svg.headers, headers);
    EXPECT_EQ(file("/img/shot.png").headers, headers);
}

TEST_F(RoutesTest, ImagePathsThatLeaveTheFolderNameNothing) {
    // The link is named like an image and lies in the image folder; only its target is outside. A
    // check of the path's text alone would let it pass.
    fs::create_symlink(root / "zabrel.yaml", root / "source" / "img" / "leak.png");
    fs::create_symlink(root, root / "source" / "img" / "up");
    // Four ways out: steps up, a link to a file, a link to a folder in the middle of the path, and
    // an absolute path after the prefix.
    for (const char* path : {"/img/../../zabrel.yaml", "/img/leak.png", "/img/up/zabrel.yaml", "/img//etc/passwd"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file(path).path, std::nullopt);
    }
}

TEST_F(RoutesTest, ImagesNeedAnOpenProject) {
    // With no project there is no image folder to look in, so the handler refuses with a message,
    // where a path out of the folder gave an answer without a path.
    scope.reset();
    workspace::set_project(std::nullopt);
    EXPECT_EQ(refusal([&] { file("/img/shot.png"); }), "Проект документации не открыт");
}

TEST_F(RoutesTest, PreviewServesTheBuiltSiteSandboxed) {
    const fs::path site = root / "dist" / "guide";
    write(site / "index.html", "<html></html>");
    write(site / "start" / "about.html", "<html></html>");
    // The name begins with "guide", so comparing paths as bare strings would take dist/guide-old
    // for a part of dist/guide.
    write(root / "dist" / "guide-old" / "index.html", "old");
    for (const char* path : {"/preview/guide", "/preview/guide/"}) {
        SCOPED_TRACE(path);
        const FileAnswer answer = file(path);
        EXPECT_EQ(answer.path, site / "index.html");
        EXPECT_TRUE(answer.sandbox);
        EXPECT_FALSE(answer.cache);
    }
    EXPECT_EQ(file("/preview/guide/start/about.html").path, site / "start" / "about.html");
    EXPECT_EQ(file("/preview/guide/../../x").path, std::nullopt);
    EXPECT_EQ(file("/preview/guide/../guide-old/index.html").path, std::nullopt);
    // Two different refusals: "Guide" and ".." do not pass as a document's id at all, while "nope"
    // has the right form and is only unknown.
    EXPECT_EQ(refusal([&] { file("/preview/Guide/"); }), "Не указан документ для просмотра");
    EXPECT_EQ(refusal([&] { file("/preview/../x"); }), "Не указан документ для просмотра");
    EXPECT_EQ(refusal([&] { file("/preview/nope/"); }), "Документ не найден");
}

TEST_F(RoutesTest, TreeAndPage) {
    const Json tree = json("/api/tree");
    ASSERT_EQ(tree["sections"].size(), 3u);
    EXPECT_EQ(tree["sections"][0]["pages"].size(), 2u);
    const Json page = json("/api/page", {{"section", "install"}, {"slug", "setup"}});
    // The local page hides the fixture's page(), hence this->. The markdown is the whole file as
    // it is on disk, header included.
    EXPECT_EQ(page["markdown"], read(this->page("install", "setup")));
    EXPECT_EQ(page["meta"], (Json{{"title", "Настройка"}, {"summary", "Параметры установки"}, {"order", 10}}));
    EXPECT_EQ(page["blocks"][0], (Json{{"type", "heading"}, {"level", 2}, {"text", "Прокси"}}));
    // The links come as titles of the pages they lead to, in an array.
    EXPECT_EQ(page["links"], (Json{"Обновление", "О продукте"}));
    // A well-formed name without a page and a missing slug are told apart: the absent parameter is
    // refused as a bad name.
    EXPECT_EQ(refusal([&] { json("/api/page", {{"section", "install"}, {"slug", "missing"}}); }), "Страница не найдена");
    EXPECT_EQ(refusal([&] { json("/api/page", {{"section", "install"}}); }), "Недопустимое имя страницы или раздела");
}

TEST_F(RoutesTest, HistoryListsVersionsNewestFirst) {
    const Query about = {{"section", "start"}, {"slug", "about"}};
    EXPECT_EQ(json("/api/history", about), (Json{{"versions", Json::array()}}));
    // The clock stands still for two saves, so both get the same stamp and the second needs a
    // suffix. Two seconds later the third save gets a stamp of its own.
    editor::pages::testing::set_clock(1740838029);
    editor::page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: 1\n---\n"}});
    editor::page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: 2\n---\n"}});
    editor::pages::testing::set_clock(1740838031);
    editor::page_save({{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: 3\n---\n"}});
    const Json versions = json("/api/history", about)["versions"];
    ASSERT_EQ(versions.size(), 3u);
    // Newest first means the last element is the first save: versions[2] has the plain stamp,
    // versions[1] the same with _02, versions[0] the later one.
    const std::string first = versions[2]["stamp"];
    EXPECT_EQ(versions[1]["stamp"], first + "_02");
    EXPECT_EQ(versions[1]["name"], first + "_02.md");
    EXPECT_EQ(versions[0]["author"], editor::pages::author());
    // A version without a note, or with a broken one, has no author.
    const fs::path folder = history("start", "about");
    // The author is kept in a .json file beside the version's .md. Losing or breaking it must cost
    // only the author, and the version stays in the list.
    fs::remove(folder / (first + ".json"));
    write(folder / (first + "_02.json"), "{ broken");
    const Json again = json("/api/history", about)["versions"];
    EXPECT_EQ(again[1]["author"], "");
    EXPECT_EQ(again[2]["author"], "");
    // Reading a version gives the text the page had before that save.
    Query read_query = about;
    // The third save replaced the text with title 2, so the newest version holds title 2 and not
    // title 3. The oldest holds what the fixture page had before any save.
    read_query["name"] = versions[0]["name"];
    EXPECT_EQ(json("/api/history/read", read_query), (Json{{"markdown", "---\ntitle: 2\n---\n"}}));
    read_query["name"] = versions[2]["name"];
    EXPECT_EQ(json("/api/history/read", read_query)["markdown"], about_text());
}

TEST_F(RoutesTest, HistoryRefusesBadNames) {
    // The cases follow the order of the checks: section and slug, then the form of the name, then
    // whether the version exists. A slash or backslash makes a bad name; ".." and an absent name
    // get past that and end as not found.
    const struct {
        Query query;
        const char* message;
    } cases[] = {
        {{{"section", "start"}, {"slug", "../x"}}, "Недопустимое имя страницы или раздела"},
        {{{"section", "start"}, {"slug", "about"}, {"name", "../about/x.md"}}, "Плохое имя версии"},
        {{{"section", "start"}, {"slug", "about"}, {"name", "..\\x.md"}}, "Плохое имя версии"},
        {{{"section", "start"}, {"slug", "about"}, {"name", ".."}}, "Версия не найдена"},
        {{{"section", "start"}, {"slug", "about"}}, "Версия не найдена"},
        {{{"section", "start"}, {"slug", "about"}, {"name", "2025-01-01_00-00-00.md"}}, "Версия не найдена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal([&] { json("/api/history/read", c.query); }), c.message);
    }
    EXPECT_EQ(refusal([&] { json("/api/history", {{"section", "start"}}); }), "Недопустимое имя страницы или раздела");
    // A version that is a link out of the page's history names nothing.
    fs::create_directories(history("start", "about"));
    // The name has the same shape as the one in the last case above, but here the entry exists, so
    // the refusal depends on where the link leads. No save was made, so the folder had to be
    // created by hand.
    fs::create_symlink(root / "zabrel.yaml", history("start", "about") / "2025-01-01_00-00-01.md");
    EXPECT_EQ(refusal([&] { json("/api/history/read", {{"section", "start"}, {"slug", "about"}, {"name", "2025-01-01_00-00-01.md"}}); }),
              "Версия не найдена");
}

TEST_F(RoutesTest, SearchAndState) {
    EXPECT_EQ(json("/api/search", {{"q", "прокси"}})["results"][0]["slug"], "setup");
    // No query at all gives an empty list and not a refusal.
    EXPECT_EQ(json("/api/search"), (Json{{"results", Json::array()}}));
    EXPECT_EQ(json("/api/app")["document"]["id"], "guide");
    // The folder name is the product's name in Latin letters and lower case, under the home folder
    // that the test keeps in its temporary directory.
    EXPECT_EQ(json("/api/project/suggest", {{"product", "Продукт"}})["path"],
              (temp / "home" / "Documents" / "Zabrel" / "produkt").string());
}

}  // namespace
}  // namespace zabrel::testing
