#include "editor/connections.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zabrel::editor {

// ---- Watchdog ---------------------------------------------------------------------------------

Watchdog::Watchdog() : m_thread([this] { loop(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t Watchdog::add(int fd, Clock::time_point deadline) {
    std::lock_guard lock(m_mutex);
    m_entries[++m_last] = {fd, deadline, false};
    return m_last;
}

void Watchdog::extend(std::uint64_t id, Clock::time_point deadline) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(id); it != m_entries.end()) it->second.deadline = deadline;
}

bool Watchdog::expired(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    return it == m_entries.end() || it->second.expired;
}

void Watchdog::remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(id);
}

void Watchdog::shutdown_all() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, entry] : m_entries) cut(entry);
}

void Watchdog::cut(Entry& entry) {
    if (entry.expired) return;
    ::shutdown(entry.fd, SHUT_RDWR);
    entry.expired = true;
}

void Watchdog::loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(50));
        const auto now = Clock::now();
        for (auto& [id, entry] : m_entries)
            if (entry.deadline <= now) cut(entry);
    }
}

// ---- Waiting room -----------------------------------------------------------------------------

namespace {

struct Waiting {
    int fd;
    Clock::time_point accepted;
};

}  // namespace

struct WaitingRoom::State {
    Limits limits;
    std::chrono::milliseconds idle_limit;
    Serve serve;
    int wake[2] = {-1, -1};  // a byte in the pipe wakes the watcher

    std::mutex mutex;
    std::condition_variable room_free, all_done;
    std::vector<Waiting> incoming;  // entered, not yet watched
    std::deque<Waiting> ready;      // sent something, waiting for a thread
    std::size_t idle = 0;           // watched, silent so far (the watcher's own list)
    std::size_t served = 0;
    bool stopping = false;

    // The last thread still serving may outlive the room itself.
    ~State() {
        ::close(wake[0]);
        ::close(wake[1]);
    }
    void wake_watcher() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);  // a full pipe wakes it already
    }
};

namespace {

using State = WaitingRoom::State;

void start_thread(const std::shared_ptr<State>& state, Waiting first);

// Hands waiting connections to threads while fewer than the limit serve. Under the mutex.
void dispatch(const std::shared_ptr<State>& state) {
    while (!state->ready.empty() && state->served < state->limits.served) {
        const Waiting next = state->ready.front();
        state->ready.pop_front();
        ++state->served;
        start_thread(state, next);
    }
}

// A serving thread: its connection, then the next that waits, until none does.
void serve_in_turn(const std::shared_ptr<State>& state, Waiting current) {
    for (;;) {
        try {
            state->serve(current.fd, current.accepted);
        } catch (...) {
            // The connection's own failures are answered inside; nothing may end the thread early.
        }
        std::lock_guard lock(state->mutex);
        state->room_free.notify_all();
        if (!state->stopping && !state->ready.empty()) {
            current = state->ready.front();
            state->ready.pop_front();
            continue;
        }
        --state->served;
        state->all_done.notify_all();
        return;
    }
}

void start_thread(const std::shared_ptr<State>& state, Waiting first) {
    try {
        std::thread([state, first] { serve_in_turn(state, first); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the connection is closed unanswered.
        --state->served;
        ::close(first.fd);
    }
}

// Watches the silent connections: one that sends something (or hangs up) goes to the threads,
// one past the idle limit is closed, and the one silent longest makes room when the room is full.
void watch(const std::shared_ptr<State>& state) {
    std::deque<Waiting> idle;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) break;
            for (const auto& entered : state->incoming) idle.push_back(entered);
            state->incoming.clear();
            while (!idle.empty() && idle.size() + state->ready.size() > state->limits.waiting) {
                ::close(idle.front().fd);
                idle.pop_front();
            }
            state->idle = idle.size();
            state->room_free.notify_all();
        }
        polled.assign(1, pollfd{state->wake[0], POLLIN, 0});
        for (const auto& waiting : idle) polled.push_back(pollfd{waiting.fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 50) < 0 && errno != EINTR) continue;
        char drained[256];
        while (::read(state->wake[0], drained, sizeof drained) > 0) {
        }
        const auto now = Clock::now();
        std::deque<Waiting> still;
        std::vector<Waiting> woken;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (polled[i + 1].revents != 0) woken.push_back(idle[i]);
            else if (now - idle[i].accepted >= state->idle_limit) ::close(idle[i].fd);
            else still.push_back(idle[i]);
        }
        idle.swap(still);
        std::lock_guard lock(state->mutex);
        for (const auto& waiting : woken) state->ready.push_back(waiting);
        state->idle = idle.size();
        dispatch(state);
        state->room_free.notify_all();
    }
    for (const auto& waiting : idle) ::close(waiting.fd);
    std::lock_guard lock(state->mutex);
    for (const auto& waiting : state->incoming) ::close(waiting.fd);
    for (const auto& waiting : state->ready) ::close(waiting.fd);
    state->incoming.clear();
    state->ready.clear();
    state->idle = 0;
}

}  // namespace

WaitingRoom::WaitingRoom(Limits limits, std::chrono::milliseconds idle_limit, Serve serve)
    : m_state(std::make_shared<State>()) {
    m_state->limits = limits;
    m_state->idle_limit = idle_limit;
    m_state->serve = std::move(serve);
    if (::pipe2(m_state->wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::system_category(), "pipe");
    m_watcher = std::thread([state = m_state] { watch(state); });
}

WaitingRoom::~WaitingRoom() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->room_free.notify_all();
    }
    m_state->wake_watcher();
    m_watcher.join();
}

void WaitingRoom::enter(int fd) {
    {
        std::unique_lock lock(m_state->mutex);
        const auto has_room = [&] {
            const std::size_t held = m_state->incoming.size() + m_state->idle + m_state->ready.size();
            // A silent connection can always be closed to make room, so only a room full of
            // connections that sent something keeps the next one in the listen queue.
            return m_state->stopping || held < m_state->limits.waiting || m_state->idle > 0;
        };
        m_state->room_free.wait(lock, has_room);
        if (m_state->stopping) {
            ::close(fd);
            return;
        }
        m_state->incoming.push_back({fd, Clock::now()});
    }
    m_state->wake_watcher();
}

bool WaitingRoom::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->all_done.wait_for(lock, limit, [&] { return m_state->served == 0; });
}

std::size_t WaitingRoom::waiting() {
    std::lock_guard lock(m_state->mutex);
    return m_state->incoming.size() + m_state->idle + m_state->ready.size();
}

std::size_t WaitingRoom::served() {
    std::lock_guard lock(m_state->mutex);
    return m_state->served;
}

}  // namespace zabrel::editor
