// Browser mode: the server runs on the main thread and the default browser shows the editor.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/engine.hpp"
#include "base/process.hpp"
#include "editor/server.hpp"
#include "update/update.hpp"

namespace zabrel::editor {

namespace {

// Opens the address in the default browser; false when there is no way to (no opener program,
// or on Linux no display to show a browser on).
bool open_browser(const std::string& url) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
#endif
    const auto program = process::find_program(opener);
    if (!program) return false;
    try {
        process::spawn_detached({program->string(), url});
    } catch (const Error&) {
        return false;
    }
    return true;
}

// A one-shot timer that can be called off when the editor stops first.
class BrowserTimer {
public:
    explicit BrowserTimer(std::string url)
        : m_thread([this, url = std::move(url)] {
              std::unique_lock lock(m_mutex);
              if (m_wake.wait_for(lock, std::chrono::milliseconds(700), [&] { return m_cancelled; })) return;
              lock.unlock();
              if (!open_browser(url))
                  std::cout << "  Браузер не открылся сам: откройте адрес " << url << " в браузере.\n" << std::flush;
          }) {}
    ~BrowserTimer() {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;  // last: it starts once the rest is built
};

}  // namespace

int run_browser(const std::vector<std::string>& args, Router router, int port) {
    // Ctrl+C is taken by a thread of its own; SIGINT is blocked before any other thread starts,
    // so that every thread inherits the mask and none of them dies of it.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    struct RestoreMask {
        sigset_t mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};

    std::unique_ptr<Server> server;
    try {
        server = prepare(args, std::move(router), port);
    } catch (const CannotStart& error) {
        std::cout.flush();
        std::istringstream lines(error.what());
        std::string line;
        std::cerr << "\n";
        while (std::getline(lines, line)) std::cerr << "  " << line << "\n";
        std::cerr << "\n" << std::flush;
        return 1;
    }
    std::cout << "\n  " << engine::APP_NAME << " " << engine::version() << "\n"
              << "  Открыт по адресу " << server->url() << "\n"
              << "  Чтобы закрыть, нажмите Ctrl+C или просто закройте это окно.\n\n"
              << std::flush;

    std::thread interrupter([&] {
        int signal_number = 0;
        sigwait(&interrupt, &signal_number);
        server->stop();
    });
    {
        BrowserTimer timer(server->url());
        server->serve();
    }
    // A check or a download in progress ends now instead of holding the closing program.
    update::shut_down();
    interrupter.join();
    std::cout << "\n  Редактор остановлен.\n" << std::flush;
    return 0;
}

}  // namespace zabrel::editor
