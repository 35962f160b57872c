// Child processes fed with input: a child that stops reading, one that writes much before it
// reads, and one in a session of its own whose helpers outlive it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/process.hpp"

namespace zabrel {
namespace {

using namespace std::chrono_literals;

// More than a pipe holds, so that the writer meets a full pipe or a closed one.
const std::string MEGABYTE(1 << 20, 'x');

process::Options options(std::string input, std::chrono::milliseconds timeout = 0ms, bool own_session = false) {
    process::Options out;
    out.input = std::move(input);
    out.timeout = timeout;
    out.own_session = own_session;
    return out;
}

// Whether a process has ended (gone, or a zombie waiting for its new parent), waiting a moment
// for the signal to land.
bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        ::usleep(10000);
    }
    return false;
}

TEST(ProcessInput, AChildThatNeverReadsItsInputLeavesTheProgramAlive) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"exits at once", {"true"}, 0, ""},
        {"reads a little, then exits", {"head", "-c", "3"}, 0, "xxx"},
        {"closes its input and goes on writing", {"sh", "-c", "exec 0<&-; sleep 0.2; echo done"}, 0, "done\n"},
        {"fails without reading", {"sh", "-c", "exit 4"}, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = process::run(c.argv, options(MEGABYTE));
        // Reaching this line at all is the point: a SIGPIPE would have ended the test program.
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(result.input_refused);
        EXPECT_FALSE(result.timed_out);
    }
    // The signal that the failed writes raised is not left pending for the thread either.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessInput, AllInputReachesAChildThatReadsItAll) {
    const auto result = process::run({"wc", "-c"}, options(MEGABYTE));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(std::stoul(result.out), MEGABYTE.size());
    EXPECT_FALSE(result.input_refused);
}

TEST(ProcessInput, AChildThatWritesMuchBeforeItReadsDoesNotDeadlock) {
    // Two megabytes out before a byte is read: a writer blocked on the full input pipe would never
    // read the output that the child is blocked on.
    const auto result = process::run({"sh", "-c", "head -c 2097152 /dev/zero; wc -c"},
                                     options(MEGABYTE, 60s));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.size(), 2097152u + std::to_string(MEGABYTE.size()).size() + 1);
}

TEST(ProcessSession, AChildOfItsOwnSessionHasNoTerminalAndTakesItsHelpersAlongWhenKilled) {
    // In its own session the child leads a new session: its session id is its own process id.
    const auto stat = process::run({"sh", "-c", "cat /proc/$$/stat"}, options("", 0ms, true));
    ASSERT_EQ(stat.status, 0) << stat.err;
    std::istringstream fields(stat.out.substr(stat.out.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, std::stol(stat.out));
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    // Killed at its time limit, the child takes along the helper it started, which would
    // otherwise live on holding the connection.
    const auto slow = process::run({"sh", "-c", "sleep 30 & echo $!; sleep 30"}, options("", 300ms, true));
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.status, -1);
    const std::string helper = slow.out.substr(0, slow.out.find('\n'));
    ASSERT_FALSE(helper.empty());
    EXPECT_TRUE(gone(std::stoi(helper)));
}

}  // namespace
}  // namespace zabrel
