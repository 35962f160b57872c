#pragma once
// Child processes from argument vectors, never through a shell.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zabrel::process {

struct Options {
    std::optional<std::filesystem::path> folder;              // working folder of the child
    std::vector<std::pair<std::string, std::string>> env;     // added to (or replacing in) the environment
    std::vector<std::string> unset;                           // taken out of the environment
    std::string input;                                        // written to the child's standard input
    std::chrono::milliseconds timeout{0};                     // 0: no limit; past it the child is killed
    // The child gets a session of its own, without a controlling terminal, so that nothing it
    // starts can ask for a password on a terminal nobody watches; a child past its time limit is
    // then killed together with everything it started.
    bool own_session = false;
};

struct Result {
    int status = -1;  // exit status; -1 when the child was killed or could not start
    std::string out;
    std::string err;
    bool timed_out = false;
    // The child did not take all of `input` (it closed its input or ended first); the rest was
    // dropped.
    bool input_refused = false;
};

// Runs the program (looked up on PATH when the name has no slash) and waits for it. A child that
// stops reading its input never ends this program: the write fails (input_refused) and the run
// goes on. Throws Error when it cannot be started at all, with the system's message.
Result run(const std::vector<std::string>& argv, const Options& options = {});

// Starts the program detached (its own session, output discarded) and does not wait for it.
// Throws Error when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

// The full path of a program on PATH, or nothing.
std::optional<std::filesystem::path> find_program(const std::string& name);

// The login name of the user running the program, or nothing when it cannot be told.
std::optional<std::string> login_name();

}  // namespace zabrel::process
