/*
 * Starts child programs with posix_spawnp and, for run, carries their input and output over three
 * pipes. One poll loop feeds the input and drains both outputs together, so a child filling one
 * stream cannot stall on another. The loop ends at end of file on both outputs or at the deadline;
 * only then is the child reaped and its status read. A detached child gets /dev/null instead of
 * pipes and a thread of its own to reap it. The remaining functions look up a program on PATH and
 * the user's login name.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/error.hpp"

extern char** environ;

namespace zabrel::process {

namespace {

// Owns both ends of a pipe; -1 marks an end already closed, so closing twice does nothing and the
// destructor cleans up after an exception.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps these descriptors out of the started program, which gets just the dup2
        // copies on 0 to 2. If it inherited the write end of its own input, it would never see end
        // of file there.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Variables keep the order of this process's environment, with new ones last. Removal comes before
// the additions, so a name in both lists ends up set: unset A with extra A=2 gives A=2.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra,
                                          const std::vector<std::string>& unset) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        auto key = entry.substr(0, eq);
        if (!env.count(key)) order.push_back(key);
        env[key] = entry.substr(eq + 1);
    }
    for (const auto& key : unset) env.erase(key);
    for (const auto& [key, value] : extra) {
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
        env[key] = value;
    }
    std::vector<std::string> out;
    for (const auto& key : order)
        if (env.count(key)) out.push_back(key + "=" + env[key]);
    return out;
}

// Writes to a child's input with SIGPIPE blocked in this thread: a child that closed its input
// makes the write fail with EPIPE instead of killing the whole program. The signal the failed
// write raised is taken back before the mask is restored, unless one was already pending.
ssize_t write_to_child(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A standard signal is not queued, so one already pending merges with the one raised by the
    // write. Taking it back would then lose a signal meant for someone else.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        // A zero timeout makes this a poll: it returns at once even if no signal is there.
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The caller tells EAGAIN and EINTR from real failures by errno, which the signal calls above
    // may have overwritten.
    errno = error;
    return n;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the spawn is done. The closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result run(const std::vector<std::string>& argv_in, const Options& options) {
    if (argv_in.empty()) throw Error("run: no program");
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // This runs in the child, so the calling process keeps its own folder.
    if (options.folder) posix_spawn_file_actions_addchdir_np(&actions, options.folder->c_str());
    // The child starts with no signal blocked and SIGPIPE at its default, whatever the calling
    // thread has blocked (the browser mode blocks SIGINT on some threads).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv = argv_in;
    auto args = pointers(argv);
    std::vector<std::string> env = environment_with(options.env, options.unset);
    auto envp = pointers(env);

    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so the message below is made from rc and not
    // from errno.
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The child's ends must be closed here too. While this process held a write end, reading the
    // outputs would never reach end of file; while it held the input's read end, a write to a
    // child that had gone would not fail with EPIPE.
    in.close_read();
    out.close_write();
    err.close_write();

    Result result;
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child end of file instead of a wait for
    // input.
    if (options.input.empty()) in.close_write();
    // A full pipe answers EAGAIN instead of blocking: a child that writes much before it reads
    // never leaves both sides waiting on each other.
    else ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buffer[65536];
    // What counts is end of file on both outputs, not the child's exit: a process it started that
    // still holds one of them keeps the loop going until the deadline, if there is one.
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
        if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
        if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
        int wait_ms = -1;
        if (options.timeout.count() > 0) {
            // The remaining time is worked out anew each round, so output or interruptions do not
            // extend the limit. It is cut to whole milliseconds: with 0.4 ms left it is 0 and
            // counts as expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // In a session of its own the child leads its process group: what it started
                // (a helper holding the connection) goes with it.
                if (options.own_session) ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        for (int k = 0; k < count; ++k) {
            // poll also reports hang-ups and errors that were not asked for; the read or write
            // below then meets them and closes the end.
            if (!fds[k].revents) continue;
            if (fds[k].fd == in.write) {
                const ssize_t n = write_to_child(in.write, options.input.data() + written, options.input.size() - written);
                // Nothing was written, so the same bytes are offered again in the next round. A
                // pipe may also take just part of the input, which is why the offset is kept in
                // written.
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n > 0) written += static_cast<std::size_t>(n);
                // Closing tells the child that its input is complete; after a failed write it also
                // keeps the dead pipe out of the next poll.
                if (n < 0 || written >= options.input.size()) in.close_write();
                continue;
            }
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[k].fd == out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // The end becomes -1 and is no longer polled. A read error other than an
                // interruption is treated like end of file.
                if (fds[k].fd == out.read) out.close_read(); else err.close_read();
            }
        }
    }
    // A child may also end, closing its output, before a write to it was even tried.
    result.input_refused = written < options.input.size();
    // This must come before the wait: a child that closed its outputs but still reads its input to
    // the end would otherwise never finish, and waitpid would block.
    in.close_write();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An exit with code 3 gives 3; death by a signal gives -1, as does a timeout, even if the
    // child managed to exit just before the kill.
    result.status = (!result.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

// The child inherits the environment unchanged. A failed start still reaches the caller as an
// Error, because posix_spawnp reports it before the reaping thread is made.
void spawn_detached(const std::vector<std::string>& argv_in) {
    if (argv_in.empty()) throw Error("spawn: no program");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> argv = argv_in;
    auto args = pointers(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The child is not waited for; a thread reaps it so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

// A name with a slash is tested as it stands and never looked up on PATH. Otherwise the first
// folder with an executable match wins, so the order of PATH matters.
std::optional<std::filesystem::path> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry means the current folder: "/usr/bin::/opt" tries /usr/bin, then ".", then
        // /opt.
        if (dir.empty()) dir = ".";
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> login_name() {
    // The account of the effective user comes first; the environment, which can be set to
    // anything, is asked only when that account gives no name. Empty names are passed over in
    // both.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return std::string(pw->pw_name);
    for (const char* var : {"LOGNAME", "USER", "USERNAME"})
        if (const char* v = std::getenv(var); v && *v) return std::string(v);
    return std::nullopt;
}

}  // namespace zabrel::process
