#include "editor/desktop.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "base/engine.hpp"
#include "base/plugin.hpp"
#include "editor/desktop/window.hpp"
#include "editor/frame.hpp"
#include "editor/server.hpp"
#include "site/html.hpp"
#include "update/update.hpp"

namespace zabrel::editor::desktop {

namespace {

// The languages the text fields are checked in (Debian's Hunspell dictionaries).
constexpr const char* SPELL_LANGUAGES = "ru_RU,en_US";

// A mark no other program knows: the server tells the window's own requests by it.
std::string new_mark() {
    std::random_device random;
    std::string mark;
    static constexpr char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) mark += HEX[random() % 16];
    return mark;
}

int say(std::string_view message) {
    std::cout.flush();
    std::cerr << "\n  " << message << "\n\n";
    return 1;
}

}  // namespace

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

std::string failure_page(std::string_view message) {
    std::string body;
    std::size_t start = 0;
    while (start <= message.size()) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        const std::string_view line = message.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) body += "<p>" + site::html::esc(line) + "</p>";
        start = end + 1;
    }
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + site::html::esc(engine::APP_NAME) +
           "</title><style>"
           ":root{color-scheme:light dark}"
           "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
           "font:15px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
           ".box{max-width:30rem;padding:2rem;text-align:center}"
           "h1{font-size:1.1rem;margin:0 0 1rem}"
           "p{margin:0 0 .5rem;opacity:.85}"
           "</style></head><body><div class=\"box\"><h1>" +
           site::html::esc(std::string(engine::APP_NAME) + " не запустился") + "</h1>" + body + "</div></body></html>\n";
}

int main(const std::vector<std::string>& args, const Options& options) {
    const int port = options.port;
    // Without a display the toolkit would abort the program, and a window could not show why.
    if (!has_display())
        return say("Для своего окна редактору нужен графический экран, а его нет (не задана переменная DISPLAY).\n"
                   "  Откройте редактор в браузере: zabrel <папка>");
    const ZabrelDesktopTable* window = nullptr;
    try {
        window = &plugin::load_table<ZabrelDesktopTable>("desktop", ZABREL_DESKTOP_VERSION);
    } catch (const plugin::PluginError& error) {
        return say(std::string("Своё окно редактора недоступно: программа установлена не полностью.\n  (") +
                   error.what() + ")\n  Откройте редактор в браузере: zabrel <папка>");
    }
    if (const char* why = window->start()) return say(std::string("Не удалось открыть окно редактора: ") + why);

    std::unique_ptr<Server> server;
    try {
        server = prepare(args, editor_routes(), port);
    } catch (const CannotStart& error) {
        // A packaged application has no console: the window is the only place to say why.
        window->show_html(std::string(engine::APP_NAME).c_str(), failure_page(error.what()).c_str(), FAILURE_WIDTH,
                          FAILURE_HEIGHT);
        return 1;
    }
    const std::string mark = options.mark.empty() ? new_mark() : options.mark;
    set_window_mark(mark);
    std::thread serving([&server] { server->serve(); });

    set_folder_picker([window](const std::string& start) {
        char* chosen = window->pick_folder(start.c_str());
        std::string out = chosen ? chosen : "";
        window->release(chosen);
        return out;
    });
    set_close_window([window] { window->close_window(); });

    const std::string url = url_for(port);
    const std::string agent_mark = std::string(WINDOW_MARK_PREFIX) + mark;
    const ZabrelEditorWindow editor{engine::APP_NAME.data(), url.c_str(), agent_mark.c_str(), WIDTH,
                                    HEIGHT,                  MIN_WIDTH,   MIN_HEIGHT,        SPELL_LANGUAGES};
    window->run_editor(&editor);

    set_folder_picker({});
    set_close_window({});
    // The page's last save may still be on its way, or being written: let it finish first.
    using namespace std::chrono_literals;
    server->drain(300ms, 3s);
    // A check or a download in progress ends now instead of holding the closing program.
    update::shut_down();
    server->stop();
    serving.join();
    return 0;
}

}  // namespace zabrel::editor::desktop
