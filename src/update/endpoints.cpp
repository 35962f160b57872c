// The editor's update operations over the program's own feed, folder and download state.
#include <system_error>

#include "base/utf8.hpp"
#include "base/engine.hpp"
#include "projects/workspace.hpp"
#include "update/download.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/update.hpp"

namespace zabrel::update {

namespace fs = std::filesystem;

// Passes the editor's update requests to the feed check, the one download state of the process and
// the installer, which share one update folder. A check that fails throws before its time is
// saved; one that succeeds also records the offered version and adopts a build left by an earlier
// run. Installing relies on the file name and digest held in the download state, so it needs a
// finished or adopted download first.
Json check_for_update() {
    Json result = check(engine::version());
    workspace::save_app_settings(Json{{"updateCheckedAt", std::to_string(std::time(nullptr))}});
    const bool rolled_back = remember_version(json::text_field(result, "version"));
    adopt_downloaded(result);
    result["rolledBack"] = rolled_back;
    return result;
}

Json start_download() { return DOWNLOAD().start(update_dir()); }

Json download_progress() { return DOWNLOAD().state(); }

void cancel_download() { DOWNLOAD().cancel(); }

void forget_note() {
    std::error_code ec;
    fs::remove(note_path(update_dir()), ec);
}

Json install_downloaded(std::string_view file) {
    Downloading& state = DOWNLOAD();
    if (file.empty() || file.find_first_of("/\\") != std::string_view::npos) throw Conflict("Плохое имя файла сборки");
    if (file != state.file()) throw Conflict("Эта сборка не скачивалась — скачайте заново");
    const fs::path folder = update_dir();
    const fs::path build = folder / std::string(file);
    std::error_code ec;
    if (!fs::is_regular_file(build, ec)) throw Conflict("Скачанной сборки нет на месте");
    const std::string digest = state.digest();
    // Hashed again because the file has lain on disk since it was verified. On a mismatch both the
    // file and the state are dropped, so the next try must download anew.
    if (file_sha256(build) != digest) {
        fs::remove(build, ec);
        state.forget();
        throw fail("fingerprint", "Скачанная сборка изменилась после проверки — файл не тот");
    }
    // Two windows would start two scripts for one process, and the second would delete the
    // previous build the first had just set aside.
    if (!state.begin_install()) throw Conflict("Обновление уже ставится");
    // The install flag is released only when install throws, so a failed install can be tried
    // again while one that returns keeps the flag set.
    try {
        return install(build, folder, state.version(), engine::version(), digest);
    } catch (...) {
        state.end_install();
        throw;
    }
}

Json roll_back() { return rollback(update_dir()); }

void run_startup_steps(std::time_t now) {
    const fs::path folder = update_dir();
    read_update_marker(folder, engine::version(), now);
    read_rollback(engine::version());
    tidy_update(folder, now);
}

Json rollback_state() { return rollback_info(update_dir()); }

std::string note() { return update_note(update_dir()); }

std::string_view support() { return support_mail(); }

void shut_down() { stop_all(); }

}  // namespace zabrel::update
