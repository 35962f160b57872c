/*
 * Exercises one process-wide state, the open project and the open document, together with the
 * settings file under the home folder. Plain calls open, close and read that state, while a Scope
 * switches it for one request under a lock and puts the former state back, unless the request
 * itself changed it. Most tests build a project on disk, open it, then read back through the
 * throwing accessors or through the `_now` ones, which report an absence as an empty value. Since
 * the state outlives a single test, the fixture clears it both before and after, and points HOME
 * into a temporary folder.
 */
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "projects/errors.hpp"
#include "projects/temp_folder.hpp"
#include "projects/workspace.hpp"

namespace zabrel::workspace {
namespace {

using zabrel::testing::put;
using zabrel::testing::TempFolder;
using zabrel::testing::text_of;

// Tests copy this folder before using it, because opening a project of the old layout rewrites it
// in place.
const fs::path OLD_LAYOUT = fs::path(ZABREL_FIXTURES) / "projects" / "old-layout";

// Turns a refusal into its message, so that a test compares the exact text. Success gives the
// marker "(no conflict)", which a table can expect as well. Only Conflict is caught: an exception
// of an unrelated type leaves the helper and fails the test.
std::string conflict_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Conflict& error) {
        return error.what();
    }
    return "(no conflict)";
}

// Each test has its own home folder (the application settings live there) and starts with
// nothing open.
class Workspace : public ::testing::Test {
protected:
    // The old HOME has to be saved before it is overwritten, and the state is cleared after the
    // new home exists.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // Copied into a string at once: the pointer from getenv may no longer hold after the
        // setenv below. The null of an unset variable must not reach the string either.
        m_old_home = home ? home : "";
        ::setenv("HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "home");
        set_project(std::nullopt);
        set_publication_facts(nullptr);
    }
    // Runs before the members are destroyed, so neither HOME nor the open project points into
    // `dir` when that goes.
    void TearDown() override {
        set_project(std::nullopt);
        set_publication_facts(nullptr);
        ::setenv("HOME", m_old_home.c_str(), 1);
    }
    // Creates on disk and opens nothing. The new project already has one document,
    // `rukovodstvo-polzovatelya`, with one page; many tests below rely on that id.
    fs::path make_project(const std::string& name, const std::string& title = "Продукт") {
        return Project::create(dir / "projects" / name, title).root;
    }
    // Reads without throwing, so "nothing open" is a value to compare, where project() would raise
    // a Conflict.
    std::string root_now() const {
        const auto open = open_project_now();
        return open ? open->root.string() : "(none)";
    }
    std::string document_now() const {
        const auto open = open_document_now();
        return open ? open->id : "(none)";
    }

    TempFolder dir;

private:
    std::string m_old_home;
};

// ---- Application settings ----

TEST_F(Workspace, MissingOrDamagedSettingsReadAsDefaults) {
    // The paths are worked out from the HOME that SetUp has just set, so they must not be fixed at
    // program start.
    EXPECT_EQ(APP_DIR(), dir / "home" / ".zabrel");
    EXPECT_EQ(APP_CONFIG(), dir / "home" / ".zabrel" / "config.json");
    EXPECT_EQ(app_config(), Json::object());
    EXPECT_EQ(app_settings(), APP_DEFAULTS());
    // Broken syntax, two valid JSON values that are no object, and an empty file: all four must
    // read like a missing file and never throw.
    for (const std::string damaged : {"{not json", "[1, 2]", "\"text\"", ""}) {
        SCOPED_TRACE(damaged);
        put(APP_CONFIG(), damaged);
        EXPECT_EQ(app_config(), Json::object());
        EXPECT_EQ(app_settings(), APP_DEFAULTS());
    }
    // The next write replaces the damaged file.
    save_app_settings({{"editorTheme", "dark"}});
    // app_config() is the raw file and app_settings() lays it over the defaults. A save writes
    // just the stored keys, so the defaults do not leak into the file.
    EXPECT_EQ(app_config(), (Json{{"editorTheme", "dark"}}));
}

TEST_F(Workspace, TheDefaultsAreTheTenKeysInOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : APP_DEFAULTS().items()) keys.push_back(key);
    // Vectors compare element by element, so a key that moves fails here just like one that is
    // added or lost.
    EXPECT_EQ(keys, (std::vector<std::string>{"projectsHome", "editorTheme", "editorFontSize", "updateCheck",
                                              "updateCheckedAt", "updateSeen", "updateSeenVersion", "updatedFrom",
                                              "updatedAt", "updatedShown"}));
    EXPECT_EQ(APP_DEFAULTS()["editorTheme"], "system");
    EXPECT_EQ(APP_DEFAULTS()["editorFontSize"], "normal");
    EXPECT_EQ(APP_DEFAULTS()["updateCheck"], "startup");
}

