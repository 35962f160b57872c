// Connections that send nothing cost no thread, and the connections served at once are bounded:
// idle connections never keep a second window's request waiting, and the room closes the one
// silent longest when it is full.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>

#include "editor/connections.hpp"
#include "server_fixture.hpp"

namespace zabrel::editor::test {
namespace {

long threads_now() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stol(line.substr(8));
    return -1;
}

// Waits (up to a generous limit, never as a measure of speed) until the condition holds.
template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class ConnectionsTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Router router;
        router.get["/api/echo"] = [](std::string_view, const Query&) -> GetAnswer { return Json{{"ok", true}}; };
        // Idle connections stay far longer than the test: only being served frees them.
        start(std::move(router), {60000ms, 60000ms, 500ms});
    }
};

// At about 20 000 idle connections a request once waited 12 s and the process held 1.7 GB: each
// connection had a thread of its own from the moment it was accepted.
TEST_F(ConnectionsTest, AThousandIdleConnectionsHoldUpNobody) {
    const long before = threads_now();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Give the server every chance to have taken them in.
    EXPECT_TRUE(eventually([&] { return get("/api/echo").status == 200; }));
    EXPECT_LT(threads_now() - before, 100) << "a thread per idle connection";
    // A request from a second window is answered while the thousand still wait; each of them is
    // still open, none was answered or dropped.
    EXPECT_EQ(get("/api/echo").status, 200);
    std::size_t open = 0;
    for (const int fd : idle) {
        pollfd poll_fd{fd, POLLIN, 0};
        open += ::poll(&poll_fd, 1, 0) == 0;
    }
    EXPECT_EQ(open, idle.size());
    // Once they speak they are served like any other.
    const std::string request = request_bytes("GET", "/api/echo", own_get());
    for (int i = 0; i < 10; ++i) send_all(idle[static_cast<std::size_t>(i)], request);
    for (int i = 0; i < 10; ++i) {
        bool finished = false;
        EXPECT_EQ(parse_reply(read_to_end(idle[static_cast<std::size_t>(i)], 10s, finished)).status, 200);
    }
    for (const int fd : idle) ::close(fd);
}

// The room on its own, with small limits: a pair of connected sockets for each client.
class RoomTest : public ::testing::Test {
protected:
    struct Client {
        int mine, theirs;
    };
    Client client() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        return {fds[0], fds[1]};
    }
    static bool closed_by_room(int mine) {
        pollfd poll_fd{mine, POLLIN, 0};
        if (::poll(&poll_fd, 1, 0) <= 0) return false;
        char byte;
        return ::recv(mine, &byte, 1, MSG_DONTWAIT) == 0;
    }
    std::mutex mutex;
    std::set<int> served;  // the room's ends that were served
    std::atomic<int> serving{0}, most{0};
    std::atomic<bool> hold{true};
    WaitingRoom::Serve serve = [this](int fd, Clock::time_point) {
        const int now = ++serving;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        while (hold) std::this_thread::sleep_for(1ms);
        {
            std::lock_guard lock(mutex);
            served.insert(fd);
        }
        --serving;
        ::close(fd);
    };
};

TEST_F(RoomTest, AtMostTheLimitIsServedAtOnceAndTheRestWaitTheirTurn) {
    WaitingRoom room({2, 100}, 60s, serve);
    std::vector<Client> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(client());
        ASSERT_EQ(::send(clients.back().mine, "x", 1, MSG_NOSIGNAL), 1);
        room.enter(clients.back().theirs);
    }
    EXPECT_TRUE(eventually([&] { return serving == 2 && room.waiting() == 4; }));
    hold = false;
    EXPECT_TRUE(room.drain(10s));
    EXPECT_EQ(served.size(), 6u);
    EXPECT_EQ(most, 2);
    for (const auto& c : clients) ::close(c.mine);
}

TEST_F(RoomTest, AFullRoomClosesTheConnectionSilentLongest) {
    hold = false;
    WaitingRoom room({2, 3}, 60s, serve);
    std::vector<Client> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(client());
        room.enter(clients.back().theirs);
    }
    EXPECT_TRUE(eventually([&] { return room.waiting() == 3; }));
    // A fourth comes: the first, silent all the while, makes room.
    clients.push_back(client());
    room.enter(clients.back().theirs);
    EXPECT_TRUE(eventually([&] { return closed_by_room(clients[0].mine); }));
    EXPECT_EQ(room.waiting(), 3u);
    // The others are still there and served once they speak.
    for (std::size_t i = 1; i < clients.size(); ++i) ASSERT_EQ(::send(clients[i].mine, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return served.size() == 3;
    }));
    for (const auto& c : clients) ::close(c.mine);
}

TEST_F(RoomTest, AConnectionSilentPastTheLimitIsClosed) {
    WaitingRoom room({2, 10}, 200ms, serve);
    const Client silent = client();
    room.enter(silent.theirs);
    EXPECT_TRUE(eventually([&] { return closed_by_room(silent.mine); }));
    EXPECT_EQ(room.waiting(), 0u);
    ::close(silent.mine);
}

}  // namespace
}  // namespace zabrel::editor::test
