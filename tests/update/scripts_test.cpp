// The macOS install and rollback scripts run by bash with stand-ins of the macOS tools on PATH
// (tests/update/stand-ins: a virtual clock for sleep, ps, hdiutil, ditto, open, xattr, shasum),
// as an unprivileged user so that folder permissions hold; every path holds blanks, quotes, "$",
// backticks and Cyrillic letters. The Windows script is checked as text.
#include <grp.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "../projects/temp_folder.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/scripts.hpp"

namespace zabrel::update {
namespace {

namespace fs = std::filesystem;
using zabrel::testing::put;

// Serves as both user and group; the setpriv arguments in run repeat the number, so the two must
// change together.
constexpr uid_t NOBODY = 65534;

// Lays out an installed program, a downloaded image and the image's contents in a fresh folder for
// each test, then runs a generated script over them. The state folder links the tests with the
// tools the script calls: files put there steer the tools, and calls.log tells what was called.
class MacScript : public ::testing::Test {
public:
    void SetUp() override {
        // An executable here is just a word, so reading the file tells which build lies in a
        // place: "old" is installed, "new" comes from the image.
        put(app / "Contents" / "MacOS" / "Zabrel", "old");
        put(state / "image_contents" / "Zabrel.app" / "Contents" / "MacOS" / "Zabrel", "new");
        // install passes the digest of exactly these bytes unless told otherwise.
        put(image, "image bytes");
        // By default the old process bears the program's own path; tests that need a foreign
        // process overwrite this file.
        put(state / "old_comm", (app / "Contents" / "MacOS" / "Zabrel").string());
    }

    void set(const std::string& name, const std::string& text) { put(state / name, text); }
    // The new version when started: answers its first request (deletes the marker) and keeps
    // running, or not.
    void new_version(bool answers, bool runs) {
        // The snippet is shell text that runs when the program is opened. Its "$1" is the bundle's
        // path and is expanded only then, while the marker and state paths are quoted in now.
        std::string snippet;
        if (answers) snippet += "rm -f " + shell_quote(marker.string()) + "\n";
        if (runs) snippet += "printf '%s\\n' \"$1/Contents/MacOS/Zabrel\" > " + shell_quote((state / "processes").string()) + "\n";
        set("on_open", snippet);
    }

    // Writes the script, hands the sandbox to the unprivileged user, locks the chosen folders,
    // runs, and unlocks them. Returns the script's exit status; a failed check on the error output
    // is recorded by the test without stopping it.
    int run(const std::string& script_text) {
        const fs::path script = update / "script.sh";
        put(script, script_text);
        fs::permissions(script, fs::perms(0755));
        // Root passes every permission check; the scripts run as nobody, as the writer would.
        const bool root = ::geteuid() == 0;
        if (root)
            for (const auto& entry : fs::recursive_directory_iterator(root_dir)) ::lchown(entry.path().c_str(), NOBODY, NOBODY);
        // The recursive walk visits what lies inside root_dir but not root_dir itself.
        if (root) ::lchown(root_dir.c_str(), NOBODY, NOBODY);
        // Locking waits until the test's own files are in place, since a locked folder would
        // refuse them when the tests are not run by root.
        for (const auto& [path, mode] : locked) fs::permissions(path, fs::perms(mode));
        std::vector<std::string> argv;
        if (root) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        const std::string path = std::string(ZABREL_SOURCE_DIR) + "/tests/update/stand-ins:/usr/bin:/bin";
        for (const std::string& a : {std::string("/usr/bin/env"), std::string("-i"), "PATH=" + path,
                                     "LAB_STATE=" + state.string(), "HOME=" + (root_dir / "Иван Петров").string(),
                                     "TMPDIR=" + (root_dir / "tmp").string(), std::string("/bin/bash"), script.string()})
            argv.push_back(a);
        fs::create_directories(root_dir / "tmp");
        // On the first run this folder is created after the change of owner above, so it needs its
        // own.
        if (root) ::lchown((root_dir / "tmp").c_str(), NOBODY, NOBODY);
        const auto result = process::run(argv);
        // Makes the folders writable again for a second run and for clean-up. A locked path must
        // still exist here, because fs::permissions throws for a missing one.
        for (const auto& [path, mode] : locked) fs::permissions(path, fs::perms(0755));
        // Anything printed to standard error fails the test, even when the status is 0.
        EXPECT_EQ(result.err, "");
        return result.status;
    }