TEST_F(Workspace, SavingSettingsStoresTextMendsChoicesAndKeepsOtherKeys) {
    // Two keys that are no settings, and one setting with a value that is not among its choices.
    put(APP_CONFIG(), "{\"recent\": [\"/a\"], \"ownKey\": 5, \"editorFontSize\": \"huge\"}");
    // Values become text on the way in: "  light " loses its spaces, the number becomes
    // "1700000000" and true becomes "true". A key outside the defaults is dropped when it comes
    // from the caller.
    const Json result = save_app_settings(
        {{"editorTheme", "  light "}, {"updateCheckedAt", 1700000000}, {"unknown", "x"}, {"updatedShown", true}});
    EXPECT_EQ(result["editorTheme"], "light");
    EXPECT_EQ(result["updateCheckedAt"], "1700000000");
    EXPECT_EQ(result["updatedShown"], "true");
    EXPECT_EQ(result["editorFontSize"], "normal");  // a stored value outside the three, whatever was given
    EXPECT_FALSE(result.contains("unknown"));
    // The unknown key differs by where it came from: `ownKey` was in the file and stays, `unknown`
    // was in the call and goes.
    const Json stored = app_config();
    EXPECT_EQ(stored["recent"], Json::array({"/a"}));
    EXPECT_EQ(stored["ownKey"], 5);
    EXPECT_FALSE(stored.contains("unknown"));
    EXPECT_EQ(text_of(APP_CONFIG()), json::dump_file(stored));

    // A choice that is not allowed falls back to the default "system", not to the "light" stored
    // just before.
    EXPECT_EQ(save_app_settings({{"editorTheme", "blue"}})["editorTheme"], "system");
    EXPECT_EQ(save_app_settings({{"editorFontSize", "large"}})["editorFontSize"], "large");
}

TEST_F(Workspace, ARelativeProjectsHomeIsRefusedAndNothingIsWritten) {
    // Gives the file a known content, so that the comparisons below can show a refused save left
    // every byte alone.
    save_app_settings({{"projectsHome", "/srv/docs"}});
    const std::string before = text_of(APP_CONFIG());
    // "~user/docs" counts as relative: a tilde stands for the home folder only alone or before a
    // slash.
    for (const std::string relative : {"docs", "./docs", "~user/docs"}) {
        SCOPED_TRACE(relative);
        // The valid theme in the same call must not be stored either, so the check has to come
        // before any write.
        EXPECT_EQ(conflict_of([&] { save_app_settings({{"projectsHome", relative}, {"editorTheme", "dark"}}); }),
                  "Укажите полный путь к папке, а не относительный");
        EXPECT_EQ(text_of(APP_CONFIG()), before);
    }
    // The explicit length 8 keeps the NUL and the "b" after it; built from the bare literal, the
    // string would end at "/srv/a" and be accepted.
    EXPECT_EQ(conflict_of([&] { save_app_settings({{"projectsHome", std::string("/srv/a\0b", 8)}}); }),
              "В пути к папке есть недопустимый знак");
    EXPECT_EQ(text_of(APP_CONFIG()), before);
    // The tilde is stored as typed and expanded only when projects_home() reads it, so the setting
    // follows a changed HOME.
    EXPECT_EQ(save_app_settings({{"projectsHome", "~/Справки"}})["projectsHome"], "~/Справки");
    EXPECT_EQ(projects_home(), dir / "home" / "Справки");
    // Empty text is no relative path but a return to the default folder.
    save_app_settings({{"projectsHome", ""}});
    EXPECT_EQ(projects_home(), dir / "home" / "Documents" / "Zabrel");
}

