// The operations above pages over the real API: creating projects, creating, renaming and
// deleting documents, saving settings, adding and deleting icons, and the desktop's services, with
// every refusal as it is worded.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "base/files.hpp"
#include "editor/pages.hpp"
#include "editor/server.hpp"
#include "site/icons.hpp"

namespace zabrel::testing {
namespace {

// Sends requests to the editor's API and checks each one twice where it matters: by its answer,
// and by what it left behind on disk or in the program's state. Requests that must succeed go
// through `ok`, which hands back the answer's JSON, and refusals go through `refused`, which
// reduces the answer to one comparable text. `setting` then reads the project files, while `app`
// asks the running program. Steps inside a test build on the ones before them, so their order
// matters. The folder picker, the window mark and PATH belong to the whole process, and the tests
// that change them put them back.
class ProjectOpsTest : public ApiTest {
protected:
    // The error of a refused request, or "accepted".
    std::string refused(const std::string& path, const Json& body, const fs::path& project = {},
                        const std::string& document = "guide") {
        // An empty `document` stands for a window with no document open; the default is "guide".
        const Reply reply = post(path, body, project, document);
        if (reply.status == 200) return "accepted";
        // The check is non-fatal, so a wrong status is reported with the body and the caller still
        // gets a text to compare. An answer without an "error" field gives "", which matches
        // neither a message nor "accepted".
        EXPECT_EQ(reply.status, 400) << reply.body;
        return reply.json().value("error", "");
    }
    Json ok(const std::string& path, const Json& body, const fs::path& project = {}, const std::string& document = "guide") {
        const Reply reply = post(path, body, project, document);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        // A failed request yields an empty object, so the body of an error is never taken for a
        // result.
        return reply.status == 200 ? reply.json() : Json::object();
    }
    // /api/app of a window that names nothing: what the program has open.
    Json app() { return json_of(raw_get("/api/app")); }
    static Json json_of(const Reply& reply) { return reply.json(); }
    // Loads the project anew on each call, so the value is the one written to disk and not one
    // remembered by the server.
    std::string setting(const std::string& key) { return project::Project::load(root).setting(key); }
};

TEST_F(ProjectOpsTest, CreatingAProjectOpensItAndRemembersIt) {
    const fs::path home = temp / "home";
    EXPECT_EQ(refused("/api/project/create", {{"product", "  "}}), "Не указано название продукта");
    EXPECT_EQ(refused("/api/project/create", {{"product", "Касса"}, {"path", "docs/kassa"}}),
              "Укажите полный путь к папке, а не относительный");
    // The refusal has to come before any folder is made, or the relative path would leave a
    // project under the directory the tests run in.
    EXPECT_FALSE(fs::exists(fs::current_path() / "docs" / "kassa"));
    EXPECT_EQ(refused("/api/project/create", {{"product", "Касса"}, {"path", root.string()}}),
              "В этой папке уже есть проект документации");
    EXPECT_EQ(refused("/api/project/create", {{"product", "Касса"}, {"path", (temp / "blank").string()}, {"document", "   "}}),
              "Не указано название документа");

    // An empty path selects a default folder named after the product. The title is trimmed and
    // then transliterated: " Касса " gives the title "Касса" and the folder "kassa". The document
    // field is left out here and gets a default title, whereas the blank one above was refused.
    const Json made = ok("/api/project/create", {{"product", " Касса "}, {"path", ""}, {"_project", ""}, {"_document", ""}});
    const fs::path folder = home / "Documents" / "Zabrel" / "kassa";
    EXPECT_EQ(made, (Json{{"ok", true}, {"path", folder.string()}, {"title", "Касса"}}));
    const auto project = project::Project::load(folder);
    EXPECT_EQ(project.theme(), "default");
    ASSERT_EQ(project.documents().size(), 1u);
    EXPECT_EQ(project.documents()[0].title(), "Руководство пользователя");
    EXPECT_TRUE(fs::is_directory(folder / ".zabrel-history"));
    const Json state = app();
    EXPECT_EQ(state["project"]["path"], folder.string());  // open after the request
    EXPECT_EQ(state["document"], nullptr);
    EXPECT_EQ(state["recent"][0]["path"], folder.string());

    // A leading "~" becomes the home folder, and the rest of a path given by the user is kept as
    // typed: "склад" is not transliterated, unlike the name derived from a product.
    const Json tilde = ok("/api/project/create", {{"product", "Склад"}, {"path", "~/склад"}, {"theme", "broken"},
                                                  {"document", "Памятка"}});
    EXPECT_EQ(tilde["path"], (home / "склад").string());
    EXPECT_EQ(project::Project::load(home / "склад").theme(), "broken");  // not checked here
}

TEST_F(ProjectOpsTest, DocumentsAreCreatedAndRenamedWithTheirMessages) {
    EXPECT_EQ(refused("/api/document/create", {{"title", " "}}), "Не указано название документа");
    // The folder decides: a title that transliterates to an existing one is taken.
    EXPECT_EQ(refused("/api/document/create", {{"title", " Guide "}, {"_document", ""}}),
              "Документ «Guide» в этом проекте уже есть");
    // The id is derived from the trimmed title, "Справочник API" becoming "spravochnik-api", and
    // the new document starts with one page.
    const Json made = ok("/api/document/create", {{"title", "  Справочник API "}});
    EXPECT_EQ(made["document"]["id"], "spravochnik-api");
    EXPECT_EQ(made["document"]["title"], "Справочник API");
    EXPECT_EQ(made["document"]["pages"], 1);
    EXPECT_EQ(project::Project::load(root).document("spravochnik-api")->order(), 30);
    EXPECT_EQ(app()["document"], nullptr);  // not opened

    EXPECT_EQ(refused("/api/document/rename", {{"id", "nope"}, {"title", "Х"}}), "Документ не найден");
    EXPECT_EQ(refused("/api/document/rename", {{"id", "admin"}, {"title", "  "}}), "Не указано название документа");
    // Renaming changes the title alone. The id and the folder stay "admin", so paths built from
    // them remain valid.
    const Json renamed = ok("/api/document/rename", {{"id", "admin"}, {"title", " Для администраторов "}});
    EXPECT_EQ(renamed["document"]["id"], "admin");
    EXPECT_EQ(renamed["document"]["title"], "Для администраторов");
    EXPECT_EQ(project::Project::load(root).document("admin")->title(), "Для администраторов");
    EXPECT_TRUE(fs::is_directory(root / "documents" / "admin"));
}

TEST_F(ProjectOpsTest, ADeletedDocumentLiesInTheTrashWithItsHistory) {
    // The clock is held still, so the name of the trash entry can be predicted and both deletions
    // below fall in the same second.
    editor::pages::testing::set_clock(1718000000);
    // Formatted by the editor's own function, which keeps the expected name independent of the
    // machine's time zone.
    const std::string stamp = editor::pages::local_time("%Y-%m-%d_%H-%M-%S");
    write(root / ".zabrel-history" / "guide" / "start" / "about" / "2024-01-01_10-00-00.md", "old");
    // A built site is planted beside the history because the two meet different ends: the history
    // moves into the trash entry, and the built pages must be gone from dist.
    write(root / "dist" / "guide" / "index.html", "site");
    EXPECT_EQ(refused("/api/document/delete", {{"id", "nope"}}), "Документ не найден");
    EXPECT_EQ(refused("/api/document/delete", {{"id", "guide"}}), "В документе 4 страниц. Подтвердите удаление.");
    EXPECT_EQ(refused("/api/document/delete", {{"id", "guide"}, {"force", "true"}}),  // only the value true confirms
              "В документе 4 страниц. Подтвердите удаление.");

    // The boolean true confirms the deletion that was refused above, where the answer gave the
    // number of pages at stake.
    const Json deleted = ok("/api/document/delete", {{"id", "guide"}, {"force", true}});
    const fs::path entry = root / ".zabrel-trash" / ("guide-" + stamp);
    EXPECT_EQ(deleted, (Json{{"ok", true}, {"trash", entry.string()}}));
    EXPECT_EQ(read(entry / "content" / "start" / "about.md").substr(0, 3), "---");
    // Inside the entry the history loses its "guide" level: guide/start/about becomes start/about
    // under the entry's own history folder.
    EXPECT_EQ(read(entry / ".zabrel-history" / "start" / "about" / "2024-01-01_10-00-00.md"), "old");
    EXPECT_FALSE(fs::exists(root / "documents" / "guide"));
    EXPECT_FALSE(fs::exists(root / ".zabrel-history" / "guide"));
    EXPECT_FALSE(fs::exists(root / "dist" / "guide"));
    // The window had it open: nothing is open afterwards.
    EXPECT_EQ(app()["document"], nullptr);

    // Made again and deleted within the same second: the second entry gets a number.
    ok("/api/document/create", {{"title", "Руководство"}, {"_document", ""}});
    // Fatal on purpose: the rename on the next line throws if the folder is not there.
    ASSERT_TRUE(fs::exists(root / "documents" / "rukovodstvo"));
    // The title gives the folder "rukovodstvo", so it is renamed by hand to "guide". Only with the
    // same id and the same second does the new trash name collide with the first one.
    fs::rename(root / "documents" / "rukovodstvo", root / "documents" / "guide");
    const Json again = ok("/api/document/delete", {{"id", "guide"}, {"force", true}, {"_document", ""}});
    EXPECT_EQ(again["trash"], (root / ".zabrel-trash" / ("guide-" + stamp + "-2")).string());
    // Had the second deletion reused the first folder, this page of the original document would
    // have been lost or mixed with the new one.
    EXPECT_TRUE(fs::exists(entry / "content" / "start" / "intro.md"));  // the first entry untouched

    // A document without pages needs no confirmation.
    fs::remove(root / "documents" / "admin" / "content" / "basics" / "users.md");
    EXPECT_EQ(refused("/api/document/delete", {{"id", "admin"}, {"_document", ""}}), "accepted");
}

TEST_F(ProjectOpsTest, SettingsAreCheckedInOrder) {
    struct Case {
        std::string accent;
        std::string stored;  // or the refusal
    };
    // A missing "#" is added and outer spaces are trimmed, but a three-digit colour is stored as
    // given, not expanded. Four digits and colour names are refused, and an empty value is
    // accepted and stored as empty.
    const std::vector<Case> cases = {
        {"1A2B3C", "#1A2B3C"}, {"#abc", "#abc"}, {" #a1b2c3 ", "#a1b2c3"},
        {"#abcd", "Цвет указывается в виде #1a2b3c"}, {"red", "Цвет указывается в виде #1a2b3c"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accent);
        const std::string answer = refused("/api/settings/save", {{"accent", c.accent}});
        // One field holds either outcome. The first word of the message tells them apart, since a
        // stored colour begins with "#" or is empty.
        if (c.stored.starts_with("Цвет")) {
            EXPECT_EQ(answer, c.stored);
        } else {
            EXPECT_EQ(answer, "accepted");
            EXPECT_EQ(setting("accent"), c.stored);
        }
    }
    EXPECT_EQ(refused("/api/settings/save", {{"theme", "nope"}}), "Такой темы нет");
    EXPECT_EQ(refused("/api/settings/save", {{"theme", "parts"}}), "Такой темы нет");  // no page.html, no theme.json
    // A refused theme leaves the stored one as it was.
    EXPECT_EQ(setting("theme"), "default");

    // A stored theme that the engine no longer has holds every save back until a real one is sent.
    write(root / "zabrel.yaml", read(root / "zabrel.yaml").replace(read(root / "zabrel.yaml").find("theme: default"), 14, "theme: gone"));
    EXPECT_EQ(refused("/api/settings/save", {{"title", "Новое имя"}}), "Такой темы нет");
    EXPECT_EQ(refused("/api/settings/save", {{"title", "Новое имя"}, {"theme", "broken"}}), "accepted");
    // The request calls the field "title", but the project file keeps it under the key "project".
    EXPECT_EQ(setting("project"), "Новое имя");

    // The project's fields are saved before the document's title is refused.
    EXPECT_EQ(refused("/api/settings/save", {{"logo", "logo.svg"}, {"documentTitle", ""}}), "Не указано название документа");
    EXPECT_EQ(setting("logo"), "logo.svg");
    // The version is sent as the number 3.1 and comes back as the text "3.1"; the title loses its
    // outer spaces.
    const Json saved = ok("/api/settings/save", {{"documentTitle", " Руководство 2 "}, {"documentVersion", 3.1},
                                                 {"homeTitle", "Добро пожаловать"}, {"homeLead", "Всё о продукте"},
                                                 {"cover", "img/0123456789.webp"}});
    EXPECT_EQ(saved, (Json{{"ok", true}}));
    // The answer to a save carries nothing but "ok", so the result is checked on a freshly loaded
    // project.
    const auto guide = project::Project::load(root).document("guide");
    EXPECT_EQ(guide->describe(), (Json{{"id", "guide"}, {"title", "Руководство 2"}, {"version", "3.1"},
                                       {"cover", "img/0123456789.webp"}, {"homeTitle", "Добро пожаловать"},
                                       {"homeLead", "Всё о продукте"}, {"pages", 4}}));
    // With no document open, document fields are ignored.
    EXPECT_EQ(refused("/api/settings/save", {{"documentTitle", ""}}, {}, ""), "accepted");

    // The publish settings go through their own save, and the editor sees the new look at once.
    ok("/api/settings/save", {{"theme", "default"}, {"accent", "123456"}, {"publish", {{"target", "folder"}, {"folder", "/srv/docs"}}}});
    // Laid over the defaults, with `git` following the target.
    EXPECT_EQ(json::read_file(root / "zabrel-publish.json"),
              (Json{{"target", "folder"}, {"folder", "/srv/docs"}, {"git", false}, {"remote", "origin"}, {"branch", "gh-pages"},
                    {"keepSources", false}, {"sourceBranch", "main"}, {"author", ""}, {"commitPrefix", "docs:"}}));
    const Json state = json_of(get("/api/app"));
    EXPECT_EQ(state["publish"]["target"], "folder");
    EXPECT_EQ(state["project"]["theme"], "default");
    EXPECT_EQ(state["project"]["accent"], "#123456");
    EXPECT_EQ(state["project"]["title"], "Новое имя");

    // Also while the project stays open in the program (opened, not loaded per request).
    ok("/api/project/open", {{"path", root.string()}});
    ok("/api/settings/save", {{"accent", "#654321"}, {"theme", "broken"}});
    // A project held open has to show the new values as well; writing them to disk alone would
    // leave the program answering with the old look.
    EXPECT_EQ(app()["project"]["accent"], "#654321");
    EXPECT_EQ(app()["project"]["theme"], "broken");
}

TEST_F(ProjectOpsTest, IconsAreAddedAndDeletedWithTheirMessages) {
    // The key is trimmed and lower-cased, "  Mail " becoming "mail", while the title is only
    // trimmed. With no group in the request the icon lands in "Свои".
    const Json added = ok("/api/icons/add", {{"svg", "<path d=\"M1 1h4\"/>"}, {"key", "  Mail "}, {"title", " Почта "}});
    EXPECT_EQ(added["icon"], (Json{{"title", "Почта"}, {"group", "Свои"}, {"body", "<path d=\"M1 1h4\"/>"}}));
    EXPECT_EQ(site::icons::read_library(root / "icons.json").contains("mail"), true);
    // A whole SVG file is reduced to its drawing: the outer element and its title are dropped, and
    // the fixed fill "#333" becomes currentColor, so the icon takes the colour of the text around
    // it. Without a title in the request, the key serves as one.
    const Json whole = ok("/api/icons/add", {{"svg", R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Т</title><path fill="#333" d="M0 0"/></svg>)~"},
                                             {"key", "flag"}});
    EXPECT_EQ(whole["icon"]["body"], R"~(<path fill="currentColor" d="M0 0"/>)~");
    EXPECT_EQ(whole["icon"]["title"], "flag");
    struct Case {
        std::string svg, key, error;
    };
    // The keys fail on a leading hyphen and on an underscore. The onclick case puts a slash where
    // a space would normally separate the attribute, so a check that looks only for spaces before
    // attribute names would miss it.
    const std::vector<Case> cases = {
        {"<path/>", "-a", "Ключ значка: латиница, цифры и дефис, до 39 символов"},
        {"<path/>", "ico_1", "Ключ значка: латиница, цифры и дефис, до 39 символов"},
        {"", "x", "Пустой значок"},
        {"<path/onclick=\"alert(1)\"/>", "x", "В значке есть запрещённые атрибуты: скрипты, id, class или style"},
        {"<text>a</text>", "x", "Тег <text> в значке не разрешён"},
        {"<svg><script>alert(1)</script><path/></svg>", "x", "accepted"},  // the script goes with the wrapper's extras
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svg + " / " + c.key);
        EXPECT_EQ(refused("/api/icons/add", {{"svg", c.svg}, {"key", c.key}}), c.error);
    }
    const Json listing = json_of(get("/api/icons"));
    bool own = false;
    for (const auto& group : listing["groups"])
        for (const auto& icon : group["icons"]) own = own || (icon["key"] == "mail" && icon["own"] == true);
    // The listing has to mark the added icon as the project's own; finding its key alone is not
    // enough.
    EXPECT_TRUE(own);

