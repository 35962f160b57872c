// The editor's API over a real socket: a server on a free port with the editor's own routes,
// the fixture project, and requests as the editor page sends them (each naming its window's
// project and document).
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "editor/server.hpp"

namespace zabrel::testing {
namespace {

using namespace editor::test;

TEST_F(ApiTest, PageOperationsLeaveTheirVersionsBehind) {
    Reply saved = post("/api/page/save", {{"section", "start"},
                                          {"slug", "about"},
                                          {"meta", {{"title", "О продукте"}, {"summary", "Новое"}}},
                                          {"blocks", Json::array({{{"type", "paragraph"}, {"text", "Текст."}}})}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["ok"], true);
    const Json page = get("/api/page", "section=start&slug=about").json();
    EXPECT_EQ(page["meta"], (Json{{"title", "О продукте"}, {"summary", "Новое"}}));
    EXPECT_EQ(page["blocks"], Json::array({{{"type", "paragraph"}, {"text", "Текст."}}}));

    ASSERT_EQ(post("/api/page/create", {{"section", "start"}, {"title", "Черновик"}, {"slug", "draft"}}).status, 200);
    ASSERT_EQ(post("/api/page/reorder", {{"section", "start"}, {"slugs", {"draft", "about", "intro"}}}).status, 200);
    const Reply renamed = post("/api/page/rename", {{"section", "start"}, {"slug", "draft"}, {"newSection", "install"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["section"], "install");
    ASSERT_EQ(post("/api/page/delete", {{"section", "install"}, {"slug", "draft"}}).status, 200);

    // A version for the save, one for the rename (under the old place), one for the delete; none
    // for creating or renumbering.
    const Json about = get("/api/history", "section=start&slug=about").json()["versions"];
    EXPECT_EQ(about.size(), 1u);
    EXPECT_EQ(get("/api/history", "section=start&slug=draft").json()["versions"].size(), 1u);
    EXPECT_EQ(get("/api/history", "section=install&slug=draft").json()["versions"].size(), 1u);
    EXPECT_EQ(get("/api/history", "section=start&slug=intro").json()["versions"].size(), 0u);
    const Json version = get("/api/history/read", "section=start&slug=about&name=" + about[0]["name"].get<std::string>()).json();
    EXPECT_EQ(version["markdown"], read(editor_fixtures() / "project" / "documents" / "guide" / "content" / "start" / "about.md"));
}

TEST_F(ApiTest, RefusalsAndFailuresAnswerInTheirForms) {
    const Reply refused = post("/api/page/delete", {{"section", "install"}, {"slug", "setup"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(),
              (Json{{"error", "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление."}}));
    const Reply missing = post("/api/page/save", {{"slug", "about"}, {"blocks", Json::array()}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.json(), (Json{{"error", "MissingField: section"}}));
    const Reply closed = raw_get("/api/tree");
    EXPECT_EQ(closed.status, 400);
    EXPECT_EQ(closed.json(), (Json{{"error", "Проект документации не открыт"}}));
    EXPECT_EQ(raw_get("/api/image/upload").status, 404);
}

TEST_F(ApiTest, CyrillicQueriesArriveDecoded) {
    const Reply found = get("/api/search", "q=" + encoded("ПРОКСИ"));
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.json()["results"][0]["slug"], "setup");
    EXPECT_EQ(get("/api/page", "section=" + encoded("старт") + "&slug=about").json(),
              (Json{{"error", "Недопустимое имя страницы или раздела"}}));
}

TEST_F(ApiTest, FilePathsNeverLeaveTheirFolders) {
    fs::create_symlink(root / "zabrel.yaml", root / "source" / "img" / "leak.png");
    fs::create_symlink(root, root / "source" / "img" / "up");
    write(root / "dist" / "guide" / "index.html", "<html>guide</html>");
    ASSERT_EQ(get("/img/shot.png").status, 200);
    ASSERT_EQ(get("/preview/guide/").status, 200);
    const char* targets[] = {
        "/img/../../zabrel.yaml",
        "/img/%2e%2e/%2e%2e/zabrel.yaml",
        "/img/..%2f..%2fzabrel.yaml",
        "/img/%252e%252e/zabrel.yaml",
        "/img/%c0%ae%c0%ae/zabrel.yaml",
        "/img/leak.png",
        "/img/up/zabrel.yaml",
        "/img/missing/../up/zabrel.yaml",
        "/img/missing/../leak.png",
        "/img/..%5c..%5czabrel.yaml",
        "/static/..%2f..%2fproject%2fzabrel.yaml",
        "/preview/guide/..%2f..%2f..%2fzabrel.yaml",
        "/preview/guide/../../x",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
    }
    // A NUL would cut the file name short where the system reads it: the frame refuses the target.
    EXPECT_EQ(get("/img/shot.png%00.txt").status, 400);
}

TEST_F(ApiTest, ImagesAreSentSoThatNoScriptOfTheirsRuns) {
    const Reply svg = get("/img/LOGO.SVG");
    ASSERT_EQ(svg.status, 200);
    EXPECT_EQ(svg.header("content-type"), "image/svg+xml");
    EXPECT_EQ(svg.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(svg.header("content-security-policy"), "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    EXPECT_EQ(svg.header("cache-control"), "public, max-age=300");
    write(root / "dist" / "guide" / "index.html", "<html>guide</html>");
    EXPECT_EQ(get("/preview/guide").header("content-security-policy"), "sandbox allow-scripts");
}

TEST_F(ApiTest, TwoWindowsWithDifferentProjectsInParallel) {
    files::copy_tree(root, temp / "second");
    const fs::path second = fs::canonical(temp / "second");
    write(second / "documents" / "admin" / "content" / "basics" / "extra.md", "---\ntitle: Только во втором\n---\n");
    // The first window opens its project; it stays open after the request.
    ASSERT_EQ(post("/api/project/open", {{"path", root.string()}, {"_project", ""}, {"_document", ""}}).status, 200);

    auto window = [&](const fs::path& project, const std::string& document, int pages) {
        for (int i = 0; i < 15; ++i) {
            const Json state = get("/api/app", "", project, document).json();
            if (state["project"]["path"] != project.string() || state["document"]["id"] != document ||
                state["document"]["pages"] != pages)
                return false;
            const Reply tree = get("/api/tree", "", project, document);
            if (tree.status != 200) return false;
        }
        return true;
    };
    auto first = std::async(std::launch::async, window, root, "guide", 4);
    auto other = std::async(std::launch::async, window, second, "admin", 2);
    auto third = std::async(std::launch::async, window, second, "guide", 4);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(third.get());
    // A request that names no project sees the one that was opened.
    const Json state = round_trip(port, request_bytes("GET", "/api/app", {{"Host", own_host(port)}})).json();
    EXPECT_EQ(state["project"]["path"], root.string());
    EXPECT_TRUE(state["document"].is_null());
}

}  // namespace
}  // namespace zabrel::testing