TEST_F(Workspace, SuggestedFoldersSkipOccupiedNames) {
    save_app_settings({{"projectsHome", (dir / "ph").string()}});
    // The name is the title in Latin letters, lower case, with a hyphen for the space. A title
    // that leaves no usable character gives "docs".
    EXPECT_EQ(suggest_project_path("Мой продукт"), dir / "ph" / "moy-produkt");
    EXPECT_EQ(suggest_project_path("!!!"), dir / "ph" / "docs");
    fs::create_directories(dir / "ph" / "moy-produkt");  // empty: still free
    EXPECT_EQ(suggest_project_path("Мой продукт"), dir / "ph" / "moy-produkt");
    put(dir / "ph" / "moy-produkt" / "x", "x");
    EXPECT_EQ(suggest_project_path("Мой продукт"), dir / "ph" / "moy-produkt-2");
    // A plain file occupies a name just as a filled folder does, so "-2" is passed over; "-3"
    // exists but is empty and can be taken.
    put(dir / "ph" / "moy-produkt-2", "a file");
    fs::create_directories(dir / "ph" / "moy-produkt-3");
    EXPECT_EQ(suggest_project_path("Мой продукт"), dir / "ph" / "moy-produkt-3");
    EXPECT_FALSE(fs::exists(dir / "ph" / "docs"));  // nothing is created

    // The 58 letters are tried whole and found occupied. Adding "-2" would make 60 characters, so
    // the title is cut to 57 and the name comes to 59.
    const std::string long_title(58, 'x');
    put(dir / "ph" / long_title / "x", "x");
    const fs::path suggested = suggest_project_path(long_title);
    EXPECT_EQ(suggested.filename().string(), std::string(57, 'x') + "-2");
}

// ---- Recent projects ----

TEST_F(Workspace, RecentProjectsKeepTenWithoutDuplicates) {
    // After twelve calls the list runs from p11 down to p2. Remembering p5 again moves it to the
    // front instead of adding it, which leaves p5, p11, p10 and so on to p2, still ten.
    for (int i = 0; i < 12; ++i) remember_project(dir / ("p" + std::to_string(i)));
    remember_project(dir / "p5");
    const Json recent = app_config()["recent"];
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], (dir / "p5").string());
    EXPECT_EQ(recent[1], (dir / "p11").string());
    EXPECT_EQ(recent[9], (dir / "p2").string());  // p0 and p1 fell off
    // The size alone would not show a repeated path that had pushed another one out.
    std::set<std::string> unique;
    for (const auto& entry : recent) unique.insert(entry.get<std::string>());
    EXPECT_EQ(unique.size(), 10u);
}

// Answers differently for the two projects of the next test, so a card filled from the wrong
// project would show.
struct Published : PublicationFacts {
    bool unpublished(const Project& project) const override { return project.name() == "first"; }
    double published_at(const Project& project) const override { return project.name() == "first" ? 1700000000 : 0; }
};

TEST_F(Workspace, RecentCardsDescribeProjectsThatStillLoad) {
    const fs::path first = make_project("first", "Первый");
    const fs::path second = make_project("second", "Второй");
    // The second document brings a page of its own, hence the two documents and two pages expected
    // below.
    Project::load(second).create_document("Ещё документ");
    files::copy_tree(OLD_LAYOUT, dir / "projects" / "old");
    // Remembering does not check that the folder exists. Newest first, the list becomes first,
    // second, old, gone, and the cards follow that order.
    remember_project(dir / "projects" / "gone");
    remember_project(dir / "projects" / "old");
    remember_project(second);
    open_project(first);  // remembered first, and open

    Json cards = recent_projects();
    // Four entries give three cards: the folder that no longer loads is skipped without an error.
    ASSERT_EQ(cards.size(), 3u);
    // With no publication facts set, a card says "not unpublished" and time 0. The whole object is
    // compared, so an extra member would fail too.
    EXPECT_EQ(cards[0], (Json{{"path", first.string()}, {"name", "first"}, {"title", "Первый"}, {"documents", 1},
                              {"pages", 1}, {"unpublished", false}, {"publishedAt", 0}, {"current", true}}));
    EXPECT_EQ(cards[1]["documents"], 2);
    EXPECT_EQ(cards[1]["pages"], 2);
    EXPECT_EQ(cards[1]["current"], false);
    EXPECT_EQ(cards[2]["title"], "Мой продукт");
    EXPECT_EQ(cards[2]["documents"], 1);  // an old layout counts as one document
    EXPECT_EQ(cards[2]["pages"], 0);
    EXPECT_TRUE(Project::load(dir / "projects" / "old").needs_migration());  // listing migrates nothing
    EXPECT_EQ(app_config()["recent"].size(), 4u);  // the missing folder stays in the file

    // The facts are asked for on each listing: the same list gives other values now, with nothing
    // reopened.
    set_publication_facts(std::make_shared<Published>());
    cards = recent_projects();
    EXPECT_EQ(cards[0]["unpublished"], true);
    EXPECT_EQ(cards[0]["publishedAt"], 1700000000);
    EXPECT_EQ(cards[1]["unpublished"], false);
}