    // With no digest given, the one of the original "image bytes" is used, even if a test has
    // rewritten the image; that is how image_changed gets its mismatch.
    int install(std::string digest = "") {
        if (digest.empty()) digest = sha256_hex("image bytes");
        return run(macos_install_script({4321, app.string(), "Zabrel", image.string(), digest, keep.string(), note.string(),
                                         marker.string(), marker_text("1.1.0", "1.0.0", "2026-09-10")}));
    }
    int roll_back() { return run(macos_rollback_script({4321, app.string(), "Zabrel", keep.string(), note.string()})); }

    std::string note_text() { return fs::exists(note) ? files::read(note) : "(no note)"; }
    std::string version_at(const fs::path& bundle) {
        const fs::path exe = bundle / "Contents" / "MacOS" / "Zabrel";
        return fs::exists(exe) ? files::read(exe) : "(none)";
    }
    // Returns the logged lines of one tool in call order. The blank after the name keeps out tools
    // whose names merely begin the same way.
    std::vector<std::string> calls(const std::string& tool) {
        std::vector<std::string> out;
        std::ifstream in(state / "calls.log");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(tool + " ")) out.push_back(line);
        return out;
    }

    // The paths below are built from one another, and members are initialised in the order of
    // declaration, so keep this order.
    zabrel::testing::TempFolder temp;
    fs::path root_dir = temp / "sandbox";
    fs::path apps = root_dir / "Программы $USER `id` 'кв' \"дв\" \\";
    fs::path app = apps / "Zabrel.app";
    fs::path update = root_dir / "Иван Петров" / ".zabrel" / "update";
    fs::path state = root_dir / "state";
    fs::path image = update / "Zabrel 1.1.0 $(id).dmg";
    // These three places come from the program's own functions, so the tests follow if the names
    // change.
    fs::path keep = previous_build(update);
    fs::path note = note_path(update);
    fs::path marker = marker_path(update);
    // Pairs of path and mode, such as 0555; run applies them just before the script and sets 0755
    // afterwards.
    std::vector<std::pair<fs::path, int>> locked;  // folders made read-only for the run
};

TEST_F(MacScript, AnInstallWithProofLeavesTheNewVersionAndThePreviousOneAside) {
    new_version(true, true);
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(version_at(app), "new");
    EXPECT_EQ(version_at(keep), "old");
    EXPECT_EQ(note_text(), "(no note)");
    // The marker is gone because the opened program deleted it, which is the proof the script
    // waits for.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(calls("xattr"), std::vector<std::string>{"xattr -dr com.apple.quarantine " + app.string()});
    // Comparing the whole list also proves that there was exactly one call.
    EXPECT_EQ(calls("open"), std::vector<std::string>{"open " + app.string()});
    EXPECT_EQ(calls("hdiutil").size(), 2u);  // attached and detached
    EXPECT_FALSE(fs::exists(root_dir / "Иван Петров" / "id"));  // nothing inserted ran
}

// The on_open snippet set below replaces the one from new_version and copies the marker at the
// moment the program is opened. The comparison is exact, so a trailing line break would fail it.
TEST_F(MacScript, TheMarkerIsWrittenAfterTheReplacementWithoutALineBreak) {
    new_version(false, false);
    set("on_open", "cp " + shell_quote(marker.string()) + " " + shell_quote((state / "marker-seen").string()) + " 2>/dev/null\n");
    install();
    EXPECT_EQ(files::read(state / "marker-seen"), R"({"to": "1.1.0", "from": "1.0.0", "at": "2026-09-10"})");
}

// The same old_exit makes old_copy_stays fail; here the process has another program's name, and
// the install goes ahead.
TEST_F(MacScript, AProcessNumberTakenByAnotherProgramDoesNotHoldTheInstall) {
    set("old_exit", "1000");
    set("old_comm", "/usr/sbin/cupsd");
    new_version(true, true);
    install();
    EXPECT_EQ(version_at(app), "new");
}

// One way an install can go wrong. The arrange function gets the fixture before the run and may
// set tool behaviour, change files or lock folders.
struct Failure {
    const char* name;
    std::function<void(MacScript&)> arrange;
    std::string note;         // {folder} and {keep} filled in
    const char* app_version;  // what runs from the application's place afterwards
    // It is 0 when the old copy never closed, 1 when one version was started, and 2 when the new
    // one was started and then the previous one again.
    std::size_t opens;        // how often the program was started
};

// MacScript already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class InstallFailures : public MacScript, public ::testing::WithParamInterface<Failure> {};

TEST_P(InstallFailures, LeaveTheirNoteAndAWorkingProgram) {
    const Failure& f = GetParam();
    f.arrange(*this);
    // The script ends with 0 even when the install fails; the outcome is told by the note.
    EXPECT_EQ(install(), 0);
    std::string expected = f.note;
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"{folder}", apps.string()}, {"{keep}", keep.string()}})
        if (const auto at = expected.find(word); at != std::string::npos) expected.replace(at, word.size(), value);
    // The note ends in one line break, which the table leaves out.
    EXPECT_EQ(note_text(), expected + "\n");
    EXPECT_EQ(version_at(app), f.app_version);
    EXPECT_EQ(calls("open").size(), f.opens);
    EXPECT_FALSE(fs::exists(app.string() + ".не-запустилась"));
    // Whatever happened, an image that was attached is detached again.
    const auto hdiutil = calls("hdiutil");
    // There is nothing to detach if the script stopped before attaching or if attaching itself
    // failed.
    if (!hdiutil.empty() && !fs::exists(state / "attach_fails")) {
        EXPECT_TRUE(hdiutil.back().starts_with("hdiutil detach"));
    }
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    MacScript, InstallFailures,
    ::testing::Values(
        Failure{"old_copy_stays", [](MacScript& s) { s.set("old_exit", "1000"); },
                "Программа не закрылась за двадцать секунд. Обновление не ставилось.", "old", 0},
        Failure{"folder_not_writable", [](MacScript& s) { s.locked.push_back({s.apps, 0555}); },
                "Нет прав на папку {folder}. Обновление не ставилось, программа не изменилась.", "old", 1},
        Failure{"image_changed", [](MacScript& s) { put(s.image, "changed bytes"); },
                "Скачанный файл изменился после проверки. Обновление не ставилось, программа не изменилась.", "old", 1},
        Failure{"image_does_not_open", [](MacScript& s) { s.set("attach_fails", "hdiutil: attach failed — образ повреждён"); },
                "Не удалось открыть скачанный образ. Обновление не ставилось. hdiutil: attach failed — образ повреждён",
                "old", 1},
        Failure{"image_without_program", [](MacScript& s) { fs::remove_all(s.state / "image_contents" / "Zabrel.app"); },
                "В скачанном образе нет программы. Обновление не ставилось.", "old", 1},
        Failure{"cannot_set_aside", [](MacScript& s) { s.locked.push_back({s.app, 0555}); },
                "Не удалось отложить прежнюю версию. Обновление не ставилось, программа не изменилась.", "old", 1},
        Failure{"copy_fails_previous_moved_back", [](MacScript& s) { s.set("ditto_fails", "image"); },
                "Новая версия не установилась. Вернули прежнюю, ничего не потеряно.", "old", 1},
        Failure{"copy_fails_previous_copied_back",
                [](MacScript& s) {
                    // The previous build cannot be moved back, only copied.
                    s.set("ditto_fails", "image");
                    // Moving a folder to another parent needs write permission on the folder
                    // itself, while copying needs only reading, so 555 blocks the one and allows
                    // the other. It is done from the snippet because the previous build is not
                    // there until the script sets it aside.
                    s.set("on_ditto_fail", "chmod 555 " + shell_quote(s.keep.string()) + "\n");
                },
                "Новая версия не установилась. Вернули прежнюю, ничего не потеряно.", "old", 1},
        Failure{"copy_fails_nothing_put_back",
                [](MacScript& s) {
                    // The first line alone fails the copy from the image, as in the row above;
                    // with the second, copying the previous build back fails too.
                    s.set("ditto_fails", "image\nПредыдущая");
                    // A complaint from chmod is dropped, since run expects empty error output.
                    s.set("on_ditto_fail", "chmod 555 " + shell_quote(s.keep.string()) + " 2>/dev/null\n");
                },
                "Новая версия не установилась, и вернуть прежнюю не получилось. Она лежит в {keep} — перетащите её на место.",
                "(none)", 1},
        Failure{"runs_but_does_not_answer", [](MacScript& s) { s.new_version(false, true); },
                "Новая версия запустилась, но не отвечает. Программу не меняли обратно; если она не работает, прежняя лежит в {keep}.",
                "new", 1},
        Failure{"does_not_start", [](MacScript& s) { s.new_version(false, false); },
                "Новая версия не заработала. Вернули прежнюю — она снова на месте.", "old", 2},
        Failure{"answers_then_dies", [](MacScript& s) { s.new_version(true, false); },
                "Новая версия не заработала. Вернули прежнюю — она снова на месте.", "old", 2},
        Failure{"does_not_start_nothing_put_back",
                [](MacScript& s) {
                    // The opened program neither answers nor runs, and the on_open below replaces
                    // this snippet. Moving back is blocked by the mode and copying by ditto_fails,
                    // so the new version stays in place.
                    s.new_version(false, false);
                    s.set("ditto_fails", "Предыдущая");
                    s.set("on_open", "chmod 555 " + shell_quote(s.keep.string()) + " 2>/dev/null\n");
                },
                "Новая версия не заработала. Прежняя лежит в {keep} — перетащите её на место.", "new", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The old copy stays for the whole wait: 100 checks of 0.2 seconds make 20 seconds.
TEST_F(MacScript, TheWaitForTheOldCopyIsTwentySecondsOfChecks) {
    set("old_exit", "1000");
    install();
    EXPECT_EQ(calls("sleep").size(), 100u);
    EXPECT_EQ(calls("sleep").front(), "sleep 0.2");
}

// The first run never gets its proof and uses up all 60 sleeps. In the second the proof is there
// at once, which leaves the 3 seconds that catch a program dying after its answer. Neither run
// sleeps for the old copy, which would add to the counts.
TEST_F(MacScript, TheProofIsWaitedForSixtySecondsAndThreeMore) {
    new_version(false, true);
    install();
    const auto sleeps = calls("sleep");
    ASSERT_EQ(sleeps.size(), 60u);
    new_version(true, true);
    // The log grows from run to run, so it is removed to count the second run alone.
    fs::remove(state / "calls.log");
    install();
    EXPECT_EQ(calls("sleep"), std::vector<std::string>{"sleep 3"});
}

// Rollback.

TEST_F(MacScript, ARollbackExchangesTheFolders) {
    put(keep / "Contents" / "MacOS" / "Zabrel", "previous");
    // A note left from an earlier run has to disappear after a successful rollback.
    put(note, "старая заметка\n");
    EXPECT_EQ(roll_back(), 0);
    EXPECT_EQ(version_at(app), "previous");
    // The build that was current is not kept: it is neither in the previous build's place nor
    // under its temporary name.
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_FALSE(fs::exists(app.string() + ".менялось"));
    EXPECT_EQ(note_text(), "(no note)");
    EXPECT_EQ(calls("open").size(), 1u);
}

// The rollback counterpart of the foreign process test: number 4321 is still taken, but by another
// program, so the exchange goes ahead.
TEST_F(MacScript, ARollbackWaitsForTheOldCopyByNumberAndName) {
    put(keep / "Contents" / "MacOS" / "Zabrel", "previous");
    set("old_exit", "1000");
    set("old_comm", "/usr/sbin/cupsd");
    roll_back();
    EXPECT_EQ(version_at(app), "previous");
}

// Like Failure, but only {folder} is filled into the note, and the previous build is put in place
// before arrange runs, so a row can lock it.
struct RollbackFailure {
    const char* name;
    std::function<void(MacScript&)> arrange;
    std::string note;
    const char* app_version;
    std::size_t opens;
};

class RollbackFailures : public MacScript, public ::testing::WithParamInterface<RollbackFailure> {};

TEST_P(RollbackFailures, KeepTheCurrentVersion) {
    const RollbackFailure& f = GetParam();
    put(keep / "Contents" / "MacOS" / "Zabrel", "previous");
    f.arrange(*this);
    EXPECT_EQ(roll_back(), 0);
    std::string expected = f.note;
    // 8 is the length of "{folder}".
    if (const auto at = expected.find("{folder}"); at != std::string::npos) expected.replace(at, 8, apps.string());
    EXPECT_EQ(note_text(), expected + "\n");
    EXPECT_EQ(version_at(app), f.app_version);
    EXPECT_EQ(calls("open").size(), f.opens);
    // A failed rollback must leave the previous build where it was, so that it can be tried again.
    EXPECT_EQ(version_at(keep), "previous");
}

INSTANTIATE_TEST_SUITE_P(
    MacScript, RollbackFailures,
    ::testing::Values(
        RollbackFailure{"old_copy_stays", [](MacScript& s) { s.set("old_exit", "1000"); },
                        "Программа не закрылась за двадцать секунд. Возврат не выполнялся.", "old", 0},
        RollbackFailure{"folder_not_writable", [](MacScript& s) { s.locked.push_back({s.apps, 0555}); },
                        "Нет прав на папку {folder}. Возврат не выполнялся, программа не изменилась.", "old", 1},
        RollbackFailure{"current_cannot_move",
                        [](MacScript& s) {
                            // A set-aside folder from before that cannot be removed takes the place.
                            put(fs::path(s.app.string() + ".менялось") / "locked" / "file", "x");
                            // Deleting a file needs write permission on the folder that holds it,
                            // so this file, and with it the whole set-aside folder, survives
                            // removal.
                            s.locked.push_back({fs::path(s.app.string() + ".менялось") / "locked", 0555});
                        },
                        "Не удалось убрать нынешнюю версию. Возврат не выполнялся, программа не изменилась.", "old", 1},
        RollbackFailure{"previous_cannot_move", [](MacScript& s) { s.locked.push_back({s.keep, 0555}); },
                        "Не удалось вернуть прежнюю версию. Оставили нынешнюю.", "old", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows.

TEST(WindowsScript, CrLfUtf8CodePageAndQuotedPaths) {
    // The blanks, "&" and "%" matter to cmd: quotes take care of the first two, but "%" is
    // expanded even between quotes.
    const std::string folder = "C:\\Users\\Иван Петров & Co 100%\\AppData\\Local\\Programs\\Zabrel";
    const std::string update = "C:\\Users\\Иван Петров & Co 100%\\.zabrel\\update";
    const std::string text = windows_install_script({4321, folder, update + "\\Zabrel Setup 1.1.0.exe", std::string(64, 'a'),
                                                     update + "\\не-встало.txt", update + "\\обновление.json",
                                                     batch_marker_text("1.1.0", "1.0.0", "2026-09-10")});
    // Every line ends in CR LF, and no bare LF is left.
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lines;
            // Stops before text[i - 1] would reach in front of the text.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r') << "line " << lines;
        }
    // Without this a script with no line breaks would pass the loop above.
    EXPECT_GT(lines, 10u);
    EXPECT_TRUE(text.starts_with("@echo off\r\n"));
    // A missing chcp line fails too, since find then returns npos, the largest value.
    EXPECT_LT(text.find("chcp 65001 >nul\r\n"), text.find("tasklist"));  // before any path is read
    // cmd would read the mark as part of the first command.
    EXPECT_EQ(text.find("\xef\xbb\xbf"), std::string::npos);               // no byte-order mark for cmd
    // In a batch file "%%" stands for one "%", so the folder "100%" has to appear as "100%%".
    const std::string exe = "\"C:\\Users\\Иван Петров & Co 100%%\\AppData\\Local\\Programs\\Zabrel\\Zabrel.exe\"";
    const std::string setup = "\"C:\\Users\\Иван Петров & Co 100%%\\.zabrel\\update\\Zabrel Setup 1.1.0.exe\"";
    EXPECT_NE(text.find("tasklist /FI \"PID eq 4321\" /NH 2>nul | findstr /B /I /C:\"Zabrel\" >nul"), std::string::npos);
    // The setup program's digest is checked again before it runs.
    const auto check = text.find("certutil -hashfile " + setup + " SHA256 2>nul | findstr /I /X /C:\"" + std::string(64, 'a') + "\"");
    const auto runs = text.find("start \"\" /wait " + setup + " /SILENT /NORESTART");
    ASSERT_NE(check, std::string::npos);
    ASSERT_NE(runs, std::string::npos);
    // "start /wait" runs the setup program, so the digest comparison has to stand earlier in the
    // text.
    EXPECT_LT(check, runs);
    EXPECT_NE(text.find(">\"C:\\Users\\Иван Петров & Co 100%%\\.zabrel\\update\\не-встало.txt\" echo Скачанный файл изменился"),
              std::string::npos);
    EXPECT_NE(text.find("echo {\"to\": \"1.1.0\", \"from\": \"1.0.0\", \"at\": \"2026-09-10\"}\r\n"), std::string::npos);
    EXPECT_NE(text.find("start \"\" " + exe + "\r\n"), std::string::npos);
    // Outside the quoted paths nothing of the user's folder appears.
    std::string rest = text;
    for (const std::string& quoted : {exe, setup})
        for (auto at = rest.find(quoted); at != std::string::npos; at = rest.find(quoted)) rest.erase(at, quoted.size());
    // "Co 100%" is also the beginning of the doubled form, so equal positions mean that the first
    // one left is an update path with its "%" doubled. If neither is found, both are npos and the
    // check passes as well.
    EXPECT_EQ(rest.find("Co 100%"), rest.find("Co 100%%\\.zabrel"));
    // A double quote would end the quoting early, and Windows allows none in file names, so
    // batch_quote refuses it.
    EXPECT_THROW(batch_quote("C:\\a\"b"), Error);
}

// The version holds quotes that would close a quoted text and leave "&calc&" as a command of its
// own if it were copied unchanged.
TEST(WindowsScript, AMarkerWithCmdOperatorsStaysText) {
    const std::string text = windows_install_script(
        {1, "C:\\Z", "C:\\Z\\s.exe", "", "C:\\n.txt", "C:\\m.json", batch_marker_text("1\"&calc&\"", "1.0.0", "x")});
    // If the line is missing, find gives npos and substr throws, which fails the test.
    const auto line = text.substr(text.find(">\"C:\\m.json\" echo"));
    const std::string echo = line.substr(0, line.find("\r\n"));
    EXPECT_EQ(echo.find('&'), std::string::npos);
    // An even number of quotes means that none is left open at the end of the line.
    EXPECT_EQ(std::count(echo.begin(), echo.end(), '"') % 2, 0);
}

}  // namespace
}  // namespace zabrel::update
