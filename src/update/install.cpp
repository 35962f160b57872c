/*
 * Hands the replacement of the running program to a script: it checks that this copy can be
 * replaced, writes a script with the paths and process id filled in, and starts it detached.
 * install and rollback gather the system, the application's place and the process id into a
 * Target, and install_for and rollback_for do the work from that alone. Refusals are thrown as
 * Conflict before a script is written. The folder passed in is shared with the start-up code in
 * records.cpp, which reads the note and the marker left there.
 */
#include "update/install.hpp"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/engine.hpp"
#include "projects/errors.hpp"
#include "update/feed.hpp"
#include "update/scripts.hpp"

namespace zabrel::update {

namespace fs = std::filesystem;

namespace {

// Guards spawn_hook, which set_spawn may change while another thread is starting a script.
std::mutex spawn_mutex;
std::function<void(const std::vector<std::string>&)> spawn_hook;

// In a process group of its own, with no terminal: the script outlives the program.
void start_apart(const std::vector<std::string>& argv) {
    std::function<void(const std::vector<std::string>&)> hook;
    {
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call set_spawn without a deadlock.
        std::lock_guard lock(spawn_mutex);
        hook = spawn_hook;
    }
    if (hook) hook(argv);
    else process::spawn_detached(argv);
}

// A folder that does not exist or cannot be examined counts as not writable too, since access then
// fails as well.
bool writable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Compares the text of the paths only, so both should be canonical first. From /b/build, the path
// /b/build/bin/x gives "bin/x" and lies below; /b/other gives "../other" and does not. The folder
// itself gives "." and counts as below; an empty result means that no relative path exists.
bool below(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// A copy built from a source checkout runs from its build folder, or finds no engine folder of
// its own and takes the source folder's.
bool run_from_sources(const fs::path& executable) {
    std::error_code ec;
    const fs::path build = fs::weakly_canonical(ZABREL_BUILD_DIR, ec);
    if (!ec && below(fs::weakly_canonical(executable, ec), build)) return true;
    return fs::weakly_canonical(engine::dir(), ec) == fs::weakly_canonical(ZABREL_SOURCE_ENGINE, ec);
}

void write_script(const fs::path& path, const std::string& text) {
    files::write_atomic(path, text);
    // Mode 755. The macOS scripts are started by their own path, with no shell named in front, so
    // without the execute bit the start would fail. A failure here throws, and the script is not
    // started.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// "Zabrel.app" becomes "Zabrel"; a name without the ending is returned whole.
std::string app_name(const fs::path& app) {
    std::string name = app.filename().string();
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

// These three names are the agreement between one run and the next: the scripts receive the full
// paths, and the next start looks for the same files. After a rename, whatever an earlier copy
// left would no longer be found.
fs::path note_path(const fs::path& folder) { return folder / "не-встало.txt"; }
fs::path marker_path(const fs::path& folder) { return folder / "обновление.json"; }
fs::path previous_build(const fs::path& folder) { return folder / "Предыдущая версия.app"; }

std::optional<fs::path> installed_app(const fs::path& executable, std::string_view system, bool from_sources) {
    if (from_sources) return std::nullopt;
    if (system == "darwin") {
        // From /Applications/Zabrel.app/Contents/MacOS/Zabrel the walk visits MacOS, then
        // Contents, then returns Zabrel.app. The root test is needed because the root is its own
        // parent and the loop would not end there; the empty test ends the walk of a relative
        // path.
        for (fs::path folder = executable.parent_path(); !folder.empty() && folder != folder.root_path();
             folder = folder.parent_path())
            if (folder.filename().string().ends_with(".app")) return folder;
        return std::nullopt;
    }
    return executable.parent_path();
}

std::optional<fs::path> installed_app() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return installed_app(executable, current_system(), run_from_sources(executable));
}

CanInstall can_install(const std::optional<fs::path>& app, std::string_view system) {
    // Comes first because the later checks dereference app.
    if (!app) return {false, "Программа запущена из исходников — обновляйтесь через git"};
    if (system != "darwin" && system != "win32")
        return {false, "Установка обновления для " + std::string(system) + " пока не сделана"};
    if (app->string().starts_with("/Volumes/"))
        return {false, "Программа запущена из образа. Перетащите Zabrel в «Программы» и обновляйтесь оттуда"};
    // The right to write is asked of the folder that holds the application, not of the application
    // itself: putting another bundle in its place changes the entries of that folder.
    const fs::path folder = app->parent_path();
    if (!writable(folder))
        return {false, "Нет прав на папку " + folder.string() +
                           ". Обновление ставится с правами администратора или из папки, куда вам можно писать"};
    return {true, ""};
}

CanInstall can_install() { return can_install(installed_app(), current_system()); }

// The width is fixed because calendar_day in records.cpp accepts exactly ten characters. A tm_year
// of 125, tm_mon of 2 and tm_mday of 1 give "2025-03-01".
std::string local_date(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    // Room for three ints of full width with their dashes, 35 characters and the closing null.
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

Json install_for(const Target& target, const fs::path& build, const fs::path& folder, const std::string& version,
                 const std::string& came_from, const std::string& digest, std::time_t now) {
    // Passing this check also guarantees what follows: target.app holds a value, and the system is
    // either darwin or win32, so the else branch below means Windows.
    const auto allowed = can_install(target.app, target.system);
    if (!allowed.can) throw Conflict(allowed.reason);
    std::error_code ec;
    if (!fs::is_regular_file(build, ec)) throw Conflict("Скачанной сборки нет на месте");
    files::make_folders(folder);
    const std::string date = local_date(now);
    // What an earlier attempt left must go before the new script starts; otherwise the next start
    // could take an old note or marker for the outcome of this one. A file that is not there is no
    // error.
    fs::remove(note_path(folder), ec);
    fs::remove(marker_path(folder), ec);
    fs::path keep;
    if (target.system == "darwin") {
        keep = previous_build(folder);
        const fs::path script = folder / "поставить.sh";
        // The fields are filled by position and nearly all are strings, so a swapped pair would
        // still compile: keep the order of MacInstall. The marker's text is fixed now, while the
        // version and the date are known, and travels inside the script.
        write_script(script, macos_install_script({target.pid, target.app->string(), app_name(*target.app),
                                                   build.string(), digest, keep.string(), note_path(folder).string(),
                                                   marker_path(folder).string(), marker_text(version, came_from, date)}));
        start_apart({script.string()});
    } else {
        // The setup program keeps no previous build: the path names that.
        keep = folder / "предыдущей версии нет";
        const fs::path script = folder / "postavit.bat";
        write_script(script, windows_install_script({target.pid, target.app->string(), build.string(), digest,
                                                     note_path(folder).string(), marker_path(folder).string(),
                                                     batch_marker_text(version, came_from, date)}));
        // A batch file is run by cmd, not by itself, hence the interpreter in front.
        start_apart({"cmd", "/c", script.string()});
    }
    // Nothing has been replaced yet at this point: the answer only says that the script is running
    // and where the previous build is to be kept.
    return {{"ok", true}, {"restarting", true}, {"keep", keep.string()}};
}

Json install(const fs::path& build, const fs::path& folder, const std::string& version, const std::string& came_from,
             const std::string& digest) {
    return install_for({std::string(current_system()), installed_app(), static_cast<long>(::getpid())}, build, folder,
                       version, came_from, digest, std::time(nullptr));
}

// Needs no digest and no marker: the build comes from the previous-build folder, and the returning
// copy recognises itself in read_rollback by comparing its version with the recorded
// "updatedFrom".
Json rollback_for(const Target& target, const fs::path& folder) {
    if (target.system != "darwin") throw Conflict("Возврат прежней версии пока сделан только для macOS");
    std::error_code ec;
    if (!fs::is_directory(previous_build(folder), ec)) throw Conflict("Прежней версии рядом нет");
    if (!target.app) throw Conflict("Программа запущена из исходников");
    const fs::path parent = target.app->parent_path();
    if (!writable(parent)) throw Conflict("Нет прав на папку " + parent.string());
    // The settings stay as they are: the returning copy clears them, and a failed rollback must
    // leave the offer standing.
    const fs::path script = folder / "вернуть.sh";
    write_script(script, macos_rollback_script({target.pid, target.app->string(), app_name(*target.app),
                                                previous_build(folder).string(), note_path(folder).string()}));
    start_apart({script.string()});
    return {{"ok", true}, {"restarting", true}};
}

Json rollback(const fs::path& folder) {
    return rollback_for({std::string(current_system()), installed_app(), static_cast<long>(::getpid())}, folder);
}

namespace testing {
// Holds for the whole process until the next call. A start that has already copied the old hook
// still uses it.
void set_spawn(std::function<void(const std::vector<std::string>&)> spawn) {
    std::lock_guard lock(spawn_mutex);
    spawn_hook = std::move(spawn);
}
}  // namespace testing

}  // namespace zabrel::update