// ---- Opening and closing ----

TEST_F(Workspace, OpeningAProjectRemembersItAndCreatesItsHistoryFolder) {
    const fs::path root = make_project("one");
    // Asking for a project when none is open is a refusal with a message, not an empty value.
    EXPECT_EQ(conflict_of([] { project(); }), "Проект документации не открыт");
    const Project opened = open_project(root);
    EXPECT_EQ(opened.root, root);
    EXPECT_EQ(project().root, root);
    EXPECT_TRUE(fs::is_directory(root / ".zabrel-history"));
    EXPECT_EQ(app_config()["recent"], Json::array({root.string()}));
    // Opening a project opens none of its documents, though this one has exactly one.
    EXPECT_EQ(conflict_of([] { document(); }), "Документ не открыт");
}

TEST_F(Workspace, OpeningRefusesWhatIsNoProject) {
    EXPECT_THROW(open_project(dir / "missing"), NotFound);
    fs::create_directories(dir / "empty");
    EXPECT_EQ(conflict_of([&] { open_project(dir / "empty"); }), "В этой папке нет проекта документации");
    // A failed opening leaves no trace: nothing is open, and the folder is not remembered, so
    // remembering must come after a successful load.
    EXPECT_FALSE(open_project_now().has_value());
    EXPECT_FALSE(app_config().contains("recent"));
}

// A relative folder would be read against whatever folder the program runs in, and a NUL would
// cut the name short where the system reads it.
TEST_F(Workspace, OnlyAnAbsoluteFolderIsOpened) {
    const fs::path root = make_project("p");
    // The length 11 in the last case covers the NUL and "/elsewhere" behind it. Its part before
    // the NUL is the real project, so a check that stopped there would open it.
    struct Case {
        std::string path, message;
    } cases[] = {
        {"", "Укажите полный путь к папке, а не относительный"},
        {"projects/p", "Укажите полный путь к папке, а не относительный"},
        {".", "Укажите полный путь к папке, а не относительный"},
        {root.string() + std::string("\0/elsewhere", 11), "В пути к папке есть недопустимый знак"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(conflict_of([&] { open_project(c.path); }), c.message);
        // A scope refuses the same paths, with one exception: for it an empty path means "whatever
        // is open", so the first case passes.
        EXPECT_EQ(conflict_of([&] { Scope scope(c.path, ""); }), c.path.empty() ? "(no conflict)" : c.message);
    }
    EXPECT_EQ(root_now(), "(none)");
    ::setenv("HOME", (dir / "projects").c_str(), 1);
    EXPECT_EQ(open_project("~/p").root, root);  // a leading tilde is the home folder
}

// A project's files written by a program killed mid-write leave temporaries; opening it tidies them.
TEST_F(Workspace, OpeningAProjectRemovesTheTemporariesOfKilledWrites) {
    const fs::path root = make_project("p");
    // Looks for the id of no living process, counting down. Signal 0 sends nothing and only
    // probes; EPERM means the process exists but belongs to someone else, so that id is passed
    // over as well.
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno == EPERM) --gone;
    const auto content = root / "documents" / "rukovodstvo-polzovatelya" / "content";
    const auto stale = content / "start" / (".about.md." + std::to_string(gone) + ".7.deadbeef.tmp");
    put(stale, "half");
    open_project(root);
    EXPECT_FALSE(fs::exists(stale));
    // The finished page beside the temporary must survive the tidying.
    EXPECT_TRUE(fs::exists(content / "start" / "about.md"));
}

TEST_F(Workspace, OpeningAnOldProjectMigratesIt) {
    files::copy_tree(OLD_LAYOUT, dir / "old");
    const Project opened = open_project(dir / "old");
    EXPECT_FALSE(opened.needs_migration());
    EXPECT_EQ(opened.title(), "Мой продукт");
    // The single document of the old layout gets an id made from its title, in the same form as a
    // suggested folder name.
    EXPECT_EQ(open_document("moy-produkt").title(), "Мой продукт");
}