    // "gear" is used by a section of the other document; engine icons are not the project's.
    ok("/api/icons/add", {{"svg", "<circle r=\"3\"/>"}, {"key", "gear"}});
    // The icon was added a line earlier and is the project's own, yet use by a section still
    // blocks its deletion. The guide is the open document here, so sections of other documents
    // have to be looked at too.
    EXPECT_EQ(refused("/api/icons/delete", {{"key", "gear"}}), "Значок используется разделами, сначала смените его там");
    EXPECT_EQ(refused("/api/icons/delete", {{"key", "start"}}), "Значок используется разделами, сначала смените его там");
    EXPECT_EQ(refused("/api/icons/delete", {{"key", "nope"}}), "Такого значка нет среди добавленных вами");
    EXPECT_EQ(refused("/api/icons/delete", {{"key", "mail"}}), "accepted");
    // The second attempt shows that the first one really removed the icon, and that a repeated
    // deletion is refused rather than passed over.
    EXPECT_EQ(refused("/api/icons/delete", {{"key", "mail"}}), "Такого значка нет среди добавленных вами");
}

TEST_F(ProjectOpsTest, TheFolderDialogIsTheWindowsOnly) {
    EXPECT_EQ(refused("/api/dialog/folder", {{"start", "/tmp"}}), "Системный выбор папки есть только в окне программы");
    std::string asked;
    editor::set_folder_picker([&](const std::string& start) {
        asked = start;
        return start == "/cancel" ? std::string() : std::string("/chosen/папка");
    });
    // The window's web view marks its requests in their user agent; a browser tab beside it does
    // not, and is never offered the window's dialog.
    editor::set_window_mark("mark-of-the-test");
    EXPECT_EQ(refused("/api/dialog/folder", {{"start", "/home"}}), "Системный выбор папки есть только в окне программы");
    // Still empty, so the picker was not even called for the unmarked request; a refusal sent
    // after opening the dialog would fail here.
    EXPECT_EQ(asked, "");
    const auto from_window = [&](const Json& body) {
        const std::string text = body.dump();
        // The request is put together by hand because it needs its own User-Agent, in which the
        // mark follows "ZabrelWindow/". Content-Length counts the bytes of the dumped JSON, not
        // its characters.
        const Reply reply = round_trip(port, request_bytes("POST", "/api/dialog/folder",
                                                           {{"Host", own_host(port)},
                                                            {"Origin", own_origin(port)},
                                                            {"User-Agent", "Mozilla/5.0 ZabrelWindow/mark-of-the-test"},
                                                            {"Content-Length", std::to_string(text.size())}},
                                                           text));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    };
    EXPECT_EQ(from_window({{"start", "/home"}}), (Json{{"ok", true}, {"path", "/chosen/папка"}}));
    EXPECT_EQ(asked, "/home");
    // A cancelled dialog is a successful answer with an empty path, not an error.
    EXPECT_EQ(from_window({{"start", "/cancel"}}), (Json{{"ok", true}, {"path", ""}}));
    editor::set_window_mark("");
    // The picker holds a reference to the local `asked`, so it must not outlive this test.
    editor::set_folder_picker(nullptr);
}

TEST_F(ProjectOpsTest, RevealingAFolderRunsTheOpenerWithTheFolderAlone) {
    // A path that does not exist, a file in place of a folder and an empty path get the same
    // answer.
    EXPECT_EQ(refused("/api/dialog/reveal", {{"path", (temp / "nowhere").string()}}), "Такой папки нет");
    EXPECT_EQ(refused("/api/dialog/reveal", {{"path", (root / "zabrel.yaml").string()}}), "Такой папки нет");
    EXPECT_EQ(refused("/api/dialog/reveal", {{"path", ""}}), "Такой папки нет");

    // A stand-in opener on PATH writes down the arguments it got, one per line.
    const fs::path bin = temp / "bin", said = temp / "opener-args";
    // The script writes to a ".part" file and renames it when done. The wait below looks only for
    // the final name, so it cannot read a half-written list.
    write(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + said.string() + ".part\nmv " +
                                said.string() + ".part " + said.string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string before PATH is changed, since the pointer from getenv may not survive
    // setenv. An unset variable counts as empty.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    // The name holds a space, a command substitution and a semicolon. Passed through a shell, it
    // would be split into several arguments or partly run.
    const fs::path odd = temp / "папка $(touch pwned) ; x";
    fs::create_directories(odd);
    EXPECT_EQ(refused("/api/dialog/reveal", {{"path", odd.string()}}), "accepted");
    // The answer may arrive before the opener has finished, so the test polls for up to 200 × 20
    // ms, about 4 seconds, and stops as soon as the file appears.
    for (int i = 0; i < 200 && !fs::exists(said); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one line means exactly one argument, the folder's path unchanged and with no options
    // beside it.
    EXPECT_EQ(read(said), odd.string() + "\n");
    // This file would appear if the substitution in the folder's name had been carried out.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    ::setenv("PATH", (temp / "empty").c_str(), 1);
    // PATH now names a folder with no opener in it, so starting the program fails and the failure
    // has to reach the answer. PATH is put back before the result is checked.
    const std::string error = refused("/api/dialog/reveal", {{"path", odd.string()}});
    ::setenv("PATH", old_path.c_str(), 1);
    // Only the beginning is compared, because the reason after the colon is not fixed by this
    // test.
    EXPECT_TRUE(error.starts_with("Не получилось открыть папку: ")) << error;
}

}  // namespace
}  // namespace zabrel::testing
