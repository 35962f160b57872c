#pragma once
// The editor server's connections below the HTTP frame: how many are served at once, where the
// rest wait, and the deadlines that free a connection whose client is too slow. Nothing here
// knows HTTP; the server gives a connection's socket to a served thread once it has bytes to read.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zabrel::editor {

using Clock = std::chrono::steady_clock;

// Shuts down connections past their deadline: a blocking read or write then returns at once
// (SO_RCVTIMEO does nothing for the server's blocking reads). An entry leaves the table before
// its socket is closed, so a reused descriptor is never hit.
class Watchdog {
public:
    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    std::uint64_t add(int fd, Clock::time_point deadline);
    void extend(std::uint64_t id, Clock::time_point deadline);
    // Whether the connection was cut (or is no longer known).
    bool expired(std::uint64_t id);
    void remove(std::uint64_t id);
    void shutdown_all();

private:
    struct Entry {
        int fd;
        Clock::time_point deadline;
        bool expired;
    };
    static void cut(Entry& entry);
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::uint64_t, Entry> m_entries;
    std::uint64_t m_last = 0;
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts once the rest is built
};

// Accepted connections wait here, without a thread, until their client sends something; then at
// most `served` of them are served at once, each on a thread of its own, and the rest wait their
// turn. A thousand idle connections (browser tabs that opened one and sent nothing, or a page
// that opens many) cost a descriptor each and hold up nobody: when the room is full, the
// connection that has waited longest without a byte is closed to make room.
class WaitingRoom {
public:
    struct Limits {
        std::size_t served = 64;     // threads serving requests at once
        std::size_t waiting = 4096;  // connections accepted and not yet served
    };
    // Serves one connection on the calling thread; the descriptor is its to close.
    using Serve = std::function<void(int fd, Clock::time_point accepted)>;

    WaitingRoom(Limits limits, std::chrono::milliseconds idle_limit, Serve serve);
    // Closes whatever still waits; threads still serving finish on their own.
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // Takes an accepted connection. Waits while the room is full of connections that have sent
    // something, so that the rest wait in the listen queue.
    void enter(int fd);
    // Waits up to `limit` for the threads serving to finish; whether they did.
    bool drain(std::chrono::milliseconds limit);
    // How many connections wait, and how many are being served.
    std::size_t waiting();
    std::size_t served();

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_watcher;
};

}  // namespace zabrel::editor
