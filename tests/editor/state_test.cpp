// The application state, listings and the operations above pages, on the fixture project and
// the fixture engine folder.
#include "editor/state.hpp"

#include <gtest/gtest.h>

#include "editor/documents.hpp"
#include "editor/media.hpp"
#include "editor/server.hpp"
#include "editor_fixture.hpp"

namespace zabrel::testing {
namespace {

using namespace editor;

// Compares the JSON that the editor's state, listing and action functions return with literal
// values, for a fixture project at root inside a temporary folder. A test that needs a project
// calls open() or project_open() first, since image_listing and document_open refuse to work
// without one. Refused calls run inside refusal, whose result is compared with the message meant
// for the user. The helper keys lists an object's member names in their stored order, so a
// comparison with it pins the order of the fields as well as their presence.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// The publish settings app_state reports while no project is open. The object is compared whole,
// so a setting added, dropped or renamed in the state has to be changed here too.
const Json DEFAULT_PUBLISH = {{"target", "none"},       {"folder", ""},   {"git", false},
                              {"remote", "origin"},     {"branch", "gh-pages"}, {"keepSources", false},
                              {"sourceBranch", "main"}, {"author", ""},   {"commitPrefix", "docs:"}};

// With nothing open, project and document are still present, as null, and the key list checks that
// they are not left out.
TEST_F(EditorTest, AppStateWithNothingOpen) {
    const Json state = app_state();
    EXPECT_EQ(keys(state), (std::vector<std::string>{"app", "version", "desktop", "project", "document", "covers", "recent",
                                                     "projectsHome", "settings", "rollback", "updateNote", "support",
                                                     "themes", "publish"}));
    EXPECT_EQ(state["app"], "Zabrel");
    EXPECT_EQ(state["version"], engine::version());
    EXPECT_EQ(state["desktop"], false);
    EXPECT_TRUE(state["project"].is_null());
    EXPECT_TRUE(state["document"].is_null());
    EXPECT_EQ(state["covers"], (Json{{"document", "/static/cover-document.png"}}));  // no project cover in the fixture
    EXPECT_EQ(state["recent"], Json::array());
    // The default folder for projects is derived from a home folder inside temp, so the result
    // does not depend on the account that runs the tests.
    EXPECT_EQ(state["projectsHome"], (temp / "home" / "Documents" / "Zabrel").string());
    EXPECT_EQ(state["settings"], workspace::app_settings());
    EXPECT_EQ(state["rollback"], (Json{{"from", ""}, {"at", ""}, {"can", false}, {"shown", false}}));
    EXPECT_EQ(state["updateNote"], "");
    EXPECT_EQ(state["support"], "support@zabrel.example");
    EXPECT_EQ(state["publish"], DEFAULT_PUBLISH);
}

// The state lists both documents of the project under project, while document describes just the
// one named in open(), here admin.
TEST_F(EditorTest, AppStateOfTheWindowsProjectAndDocument) {
    open("admin");
    const Json state = app_state();
    const Json& project = state["project"];
    EXPECT_EQ(keys(project), (std::vector<std::string>{"path", "name", "title", "theme", "accent", "logo", "documents", "publishedAt"}));
    EXPECT_EQ(project["path"], root.string());
    EXPECT_EQ(project["name"], "project");
    EXPECT_EQ(project["title"], "Тестовый продукт");
    EXPECT_EQ(project["accent"], "#1a2b3c");
    EXPECT_EQ(project["logo"], "");
    EXPECT_EQ(project["publishedAt"], 0);
    // An ASSERT, because the next line takes a reference to element 0 and must not run on an empty
    // list. Guide comes before admin, so the list is not sorted by id.
    ASSERT_EQ(project["documents"].size(), 2u);
    const Json& guide = project["documents"][0];
    EXPECT_EQ(keys(guide), (std::vector<std::string>{"id", "title", "version", "cover", "homeTitle", "homeLead", "pages",
                                                     "unpublished", "published", "changed"}));
    EXPECT_EQ(guide["id"], "guide");
    EXPECT_EQ(guide["version"], "2.0");
    // Never published: every page counts as changed.
    EXPECT_EQ(guide["unpublished"], true);
    EXPECT_EQ(guide["published"], false);
    EXPECT_EQ(guide["changed"], 4);
    EXPECT_EQ(state["document"]["id"], "admin");
    // Admin has a single page and was never published either, so its count is 1 where guide has 4.
    EXPECT_EQ(state["document"]["changed"], 1);
}

// An empty folder under documents is listed as a third document, but it has nothing to publish and
// so must not be reported as waiting for it.
TEST_F(EditorTest, ADocumentThatIsNotReadyIsNotUnpublished) {
    fs::create_directories(root / "documents" / "draft");
    open();
    // Kept as a value, so that the loop does not depend on how long the object returned by
    // app_state lives.
    const Json documents = app_state()["project"]["documents"];
    ASSERT_EQ(documents.size(), 3u);
    for (const auto& document : documents) {
        SCOPED_TRACE(document["id"].get<std::string>());
        // Both sides are conditions: draft must give unpublished false and changed 0, while guide
        // and admin must give true and a count other than 0.
        EXPECT_EQ(document["unpublished"], document["id"] != "draft");
        EXPECT_EQ(document["changed"] == 0, document["id"] == "draft");
    }
}

// The desktop flag needs two things at once, a folder picker that is set and an answer given as
// the window. The test takes away first one and then the other, and each time the flag must fall
// to false.
TEST_F(EditorTest, DesktopIsWhereTheFolderDialogIs) {
    // Only the presence of a picker matters to these checks; the empty path it returns is not
    // looked at.
    set_folder_picker([](const std::string&) { return std::string(); });
    editor::testing::answer_as_window(true);
    EXPECT_EQ(app_state()["desktop"], true);
    // A browser tab on the same editor has no dialog to open.
    editor::testing::answer_as_window(false);
    EXPECT_EQ(app_state()["desktop"], false);
    editor::testing::answer_as_window(true);
    set_folder_picker(nullptr);
    EXPECT_EQ(app_state()["desktop"], false);
    // Switches the window answer off again, as the picker was cleared above, so the test ends with
    // neither condition set.
    editor::testing::answer_as_window(false);
}

TEST_F(EditorTest, ThemeCardsOfTheChoosableThemes) {
    EXPECT_EQ(available_themes(), (std::vector<std::string>{"broken", "default"}));
    // The card of broken shows the fallbacks: the id serves as the title, and the note and swatch
    // are empty. Such a theme is still offered.
    EXPECT_EQ(theme_cards(), (Json::array({{{"id", "broken"}, {"title", "broken"}, {"note", ""}, {"swatch", Json::array()}},
                                           {{"id", "default"}, {"title", "Обычная"}, {"note", "Светлая тема"},
                                            {"swatch", {"#ffffff", "#1a2b3c"}}}})));
    // The engine folder now points to a path this test does not create; the theme list must come
    // back empty instead of throwing.
    engine::testing::set_dir(temp / "no-engine");
    EXPECT_TRUE(available_themes().empty());
}

TEST_F(EditorTest, StatusAndSuggestion) {
    // Before a build has run, ok is already true and at is 0, so an idle editor does not look like
    // one whose build failed.
    EXPECT_EQ(status(), (Json{{"build", {{"at", 0}, {"ok", true}, {"running", false}}}, {"dist", false}}));
    open();
    EXPECT_EQ(status()["dist"], false);
    // An empty folder is enough: dist reports that the folder exists, not that a build has filled
    // it.
    fs::create_directories(root / "dist");
    EXPECT_EQ(status()["dist"], true);
    const fs::path home = temp / "home" / "Documents" / "Zabrel";
    // A blank title suggests the projects folder itself. Otherwise the title is trimmed,
    // transliterated, put in lower case and joined with hyphens, so " Мой продукт " ends in
    // moy-produkt.
    EXPECT_EQ(suggest("   "), (Json{{"path", home.string()}}));
    EXPECT_EQ(suggest(" Мой продукт "), (Json{{"path", (home / "moy-produkt").string()}}));
}

TEST_F(EditorTest, ImageListingCountsUsesAcrossDocuments) {
    open();
    // The link has a picture's extension but leads to the settings file above img, so a check of
    // the extension alone would let it in.
    fs::create_symlink(root / "zabrel.yaml", root / "source" / "img" / "leak.png");
    const Json images = image_listing()["images"];
    ASSERT_EQ(images.size(), 3u);  // readme.txt is no image, leak.png leads out of the folder
    // The upper-case extension is recognised, and the upper-case name sorts before the lower-case
    // ones. An image with no uses is listed with used 0.
    EXPECT_EQ(images[0], (Json{{"name", "LOGO.SVG"}, {"width", 10}, {"height", 20}, {"used", 0},
                               {"bytes", fs::file_size(root / "source" / "img" / "LOGO.SVG")}, {"vector", true}}));
    EXPECT_EQ(images[1]["name"], "broken.webp");
    // An image whose dimensions cannot be had stays in the listing as 0 by 0 and does not make the
    // whole listing fail.
    EXPECT_EQ(images[1]["width"], 0);
    EXPECT_EQ(images[1]["height"], 0);
    EXPECT_EQ(images[2], (Json{{"name", "shot.png"}, {"width", 3}, {"height", 2}, {"used", 3},
                               {"bytes", fs::file_size(root / "source" / "img" / "shot.png")}, {"vector", false}}));
    // The usage map holds only images that are used, so LOGO.SVG, with 0 in the listing, has no
    // entry here.
    EXPECT_EQ(editor::media::image_usage(), (Json{{"shot.png", 3}}));
}

TEST_F(EditorTest, ImageListingNeedsAProjectAndItsFolder) {
    EXPECT_EQ(refusal([] { image_listing(); }), "Проект документации не открыт");
    open();
    // A project without its image folder is an error of its own, not an empty list.
    fs::remove_all(root / "source" / "img");
    EXPECT_THROW(image_listing(), FileError);
}

TEST_F(EditorTest, IconListingMarksTheProjectsOwnIcons) {
    const Json engine_only = icon_listing();
    // Without a project there are no pages to count, so used is an empty object, while the
    // engine's icons are still listed.
    EXPECT_EQ(engine_only["used"], Json::object());
    for (const auto& group : engine_only["groups"])
        for (const auto& icon : group["icons"]) EXPECT_EQ(icon["own"], false) << icon["key"];
    write(root / "icons.json",
          R"({"version": 1, "icons": {"gear": {"title": "Своя", "group": "Свои", "body": "<rect width=\"2\"/>"}}})");
    open();
    const Json listing = icon_listing();
    EXPECT_EQ(listing["used"], (Json{{"start", 1}, {"book", 3}, {"gear", 1}}));
    // Without this flag the loop would also pass if gear were missing from every group.
    bool seen = false;
    for (const auto& group : listing["groups"]) {
        for (const auto& icon : group["icons"]) {
            EXPECT_EQ(keys(icon), (std::vector<std::string>{"key", "title", "own", "svg"}));
            if (icon["key"] != "gear") continue;
            seen = true;
            EXPECT_EQ(icon["own"], true);
            EXPECT_EQ(icon["svg"], "<rect width=\"2\"/>");
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(EditorTest, OpeningAProjectKeepsItOpenAndRemembersIt) {
    const Json answer = project_open({{"path", root.string()}});
    EXPECT_EQ(answer, (Json{{"ok", true}, {"title", "Тестовый продукт"}, {"path", root.string()}}));
    EXPECT_TRUE(fs::is_directory(root / ".zabrel-history"));
    ASSERT_TRUE(workspace::open_project_now());
    EXPECT_EQ(workspace::open_project_now()->root, root);
    EXPECT_EQ(workspace::app_config()["recent"], Json::array({root.string()}));
    // An existing folder that is no project is refused with a message, while a path that does not
    // exist throws NotFound.
    EXPECT_EQ(refusal([&] { project_open({{"path", (root / "documents").string()}}); }), "В этой папке нет проекта документации");
    EXPECT_THROW(project_open({{"path", (temp / "nowhere").string()}}), NotFound);
}

TEST_F(EditorTest, OpeningADocument) {
    // The missing project is reported before the id matters: guide does exist in the fixture.
    EXPECT_EQ(refusal([] { document_open({{"id", "guide"}}); }), "Проект документации не открыт");
    project_open({{"path", root.string()}});
    const Json answer = document_open({{"id", "admin"}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["document"]["id"], "admin");
    EXPECT_EQ(answer["document"]["pages"], 1);
    EXPECT_TRUE(fs::is_directory(root / ".zabrel-history" / "admin"));
    EXPECT_EQ(workspace::document().id, "admin");
    EXPECT_EQ(refusal([] { document_open({{"id", "nope"}}); }), "Документ не найден");
}

TEST_F(EditorTest, SavingApplicationSettings) {
    // An unsupported theme falls back to system, the valid font size is kept, and the two keys
    // that are no settings do not make the save fail.
    const Json answer = app_settings_save({{"editorTheme", "neon"}, {"editorFontSize", "large"}, {"unknown", 1}, {"_project", "x"}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["settings"]["editorTheme"], "system");
    EXPECT_EQ(answer["settings"]["editorFontSize"], "large");
    // Unlike the theme, a relative projects folder is not replaced by a default; the save is
    // refused.
    EXPECT_EQ(refusal([] { app_settings_save({{"projectsHome", "relative/folder"}}); }),
              "Укажите полный путь к папке, а не относительный");
}

TEST_F(EditorTest, TwoWindowsEachSeeTheirOwnProject) {
    files::copy_tree(root, temp / "second");
    // Made canonical so that it compares equal, as a string, with the path in the state even if
    // temp is reached through a link.
    const fs::path second = fs::canonical(temp / "second");
    {
        // A Scope sets the project and document for as long as it lives. The inner one hides the
        // outer, and its end must bring back both the path and the document id. The copied project
        // has the same contents, so the path is what tells the two apart.
        workspace::Scope first_window(root.string(), "guide");
        EXPECT_EQ(app_state()["project"]["path"], root.string());
        {
            workspace::Scope second_window(second.string(), "admin");
            EXPECT_EQ(app_state()["project"]["path"], second.string());
            EXPECT_EQ(app_state()["document"]["id"], "admin");
        }
        EXPECT_EQ(app_state()["project"]["path"], root.string());
        EXPECT_EQ(app_state()["document"]["id"], "guide");
    }
}

}  // namespace
}  // namespace zabrel::testing
