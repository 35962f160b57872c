// Which guard a request runs under, and that every request gives it back: the workspace lock is
// free and the window's project is open again after each request, whatever it did.
#include <future>

#include "projects/project.hpp"
#include "server_fixture.hpp"

namespace zabrel::editor::test {
namespace {

std::string encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Whether another thread could take the workspace lock now.
bool lock_is_free() {
    return std::async(std::launch::async,
                      [] {
                          if (!workspace::LOCK().try_lock()) return false;
                          workspace::LOCK().unlock();
                          return true;
                      })
        .get();
}

class GuardTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        first = project::Project::create(dir / "first", "Первый").root.string();
        second = project::Project::create(dir / "второй", "Второй").root.string();
        Router router;
        const auto which = [] { return Json{{"root", workspace::project().root.string()}}; };
        router.get["/api/which"] = [which](std::string_view, const Query&) -> GetAnswer { return which(); };
        router.post["/api/which"] = [which](const Json&) { return which(); };
        router.post["/api/update/progress"] = [](const Json&) { return Json{{"running", false}}; };
        router.post["/api/app/settings"] = [](const Json&) { return Json{{"saved", true}}; };
        // Far more than the socket buffers of both ends hold: its writer waits for the reader.
        router.get["/api/big"] = [](std::string_view, const Query&) -> GetAnswer {
            return Json{{"text", std::string(64 << 20, 'x')}};
        };
        router.post["/api/fail"] = [](const Json&) -> Json { throw std::runtime_error("failed half-way"); };
        router.post["/api/project/open"] = [](const Json& body) {
            return Json{{"root", workspace::open_project(json::text_field(body, "path")).root.string()}};
        };
        start(std::move(router), {2000ms, 30000ms, 500ms});
        workspace::open_project(first);
    }
    std::string open_root() const {
        const auto open = workspace::open_project_now();
        return open ? open->root.string() : "(none)";
    }
    std::future<Reply> later(std::string target, std::string body) {
        return std::async(std::launch::async, [this, target, body] { return post(target, body); });
    }

    std::string first, second;
};

TEST_F(GuardTest, TwoWindowsEachSeeTheirOwnProject) {
    std::vector<std::future<std::pair<std::string, std::string>>> answers;
    for (int i = 0; i < 48; ++i) {
        const std::string& mine = i % 2 ? second : first;
        answers.push_back(std::async(std::launch::async, [this, i, mine] {
            const Reply reply = i % 3 ? get("/api/which?_project=" + encoded(mine))
                                      : post("/api/which", Json{{"_project", mine}}.dump());
            return std::pair{mine, reply.status == 200 ? reply.json().value("root", "") : reply.body};
        }));
    }
    for (auto& answer : answers) {
        const auto [asked, seen] = answer.get();
        EXPECT_EQ(seen, asked);
    }
    EXPECT_EQ(open_root(), first);
    // A request that names no project works on the one that is open.
    EXPECT_EQ(get("/api/which").json()["root"], first);
}

TEST_F(GuardTest, RequestThatOpensAProjectKeepsIt) {
    const Reply reply = post("/api/project/open", Json{{"path", second}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(open_root(), second);
}

TEST_F(GuardTest, FailedRequestReleasesTheLockAndRestoresTheProject) {
    const Reply failed = post("/api/fail", Json{{"_project", second}}.dump());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["error"], "InternalError: failed half-way");
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(open_root(), first);
    // A window whose project cannot be opened any more is refused, and nothing changes either.
    const Reply gone = get("/api/which?_project=" + encoded((dir / "gone").string()));
    EXPECT_NE(gone.status, 200);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(open_root(), first);
}

TEST_F(GuardTest, UpdatePathsTakeNoLockOthersWaitForIt) {
    std::unique_lock held(workspace::LOCK());
    auto progress = later("/api/update/progress", "{}");
    auto settings = later("/api/app/settings", "{}");
    auto scoped = later("/api/which", "{}");
    // No ASSERT before the lock is let go: the pending requests would wait for it forever.
    if (progress.wait_for(5s) == std::future_status::ready)
        EXPECT_EQ(progress.get().status, 200);
    else
        ADD_FAILURE() << "an update path waited for the workspace lock";
    EXPECT_EQ(settings.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(scoped.wait_for(0ms), std::future_status::timeout);
    held.unlock();
    EXPECT_EQ(settings.get().json(), (Json{{"saved", true}}));
    EXPECT_EQ(scoped.get().json(), (Json{{"root", first}}));
}

TEST_F(GuardTest, AClientThatDoesNotReadItsAnswerHoldsUpNobody) {
    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    send_all(slow, request_bytes("GET", "/api/big", own_get()));
    std::this_thread::sleep_for(500ms);  // the answer is made and its writing has stalled
    auto scoped = later("/api/which", "{}");
    const bool answered = scoped.wait_for(10s) == std::future_status::ready;
    ::close(slow);
    ASSERT_TRUE(answered) << "a request waited for the workspace lock while an answer was being written";
    EXPECT_EQ(scoped.get().json(), (Json{{"root", first}}));
}

}  // namespace
}  // namespace zabrel::editor::test
