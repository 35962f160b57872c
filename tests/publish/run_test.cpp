// Build runs and the publish command through the editor's API: the captured log, the cleaned
// warnings and the issues, the hold-back rule, the build state, and the locks.
#include <atomic>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>

#include "publish_fixture.hpp"

namespace zabrel::testing {
namespace {

using Strings = std::vector<std::string>;

Strings texts(const Json& list) {
    Strings out;
    // An entry that is not a string is dumped, so a wrong type shows up in the comparison instead
    // of throwing.
    for (const auto& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    return out;
}

TEST_F(PublishTest, ACleanBuildAnswersItsProgressAndNothingElse) {
    const Reply reply = post("/api/build");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json build = reply.json();
    EXPECT_EQ(build["ok"], true);
    EXPECT_EQ(build["warnings"], Json::array());
    EXPECT_EQ(build["issues"], Json::array());
    const std::string log = build["log"];
    EXPECT_TRUE(log.starts_with("документ «Руководство пользователя»")) << log;
    EXPECT_NE(log.find("страниц: 3"), std::string::npos) << log;
    // The last progress line of a document names its output folder; here it is that of the second
    // document.
    EXPECT_NE(log.find("готово → " + (root / "dist" / "admin").string()), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(root / "dist" / "guide" / "start" / "intro.html"));

    const Json status = get("/api/status").json();
    EXPECT_EQ(status["build"]["ok"], true);
    EXPECT_EQ(status["build"]["running"], false);
    EXPECT_GT(status["build"]["at"].get<double>(), 1.7e9);
    EXPECT_EQ(status["dist"], true);
}

TEST_F(PublishTest, BrokenLinksComeAsOneWarningEachPlusTheSumAndAsIssuesWithoutTheSum) {
    // The first link is resolved inside the section start, the second climbs out of it into
    // install. Neither target exists.
    write(page("start", "intro"), "---\ntitle: Знакомство\n---\n\nСм. [нет](missing.md) и [тоже нет](../install/gone.md).\n");
    const Json build = post("/api/build").json();
    EXPECT_EQ(build["ok"], true);
    // The warnings are compared as a whole list, so their order counts too: the links as they
    // stand on the page, then the sum.
    EXPECT_EQ(texts(build["warnings"]), (Strings{"start/intro.md: битая ссылка → missing.md",
                                                  "start/intro.md: битая ссылка → ../install/gone.md",
                                                  "всего проблем со ссылками: 2"}));
    ASSERT_EQ(build["issues"].size(), 2u) << build.dump(2);
    for (const auto& issue : build["issues"]) {
        EXPECT_EQ(issue["kind"], "link");
        EXPECT_EQ(issue["document"], "guide");
        EXPECT_EQ(issue["section"], "start");
        EXPECT_EQ(issue["slug"], "intro");
    }
    // The progress of both documents first, the warnings after all of it: two texts, one after the other.
    const std::string log = build["log"];
    EXPECT_LT(log.find("готово → " + (root / "dist" / "admin").string()), log.find("  ! start/intro.md"));
    EXPECT_TRUE(log.ends_with("  ! всего проблем со ссылками: 2")) << log;
}

// Each case spoils a fresh project in one way and publishes it with the target "none", where no
// delivery step could fail, so a delivery that is not ok can only come from the warnings.
TEST_F(PublishTest, OneWarningHoldsThePublicationBackAndMarksNothing) {
    struct Case {
        const char* name;
        // The lambdas capture nothing: write is static and the folder arrives as an argument. One
        // table therefore serves projects that are rebuilt between the cases.
        std::function<void(const fs::path& root)> spoil;
        std::string warning;
    };
    const Case cases[] = {
        {"a section icon missing from the library",
         [](const fs::path& root) {
             write(root / "documents/guide/content/sections.json",
                   R"([{"id": "start", "title": "Начало работы", "icon": "owl"}, {"id": "install", "title": "Установка", "icon": "download"}])");
         },
         "раздел ссылается на несуществующий значок «owl», подставлен запасной"},
        {"a logo that is not there",
         [](const fs::path& root) {
             write(root / "zabrel.yaml", "project: Справка\ntheme: default\nlogo: нет.png\nimages: source/img\nout: dist\n");
         },
         "логотип «нет.png» не найден"},
        {"no ready document",
         [](const fs::path& root) {
             fs::remove(root / "documents/guide/content/sections.json");
             fs::remove(root / "documents/admin/content/sections.json");
         },
         "в проекте нет ни одного документа"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so the pair runs in this order; the
        // framework's own TearDown then matches the SetUp of the last case.
        TearDown();
        SetUp();
        // The settings come before the spoiling, which must have the last word on the project's
        // files.
        settings({{"target", "none"}});
        c.spoil(root);
        // Straight to the command: a project without a ready document is no window's project.
        workspace::set_project(project());
        const Json result = publish::op_publish(Json::object());
        // The build itself succeeded; being held back is told by the delivery alone.
        EXPECT_EQ(result["ok"], true);
        ASSERT_FALSE(result["warnings"].empty());
        // Only the last warning is compared, so a case may cause others before it.
        EXPECT_EQ(result["warnings"].back(), c.warning);
        // Whole objects are compared, so an additional field would fail as well. A delivery that
        // went through has no "held" field, as the clean publication below shows.
        EXPECT_EQ(result["delivery"], (Json{{"target", "none"}, {"ok", false}, {"held", true}}));
        // Without this file the documents still count as unpublished, and the next attempt starts
        // from the same state.
        EXPECT_FALSE(fs::exists(marks_file()));
    }
}

TEST_F(PublishTest, ABuildThatFailsEndsItsLogWithTheAbortLineAndIsHeldBack) {
    // The JSON stops in the middle of an object, so the section list cannot be parsed.
    write(content() / "sections.json", "[{\"id\": ");
    settings({{"target", "folder"}, {"folder", (temp / "pub").string()}});
    const Reply reply = post("/api/publish");
    // A failed build is still an answered request: the failure is told by "ok" in the body, not by
    // the HTTP status.
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json result = reply.json();
    EXPECT_EQ(result["ok"], false);
    const std::string log = result["log"];
    // The abort text is built from the kind of the error and its message, here with the full path
    // of the broken file.
    const std::string abort = "сборка прервалась: FileError: Список разделов повреждён: " + (content() / "sections.json").string();
    // The log carries the line with its indent and mark, the warning list carries the bare text.
    EXPECT_TRUE(log.ends_with("\n  ! " + abort)) << log;
    EXPECT_EQ(result["warnings"].back(), abort);
    EXPECT_EQ(result["delivery"], (Json{{"target", "folder"}, {"ok", false}, {"held", true}}));
    // The target folder is not even created, so a site published earlier would stay untouched.
    EXPECT_FALSE(fs::exists(temp / "pub"));
    EXPECT_EQ(get("/api/status").json()["build"]["ok"], false);
}

TEST_F(PublishTest, WithNoProjectOpenTheBuildFailsAndThePublicationIsRefused) {
    // An empty path makes post leave out both _project and _document.
    const Reply build = post("/api/build", Json::object(), fs::path());
    ASSERT_EQ(build.status, 200) << build.body;
    EXPECT_EQ(build.json()["ok"], false);
    // No progress came before the failure, so this line is the whole log and stands without the
    // two-space indent it has in longer logs.
    EXPECT_EQ(build.json()["log"], "! сборка прервалась: Conflict: Проект документации не открыт");
    EXPECT_EQ(texts(build.json()["warnings"]), Strings{"сборка прервалась: Conflict: Проект документации не открыт"});
    const Reply publication = post("/api/publish", Json::object(), fs::path());
    // Unlike the build, which answers 200 and reports the failure in its body, a publication
    // without a project is rejected as a request.
    EXPECT_EQ(publication.status, 400);
    EXPECT_EQ(publication.json()["error"], "Проект документации не открыт");
}

TEST_F(PublishTest, ACleanPublicationWithoutATargetMarksEveryDocumentPublished) {
    // Puts the project on the recent list, which the check of the start screen's card below relies
    // on.
    workspace::remember_project(root);
    Json app = get("/api/app").json();
    for (const auto& state : app["project"]["documents"]) {
        SCOPED_TRACE(state["id"].get<std::string>());
        EXPECT_EQ(state["unpublished"], true);
        EXPECT_EQ(state["published"], false);
        // Without marks there is nothing to compare with, so each page counts as changed.
        EXPECT_EQ(state["changed"], state["pages"]);
    }
    // Zero means never published; after the publication the same field holds a time.
    EXPECT_EQ(app["project"]["publishedAt"], 0);
    // No settings file was written by this test, so this is the default target.
    EXPECT_EQ(app["publish"]["target"], "none");

    const Json result = publish();
    EXPECT_EQ(result["target"], "none");
    EXPECT_EQ(result["site"], (root / "dist").string());
    EXPECT_EQ(result["delivery"], (Json{{"target", "none"}, {"ok", true}}));
    EXPECT_TRUE(publish::unpublished(project()).empty());

    app = get("/api/app").json();
    for (const auto& state : app["project"]["documents"]) {
        EXPECT_EQ(state["unpublished"], false);
        EXPECT_EQ(state["published"], true);
        EXPECT_EQ(state["changed"], 0);
    }
    EXPECT_EQ(app["document"]["changed"], 0);
    // Compared with a tolerance because the time has passed through JSON text.
    EXPECT_NEAR(app["project"]["publishedAt"].get<double>(), publish::published_at(project()), 1e-6);
    EXPECT_GT(app["project"]["publishedAt"].get<double>(), 1.7e9);
    // The start screen's card of the project says the same.
    ASSERT_EQ(app["recent"].size(), 1u);
    EXPECT_EQ(app["recent"][0]["unpublished"], false);
    EXPECT_GT(app["recent"][0]["publishedAt"].get<double>(), 1.7e9);

    // Edits one page of the guide. The change must show in that document's state and in the card
    // of the whole project, while the other document stays published.
    write(page("install", "steps"), "---\ntitle: Шаги\n---\n\nИначе.\n");
    app = get("/api/app").json();
    EXPECT_EQ(app["project"]["documents"][0]["unpublished"], true);
    EXPECT_EQ(app["project"]["documents"][0]["changed"], 1);
    EXPECT_EQ(app["project"]["documents"][1]["unpublished"], false);
    EXPECT_EQ(app["recent"][0]["unpublished"], true);
}

TEST_F(PublishTest, TheBuildersOutputNeverReachesTheProcessStreamsAndNothingElseReachesTheLog) {
    // What other threads print while a build runs is theirs: a capture that redirected the
    // process's streams would take it into the log and keep the build's lines from the console.
    site::testing::set_stage_hook([](std::string_view stage, std::size_t) {
        // Printing from inside the stage places the foreign lines within the build, just when a
        // redirected stream would catch them.
        if (stage == "write") {
            std::cout << "чужой вывод" << std::endl;
            // The line has the form of a build warning, so a log gathered from the stream would
            // count it as one.
            std::cerr << "  ! чужое предупреждение" << std::endl;
        }
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    write(page("start", "intro"), "[нет](missing.md)\n");
    const Json build = post("/api/build").json();
    // Both captures end before the first expectation, so that failure messages reach the real
    // console.
    const std::string console = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(build["log"]).find("чуж"), std::string::npos) << build["log"];
    // A leaked foreign line would raise this count.
    EXPECT_EQ(texts(build["warnings"]).size(), 3u) << build["warnings"].dump();
    EXPECT_NE(console.find("чужое предупреждение"), std::string::npos);
    EXPECT_EQ(console.find("битая ссылка"), std::string::npos) << console;
    EXPECT_NE(out.find("чужой вывод"), std::string::npos);
    EXPECT_EQ(out.find("страниц:"), std::string::npos) << out;
}

// The first build is stopped inside its write stage while a second request is sent. If requests
// were not serialised, the second build would reach the same hook and raise the counter.
TEST_F(PublishTest, ASecondPublicationStartsItsBuildOnlyAfterTheFirstRequestHasFinished) {
    settings({{"target", "folder"}, {"folder", (temp / "pub").string()}});
    std::mutex lock;
    std::condition_variable changed;
    int builds = 0;
    bool release = false;
    site::testing::set_stage_hook([&](std::string_view stage, std::size_t page) {
        // Other stages and later pages pass straight through, so the counter moves only at the
        // first page of a write stage.
        if (stage != "write" || page != 0) return;
        // The hook runs on a thread of the server. Waiting on the condition gives the mutex back,
        // which lets the test read the counter meanwhile.
        std::unique_lock guard(lock);
        ++builds;
        changed.notify_all();
        // The first document of the first build waits until the test lets it go.
        if (builds == 1) changed.wait(guard, [&] { return release; });
    });
    // Started here because post would start it on first use, and two threads posting at once would
    // both find it missing.
    start_server();
    auto first = std::async(std::launch::async, [&] { return post("/api/publish"); });
    {
        // The second request must not be sent before the first one is known to be inside its
        // build.
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return builds == 1; });
    }
    // Until release is set, the test must not return early: the destructor of a future from
    // std::async waits for its task, and the first task is still held in the hook.
    auto second = std::async(std::launch::async, [&] { return post("/api/publish"); });
    // The second request waits for the workspace lock: its build cannot begin meanwhile.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(builds, 1);
        // Set under the mutex, so the waiting hook cannot miss the change between its check and
        // its sleep.
        release = true;
    }
    changed.notify_all();
    const Reply one = first.get(), two = second.get();
    ASSERT_EQ(one.status, 200) << one.body;
    ASSERT_EQ(two.status, 200) << two.body;
    EXPECT_EQ(one.json()["delivery"]["ok"], true);
    EXPECT_GT(one.json()["delivery"]["written"].get<int>(), 0);
    // The second build produced the same site, so the folder already held what it had to deliver.
    EXPECT_EQ(two.json()["delivery"]["written"], 0);
}

// The test plays the request that owns the workspace lock while run_build starts on another
// thread. Were a build to take its own lock first and then wait here, a request holding the
// workspace lock and wanting the build lock would deadlock with it.
TEST_F(PublishTest, TheBuildLockIsNeverHeldWhileABuildWaitsForTheWorkspaceLock) {
    workspace::set_project(project());
    std::unique_lock workspace_lock(workspace::LOCK());
    auto build = std::async(std::launch::async, [] { return publish::run_build(); });
    // The pause gives the other thread time to reach its wait, and the timeout shows that it has
    // not got past it.
    EXPECT_EQ(build.wait_for(200ms), std::future_status::timeout);
    // A request holding the workspace lock could take the build lock now without waiting: the
    // waiting build does not hold it, so the two locks never wait on each other.
    ASSERT_TRUE(publish::BUILD_LOCK().try_lock());
    // Given back at once, since the waiting build needs it to go on.
    publish::BUILD_LOCK().unlock();
    // A build that is still waiting for the workspace does not count as running.
    EXPECT_FALSE(publish::build_state().running);
    // Must come before get, which would otherwise wait for a build that waits for this lock.
    workspace_lock.unlock();
    const Json result = build.get();
    EXPECT_EQ(result["ok"], true) << result["log"];
}

}  // namespace
}  // namespace zabrel::testing
