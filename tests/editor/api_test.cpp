// The editor's API over a real socket: a server on a free port with the editor's own routes,
// the fixture project, and requests as the editor page sends them (each naming its window's
// project and document).
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "editor/pages.hpp"
#include "editor/server.hpp"
#include "projects/slug.hpp"

namespace zabrel::testing {
namespace {

using namespace editor::test;

TEST_F(ApiTest, PageOperationsLeaveTheirVersionsBehind) {
    Reply saved = post("/api/page/save", {{"section", "start"},
                                          {"slug", "about"},
                                          {"meta", {{"title", "О продукте"}, {"summary", "Новое"}}},
                                          {"blocks", Json::array({{{"type", "paragraph"}, {"text", "Текст."}}})}});
    // The body is streamed so that a failure shows the server's own error message.
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["ok"], true);
    const Json page = get("/api/page", "section=start&slug=about").json();
    EXPECT_EQ(page["meta"], (Json{{"title", "О продукте"}, {"summary", "Новое"}}));
    EXPECT_EQ(page["blocks"], Json::array({{{"type", "paragraph"}, {"text", "Текст."}}}));

    ASSERT_EQ(post("/api/page/create", {{"section", "start"}, {"title", "Черновик"}, {"slug", "draft"}}).status, 200);
    // The list names the three pages of the section in their new order, the fresh draft first.
    ASSERT_EQ(post("/api/page/reorder", {{"section", "start"}, {"slugs", {"draft", "about", "intro"}}}).status, 200);
    // Only the section is new, so the page keeps its slug and moves from start to install.
    const Reply renamed = post("/api/page/rename", {{"section", "start"}, {"slug", "draft"}, {"newSection", "install"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["section"], "install");
    // No force is needed, unlike for a page that others link to, which the next test shows being
    // refused.
    ASSERT_EQ(post("/api/page/delete", {{"section", "install"}, {"slug", "draft"}}).status, 200);

    // A version for the save, one for the rename and one for the delete (the history follows the
    // page to its new place); none for creating or renumbering.
    const Json about = get("/api/history", "section=start&slug=about").json()["versions"];
    EXPECT_EQ(about.size(), 1u);
    // Nothing remains under the old address, because the rename took the history along.
    EXPECT_EQ(get("/api/history", "section=start&slug=draft").json()["versions"].size(), 0u);
    // One version from the rename and one from the delete; the history can still be read after the
    // page is gone.
    EXPECT_EQ(get("/api/history", "section=install&slug=draft").json()["versions"].size(), 2u);
    EXPECT_EQ(get("/api/history", "section=start&slug=intro").json()["versions"].size(), 0u);
    // A version is read by the name that the list gave, so the two answers have to agree on names.
    const Json version = get("/api/history/read", "section=start&slug=about&name=" + about[0]["name"].get<std::string>()).json();
    // A version keeps the text from before the change. It is compared with the untouched fixture,
    // since the page in the project already holds the new text.
    EXPECT_EQ(version["markdown"], read(editor_fixtures() / "project" / "documents" / "guide" / "content" / "start" / "about.md"));
}

TEST_F(ApiTest, RefusalsAndFailuresAnswerInTheirForms) {
    // Two pages link to this one and force is not sent, so the answer is 400 with the titles of
    // those pages.
    const Reply refused = post("/api/page/delete", {{"section", "install"}, {"slug", "setup"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(),
              (Json{{"error", "На страницу ссылаются: Обновление, О продукте. Уберите ссылки или подтвердите удаление."}}));
    // A field missing from the request counts as a failure and not a refusal: the answer is 500
    // and names the field. post() adds only the project and the document, so section stays absent.
    const Reply missing = post("/api/page/save", {{"slug", "about"}, {"blocks", Json::array()}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.json(), (Json{{"error", "MissingField: section"}}));
    // raw_get names no project and none has been opened on this server yet, hence the refusal.
    const Reply closed = raw_get("/api/tree");
    EXPECT_EQ(closed.status, 400);
    EXPECT_EQ(closed.json(), (Json{{"error", "Проект документации не открыт"}}));
    // This request names no project either, but the answer is 404 and not the refusal above.
    EXPECT_EQ(raw_get("/api/image/upload").status, 404);
}

TEST_F(ApiTest, CyrillicQueriesArriveDecoded) {
    // The query is sent in capitals and percent-encoded; it has to be decoded as UTF-8 before it
    // can match.
    const Reply found = get("/api/search", "q=" + encoded("ПРОКСИ"));
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.json()["results"][0]["slug"], "setup");
    // The error speaks of a name that is not allowed, not of a page that was not found: the
    // Cyrillic section is turned down for its form.
    EXPECT_EQ(get("/api/page", "section=" + encoded("старт") + "&slug=about").json(),
              (Json{{"error", "Недопустимое имя страницы или раздела"}}));
}

TEST_F(ApiTest, FilePathsNeverLeaveTheirFolders) {
    // Two links inside the image folder lead out of it, one to a file and one to the whole
    // project, so checking the text of a path is not enough to keep requests inside.
    fs::create_symlink(root / "zabrel.yaml", root / "source" / "img" / "leak.png");
    fs::create_symlink(root, root / "source" / "img" / "up");
    write(root / "dist" / "guide" / "index.html", "<html>guide</html>");
    // These two requests show that both folders are served; without them the 404s below could come
    // from a route that answers nothing.
    ASSERT_EQ(get("/img/shot.png").status, 200);
    ASSERT_EQ(get("/preview/guide/").status, 200);
    // The ways out tried here are plain dots, encoded dots and slashes, dots encoded twice (%25 is
    // the percent sign itself), an overlong UTF-8 form of the dot, backslashes, and the two links,
    // also behind a folder that does not exist. All three served roots take part: images, static
    // files and previews.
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
        // get() names the project, so a 404 here concerns the path; without an open project the
        // answer could be a 400 for that reason alone.
        EXPECT_EQ(get(target).status, 404);
    }
    // A NUL would cut the file name short where the system reads it: the frame refuses the target.
    EXPECT_EQ(get("/img/shot.png%00.txt").status, 400);
}

TEST_F(ApiTest, ImagesAreSentSoThatNoScriptOfTheirsRuns) {
    // The extension is in capitals, and the type must still come out as SVG.
    const Reply svg = get("/img/LOGO.SVG");
    ASSERT_EQ(svg.status, 200);
    EXPECT_EQ(svg.header("content-type"), "image/svg+xml");
    EXPECT_EQ(svg.header("x-content-type-options"), "nosniff");
    // An SVG opened by itself is a document that may carry scripts. The sandbox without
    // allow-scripts stops them, while inline styles stay allowed because drawings use them.
    EXPECT_EQ(svg.header("content-security-policy"), "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    EXPECT_EQ(svg.header("cache-control"), "public, max-age=300");
    write(root / "dist" / "guide" / "index.html", "<html>guide</html>");
    // A built page needs its scripts, so they are allowed; without allow-same-origin they run in
    // an opaque origin and do not count as the editor's own.
    EXPECT_EQ(get("/preview/guide").header("content-security-policy"), "sandbox allow-scripts");
}

// Only the editor itself may frame its pages, and they run only its own scripts.
TEST_F(ApiTest, TheEditorsPagesKeepOutOfForeignFrames) {
    // raw_get names no project: these pages have to open before any project does.
    for (const char* target : {"/", "/static/editor.html"}) {
        SCOPED_TRACE(target);
        const Reply page = raw_get(target);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.header("x-frame-options"), "SAMEORIGIN");
        const std::string policy = page.header("content-security-policy");
        // Both the older header and the policy are checked, and they must agree: the editor's own
        // origin may frame the page, others may not.
        EXPECT_NE(policy.find("frame-ancestors 'self'"), std::string::npos) << policy;
        // The semicolon belongs to the check. It shows that 'self' is the whole list of script
        // sources, with nothing added after it.
        EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    }
}

// Two windows on one page: the second save over the first window's edit is refused in a form
// the page can tell, and the answers carry the digests the windows go on from.
TEST_F(ApiTest, TwoWindowsOnOnePageNeverOverwriteEachOther) {
    const Json loaded = get("/api/page", "section=start&slug=about").json();
    const std::string digest = loaded["digest"];
    // The digest is taken over the whole file as stored, front matter included, so a change to the
    // title counts as well as one to the text.
    EXPECT_EQ(digest, editor::pages::digest(read(page("start", "about"))));
    // The digest says which state of the page the edit started from.
    const Json save = {{"section", "start"},
                       {"slug", "about"},
                       {"meta", loaded["meta"]},
                       {"blocks", Json::array({{{"type", "paragraph"}, {"text", "Из первого окна."}}})},
                       {"digest", digest},
                       {"autosave", true},
                       {"window", "one"}};
    const Reply first = post("/api/page/save", save);
    ASSERT_EQ(first.status, 200) << first.body;
    // The answer carries the digest of the file just written; the window sends it with its next
    // save and need not load the page again.
    EXPECT_EQ(first.json()["digest"], editor::pages::digest(read(page("start", "about"))));
    // The copy keeps the digest from before the first save, which no longer matches the file. That
    // is the position of a window that loaded the page earlier.
    Json second = save;
    second["blocks"][0]["text"] = "Из второго окна.";
    second["window"] = "two";
    const Reply refused = post("/api/page/save", second);
    EXPECT_EQ(refused.status, 400);
    // The message is for people, and "reason" is what the page's code can test without comparing a
    // sentence.
    EXPECT_EQ(refused.json(), (Json{{"error", "Страницу изменили в другом окне. Обновите её, чтобы не потерять чужую правку"},
                                    {"reason", "changed"}}));
    // A refusal must leave the file alone, so the first window's text is still there.
    EXPECT_NE(read(page("start", "about")).find("Из первого окна."), std::string::npos);
}

TEST_F(ApiTest, ADeletedPageIsListedInTheTrashAndComesBack) {
    // Kept from before the delete, to compare with the page once it is restored.
    const std::string text = read(page("start", "intro"));
    // force confirms the delete even where other pages link to this one.
    ASSERT_EQ(post("/api/page/delete", {{"section", "start"}, {"slug", "intro"}, {"force", true}}).status, 200);
    const Json trash = get("/api/trash").json();
    ASSERT_EQ(trash["pages"].size(), 1u);
    EXPECT_EQ(trash["pages"][0]["title"], "Введение");
    EXPECT_EQ(trash["pages"][0]["sectionTitle"], "Начало работы");
    const Reply restored = post("/api/trash/restore", {{"section", "start"}, {"slug", "intro"}});
    ASSERT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(restored.json()["slug"], "intro");
    // The file comes back exactly as it was, not written anew from its parts.
    EXPECT_EQ(read(page("start", "intro")), text);
    EXPECT_EQ(get("/api/trash").json(), (Json{{"pages", Json::array()}}));
    const Reply taken = post("/api/trash/restore", {{"section", "start"}, {"slug", "intro"}});
    // The trash is already empty, yet the answer is about the address being taken.
    EXPECT_EQ(taken.json(), (Json{{"error", "Страница с таким адресом уже есть"}}));
}

TEST_F(ApiTest, AnchorsOfEveryPageAsTheSiteGivesThem) {
    // Written straight to disk, past the API, so the answer has to come from the file as it is
    // now.
    write(page("start", "intro"), "---\ntitle: Введение\n---\n\n## Первый шаг\n\nТекст.\n\n### Детали `кода`\n");
    const Json anchors = get("/api/anchors").json()["pages"];
    ASSERT_TRUE(anchors.contains("start/intro")) << anchors.dump();
    EXPECT_EQ(anchors["start/intro"]["title"], "Введение");
    // The level is the number of # signs, and the backticks are gone from both the text and the
    // id.
    EXPECT_EQ(anchors["start/intro"]["anchors"],
              (Json::array({{{"id", slug::anchor("Первый шаг")}, {"text", "Первый шаг"}, {"level", 2}},
                            {{"id", slug::anchor("Детали кода")}, {"text", "Детали кода"}, {"level", 3}}})));
    EXPECT_TRUE(anchors.contains("install/setup"));
    // Pages without new headings are listed too: these are the four pages of the guide, the number
    // that the test of parallel windows also expects.
    EXPECT_EQ(anchors.size(), 4u);
    // Unique per page as the built page makes them, headings inside callouts too; the answer
    // follows an edit at once.
    write(page("start", "intro"), "---\ntitle: Введение\n---\n\n## Пример\n\n::: note\n## Пример\n:::\n\n## Пример\n");
    const std::string id = slug::anchor("Пример");
    std::vector<std::string> ids;
    // Kept in a variable because the loop below walks a part of it; a temporary here could be
    // destroyed before the first step.
    const Json again = get("/api/anchors").json();
    for (const auto& anchor : again["pages"]["start/intro"]["anchors"]) ids.push_back(anchor["id"]);
    // The heading inside the note is counted in its place, so it takes "-2" and the last one "-3".
    EXPECT_EQ(ids, (std::vector<std::string>{id, id + "-2", id + "-3"}));
}

// A FIFO where a page should be once froze the editor for good: the read blocked while holding
// the workspace lock, and from then on nothing answered.
TEST_F(ApiTest, APageThatIsAFifoFreezesNothing) {
    // Opening a FIFO to read waits until someone opens it to write, and nobody does here.
    ASSERT_EQ(::mkfifo(page("start", "pipe").c_str(), 0644), 0);
    // A folder under a page's name is the second thing that exists but cannot be read as a page.
    fs::create_directories(page("start", "folder"));
    for (const char* slug : {"pipe", "folder"}) {
        SCOPED_TRACE(slug);
        const Reply read_page = get("/api/page", std::string("section=start&slug=") + slug);
        EXPECT_EQ(read_page.json(), (Json{{"error", "Страница не найдена"}}));
        // Saving is tried as well as reading, and it must not write into the FIFO or the folder.
        const Reply saved = post("/api/page/save", {{"section", "start"}, {"slug", slug}, {"markdown", "---\n---\n"}});
        EXPECT_EQ(saved.json(), (Json{{"error", "Страница не найдена"}}));
    }
    // These requests would hang if one of those above still held the lock.
    EXPECT_EQ(get("/api/tree").status, 200);
    EXPECT_EQ(raw_get("/").status, 200);
}

TEST_F(ApiTest, TwoWindowsWithDifferentProjectsInParallel) {
    files::copy_tree(root, temp / "second");
    // The path is compared as text with the one the server reports, so links in the temporary
    // folder's path are resolved first.
    const fs::path second = fs::canonical(temp / "second");
    // The extra page makes admin two pages long in this copy, a count that the window below
    // checks.
    write(second / "documents" / "admin" / "content" / "basics" / "extra.md", "---\ntitle: Только во втором\n---\n");
    // The first window opens its project; it stays open after the request.
    ASSERT_EQ(post("/api/project/open", {{"path", root.string()}, {"_project", ""}, {"_document", ""}}).status, 200);

    // Plays one window and returns false at the first answer that belongs to another project or
    // document. With 15 rounds of two requests in three windows, up to 90 requests overlap.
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
    // Two windows open a document called guide in different projects. Both have four pages, so
    // only the project's path tells a mix-up.
    auto first = std::async(std::launch::async, window, root, "guide", 4);
    auto other = std::async(std::launch::async, window, second, "admin", 2);
    auto third = std::async(std::launch::async, window, second, "guide", 4);
    // get() waits for its window, so all three are done before the next request looks at what is
    // still open.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(third.get());
    // A request that names no project sees the one that was opened.
    const Json state = round_trip(port, request_bytes("GET", "/api/app", {{"Host", own_host(port)}})).json();
    EXPECT_EQ(state["project"]["path"], root.string());
    // Opening a project chooses no document, and the windows that named theirs have not left one
    // behind.
    EXPECT_TRUE(state["document"].is_null());
}

}  // namespace
}  // namespace zabrel::testing