TEST_F(Workspace, OpeningADocumentChecksItIsThereAndReady) {
    const fs::path root = make_project("one");
    // The project is checked first: "x" does not exist either, yet the message is about the
    // project.
    EXPECT_EQ(conflict_of([] { open_document("x"); }), "Проект документации не открыт");
    open_project(root);
    // A folder without content/sections.json is told apart from a missing one, so the writer
    // learns that the document is damaged, not gone.
    fs::create_directories(root / "documents" / "broken" / "content");
    EXPECT_EQ(conflict_of([] { open_document("nope"); }), "Документ не найден");
    EXPECT_EQ(conflict_of([] { open_document("broken"); }), "Этот документ повреждён: не найден content/sections.json");
    EXPECT_EQ(open_document("rukovodstvo-polzovatelya").id, "rukovodstvo-polzovatelya");
    EXPECT_EQ(document().title(), "Руководство пользователя");

    // Settings changed on disk are seen; a document gone from the listing is still the opened one.
    Document changed = document();
    // This changes only the test's own copy. document() shows the new title after save() because
    // it reads the settings from disk again.
    changed.settings["title"] = "Новое название";
    changed.save();
    EXPECT_EQ(document().title(), "Новое название");
    // With the folder gone there is nothing to read again, so the answer falls back to the copy
    // held since opening. That copy has the first title, not the new one.
    fs::rename(root / "documents" / "rukovodstvo-polzovatelya", root / "documents" / "moved");
    EXPECT_EQ(document().title(), "Руководство пользователя");  // as it was when opened

    close_document();
    EXPECT_EQ(conflict_of([] { document(); }), "Документ не открыт");
    // The id is the name of the folder, so the renamed document opens under its new name.
    open_document("moved");
    set_project(Project::load(root));
    EXPECT_FALSE(open_document_now().has_value());  // a new project closes the document
}

TEST_F(Workspace, PathsFollowWhatIsOpen) {
    // Paths are resolved at each call. Images and icons need only a project; content, dist and
    // history need a document too, and without a project they complain about the project first.
    EXPECT_EQ(conflict_of([] { P.img(); }), "Проект документации не открыт");
    EXPECT_EQ(conflict_of([] { P.content(); }), "Проект документации не открыт");
    const fs::path root = make_project("one");
    open_project(root);
    EXPECT_EQ(P.img(), root / "source" / "img");
    EXPECT_EQ(P.icons(), root / "icons.json");
    EXPECT_EQ(conflict_of([] { P.content(); }), "Документ не открыт");
    EXPECT_EQ(conflict_of([] { P.dist(); }), "Документ не открыт");
    EXPECT_EQ(conflict_of([] { P.history(); }), "Документ не открыт");
    open_document("rukovodstvo-polzovatelya");
    // Content lies inside the document's folder, while the built site and the history are kept per
    // document under folders of the project.
    EXPECT_EQ(P.content(), root / "documents" / "rukovodstvo-polzovatelya" / "content");
    EXPECT_EQ(P.dist(), root / "dist" / "rukovodstvo-polzovatelya");
    EXPECT_EQ(P.history(), root / ".zabrel-history" / "rukovodstvo-polzovatelya");
}

// ---- The request scope ----

TEST_F(Workspace, AScopeWorksOnItsWindowsProjectAndPutsBackThePreviousOne) {
    const fs::path first = make_project("first");
    const fs::path second = make_project("second");
    open_project(first);
    open_document("rukovodstvo-polzovatelya");
    {
        // A named project with an empty document name means no document, even though one was open
        // before.
        Scope scope(second.string(), "");
        EXPECT_EQ(project().root, second);
        EXPECT_FALSE(open_document_now().has_value());
    }
    // Leaving the block restores both halves of the state; the project alone would lose the open
    // document.
    EXPECT_EQ(root_now(), first.string());
    EXPECT_EQ(document_now(), "rukovodstvo-polzovatelya");
    {
        // An empty path switches nothing, so there is nothing to put back and closing the document
        // outlasts the scope.
        Scope scope("", "");  // whatever is open
        EXPECT_EQ(project().root, first);
        close_document();  // the request's own change stays
    }
    EXPECT_EQ(document_now(), "(none)");
}

TEST_F(Workspace, AScopeKeepsWhatTheRequestItselfOpened) {
    const fs::path first = make_project("first");
    const fs::path second = make_project("second");
    open_project(first);
    {
        // The scope starts on the project that is open already, and the request then moves to
        // another. Restoring `first` at the end would undo what the user asked for.
        Scope scope(first.string(), "");
        open_project(second);
    }
    EXPECT_EQ(root_now(), second.string());

    // Reopening the window's own project is a change too, though the values are equal: the open
    // document it closed stays closed.
    open_project(first);
    open_document("rukovodstvo-polzovatelya");
    {
        Scope scope(first.string(), "");
        open_project(first);
    }
    EXPECT_EQ(root_now(), first.string());
    EXPECT_EQ(document_now(), "(none)");
}

