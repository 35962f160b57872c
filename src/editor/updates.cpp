#include "editor/updates.hpp"

#include <chrono>
#include <thread>

#include "editor/server.hpp"
#include "update/update.hpp"

namespace zabrel::editor {

namespace {

// The desktop window closes 1.2 s after the answer, so that the answer reaches the page first;
// `closing` tells the page whether the program closes by itself (in a browser the writer quits).
Json closing_after(Json answer) {
    const CloseWindow close = close_window();
    answer["closing"] = static_cast<bool>(close);
    if (close)
        std::thread([close] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            close();
        }).detach();
    return answer;
}

}  // namespace

void add_update_routes(Router& router) {
    router.post["/api/update/check"] = [](const Json&) { return update::check_for_update(); };
    router.post["/api/update/download"] = [](const Json&) { return update::start_download(); };
    router.post["/api/update/progress"] = [](const Json&) { return update::download_progress(); };
    router.post["/api/update/cancel"] = [](const Json&) {
        update::cancel_download();
        return Json{{"ok", true}};
    };
    router.post["/api/update/forget"] = [](const Json&) {
        update::forget_note();
        return Json{{"ok", true}};
    };
    router.post["/api/update/install"] = [](const Json& body) {
        return closing_after(update::install_downloaded(json::text_field(body, "file")));
    };
    router.post["/api/update/rollback"] = [](const Json&) { return closing_after(update::roll_back()); };
}

}  // namespace zabrel::editor