TEST_F(Workspace, AScopeOpensTheNamedDocumentAndAnotherFormOfThePathReloads) {
    const fs::path first = make_project("first");
    open_project(first);
    {
        // The document is opened for this scope only. The inner scope is destroyed before this
        // one, so the states are put back in reverse order.
        Scope scope(first.string(), "rukovodstvo-polzovatelya");
        EXPECT_EQ(document().id, "rukovodstvo-polzovatelya");
        // Scopes nest on one thread: the lock is re-entrant.
        Scope inner((first / ".." / "first").string(), "");
        // The written form with ".." is cleaned before loading, so the root equals the plain path.
        EXPECT_EQ(project().root, first);
        EXPECT_EQ(document_now(), "(none)");  // reloaded from another written form
    }
    EXPECT_EQ(document_now(), "(none)");
    EXPECT_EQ(root_now(), first.string());
}

TEST_F(Workspace, AFailedScopeEntryLeavesThePreviousStateOpen) {
    const fs::path first = make_project("first");
    const fs::path second = make_project("second");
    files::copy_tree(OLD_LAYOUT, dir / "old");
    fs::create_directories(dir / "empty");
    open_project(first);
    open_document("rukovodstvo-polzovatelya");
    // The cases fail at different depths: no project to load, an old layout, and a project that
    // loads but lacks the document. The last two kinds matter most, since the switch may have
    // begun by then.
    struct Case {
        std::string path, document, message;
    } cases[] = {
        {(dir / "empty").string(), "", "Проект этого окна больше не открыть"},
        {(dir / "gone").string(), "", "Проект этого окна больше не открыть"},  // the folder was deleted
        {(dir / "old").string(), "", "Проект нужно открыть заново: у него старая раскладка"},
        {second.string(), "nope", "Документ не найден"},
        {"", "nope", "Документ не найден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A constructor that throws gets no destructor call for its object, so the entry itself
        // has to put the state back and release the lock.
        EXPECT_EQ(conflict_of([&] { Scope scope(c.path, c.document); }), c.message);
        EXPECT_EQ(root_now(), first.string());
        EXPECT_EQ(document_now(), "rukovodstvo-polzovatelya");
    }
    EXPECT_TRUE(Project::load(dir / "old").needs_migration());  // a scoped request never migrates
    // The lock was released each time.
    std::thread other([] { std::lock_guard guard(LOCK()); });
    // The probe needs another thread, because the re-entrant lock would admit this one even if it
    // were still held. A lock left behind would show as a join that never returns.
    other.join();
}

TEST_F(Workspace, ConcurrentRequestsOfTwoWindowsEachSeeTheirOwnProject) {
    const fs::path first = make_project("first");
    const fs::path second = make_project("second");
    open_project(first);
    // The threads only count mistakes, and the main thread asserts once at the end.
    std::atomic<int> wrong{0};
    std::atomic<int> requests{0};
    auto window = [&](const fs::path& root, bool with_document) {
        for (int i = 0; i < 40; ++i) {
            {
                Scope scope(root.string(), with_document ? "rukovodstvo-polzovatelya" : "");
                ++requests;
                if (project().root != root) ++wrong;
                if (with_document && document().id != "rukovodstvo-polzovatelya") ++wrong;
                // Gives up the processor while the lock is held, which invites the other threads
                // to run; the path read afterwards must still belong to this window.
                std::this_thread::yield();
                if (P.img() != root / "source" / "img") ++wrong;
            }
            // Between requests the state that was there before any of them is back.
            std::lock_guard guard(LOCK());
            // The lock spans both reads, so no other request can switch the state between the
            // project and the document.
            if (root_now() != first.string() || document_now() != "(none)") ++wrong;
        }
    };
    std::vector<std::thread> threads;
    // Odd threads use `second` and even ones `first`. Threads 0 and 3 also open a document, so
    // each project has one thread with a document and two without.
    for (int t = 0; t < 6; ++t) threads.emplace_back(window, t % 2 ? second : first, t % 3 == 0);
    for (auto& thread : threads) thread.join();
    // Six threads with forty rounds each make 240, which shows that every round entered its scope.
    EXPECT_EQ(requests.load(), 240);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(root_now(), first.string());
}

}  // namespace
}  // namespace zabrel::workspace
