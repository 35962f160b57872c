// The program run as a user runs it: arguments in, exit status and both streams out.
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "projects/project.hpp"
#include "projects/temp_folder.hpp"

namespace zabrel {
namespace {

namespace fs = std::filesystem;
using zabrel::testing::put;
using zabrel::testing::TempFolder;
using zabrel::testing::text_of;

const std::string BINARY = ZABREL_BINARY;
const fs::path OLD_LAYOUT = fs::path(ZABREL_FIXTURES) / "projects" / "old-layout";

// The help rows compare this text whole with the program's output, so a change to the help needs
// the same change here, down to the empty line at the end.
const std::string USAGE =
    "Zabrel — конструктор пользовательской документации.\n"
    "\n"
    "zabrel                    открыть редактор на последнем проекте\n"
    "zabrel <папка>            открыть редактор на этом проекте\n"
    "zabrel desktop [<папка>]  открыть редактор в своём окне\n"
    "zabrel build <папка>      собрать сайт документации\n"
    "zabrel new <папка> \"Название продукта\"\n"
    "\n";

// Starts the program with the given arguments and waits for both streams and the status. The
// argument list is taken by value, so putting the program in front leaves the caller's list as it
// was. The folder becomes the working directory, which relative arguments such as "build old"
// depend on, and the timeout keeps a hung program from hanging the tests.
process::Result run(std::vector<std::string> args, const fs::path& folder, const std::string& binary = BINARY) {
    args.insert(args.begin(), binary);
    process::Options options;
    options.folder = folder;
    options.timeout = std::chrono::seconds(60);
    // No display: the desktop command must not open a window on the tester's screen.
    options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    return process::run(args, options);
}

// The frame the program puts around a message: an empty line before and after, and two spaces of
// indent. The indent covers the first line alone, so a message of several lines brings its own, as
// the one about the missing display does.
std::string framed(const std::string& message) { return "\n  " + message + "\n\n"; }

// One run and all that it must produce. The arguments leave out the program itself, and an empty
// out or err is a claim too: that stream must stay silent.
struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// Uses EXPECT and not ASSERT, so a row with a wrong status still shows both streams and the rows
// after it still run. The trace tells which row failed.
void check(const Case& c, const fs::path& folder) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args, folder);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

TEST(CommandLine, HelpVersionAndTheDesktopWithoutADisplay) {
    TempFolder dir;
    // The number comes from the source tree, so a new version needs no change here. Trimming
    // removes the line break of the file before the program's own is added.
    const std::string version = "Zabrel " + std::string(utf8::trim(text_of(fs::path(ZABREL_SOURCE_DIR) / "VERSION"))) + "\n";
    const Case cases[] = {
        {"help", {"help"}, 0, USAGE, ""},
        {"-h", {"-h"}, 0, USAGE, ""},
        {"--help with words after it", {"--help", "build", "x"}, 0, USAGE, ""},
        {"version", {"version"}, 0, version, ""},
        {"-v", {"-v"}, 0, version, ""},
        {"--version with words after it", {"--version", "now"}, 0, version, ""},
        {"desktop without a display", {"desktop"}, 1, "",
         framed("Для своего окна редактору нужен графический экран, а его нет (не задана переменная DISPLAY).\n"
                "  Откройте редактор в браузере: zabrel <папка>")},
    };
    for (const auto& c : cases) check(c, dir.path());
}

TEST(CommandLine, VersionIsZeroWithoutAVersionFile) {
    TempFolder dir;
    // An engine folder beside the program, and no VERSION beside that.
    fs::create_directories(dir / "bin" / "zabrel" / "static");
    // The original prints the number from the source tree, as the test above expects, so it is a
    // copy in another place that runs here. It finds no number there and must fall back to 0.0.0
    // with status 0, not fail.
    fs::copy_file(BINARY, dir / "bin" / "zabrel-copy");
    const auto result = run({"version"}, dir.path(), (dir / "bin" / "zabrel-copy").string());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Zabrel 0.0.0\n");
}

TEST(CommandLine, NewCreatesAProjectAndRefusesASecondOne) {
    TempFolder dir;
    // The message quotes the program by its full path, so the expected text is built from BINARY.
    const std::string usage = framed("Укажите папку и название: " + BINARY + " new ./моя-справка \"Мой продукт\"");
    const fs::path root = dir / "справка";
    // The order of the rows matters: the third creates the project that the fourth must run into.
    // The third gives a relative folder and gets its absolute path back, and the word after the
    // title is dropped without a complaint. The fourth names the same folder by its absolute path.
    const Case cases[] = {
        {"no arguments", {"new"}, 1, "", usage},
        {"a folder without a title", {"new", "справка"}, 1, "", usage},
        {"a folder and a title", {"new", "справка", "Мой продукт", "ignored"}, 0,
         "\n  Проект создан: " + root.string() + "\n  Откройте его: " + BINARY + " " + root.string() + "\n\n", ""},
        {"the same folder again", {"new", root.string(), "Другой"}, 1, "",
         framed("В этой папке уже есть проект документации")},
    };
    for (const auto& c : cases) check(c, dir.path());
    EXPECT_EQ(files::list(dir.path()).size(), 1u);  // the refusals wrote nothing
    EXPECT_EQ(project::Project::load(root).title(), "Мой продукт");
    // The whole text is compared, which fixes the order of the keys, the defaults and the quotes
    // around empty values as well as the title.
    EXPECT_EQ(text_of(root / "zabrel.yaml"),
              "# Настройки проекта документации. Правятся в редакторе Zabrel.\n\n"
              "project: Мой продукт\ntheme: default\naccent: \"\"\nlogo: \"\"\nimages: source/img\nout: dist\n");
    // The command names no document. This folder name is made from the default title «Руководство
    // пользователя», transliterated.
    EXPECT_TRUE(fs::is_regular_file(root / "documents" / "rukovodstvo-polzovatelya" / "content" / "start" / "about.md"));
}

TEST(CommandLine, BuildOfAMissingFolderStops) {
    TempFolder dir;
    // A relative folder is reported as an absolute path, resolved against the working directory,
    // so the message shows where the program really looked.
    const Case cases[] = {
        {"a relative folder", {"build", "нет"}, 1, "", framed("Папка проекта не найдена: " + (dir / "нет").string())},
        {"an absolute one", {"build", (dir / "a" / "b").string()}, 1, "",
         framed("Папка проекта не найдена: " + (dir / "a" / "b").string())},
    };
    for (const auto& c : cases) check(c, dir.path());
}

TEST(CommandLine, BuildReadsTheCurrentFolderWhenNoneIsGiven) {
    TempFolder dir;
    project::Project::create(dir.path(), "Продукт");
    // Output to a pipe under a locale that is not UTF-8 is still UTF-8, to the last line.
    process::Options options;
    options.folder = dir.path();
    options.env = {{"LC_ALL", "C"}, {"LANG", "C"}};
    options.timeout = std::chrono::seconds(60);
    // Goes to process::run directly, because run() sets an environment of its own and this test
    // needs the locale variables.
    const auto result = process::run({BINARY, "build"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Just the first and the last line are fixed, so the lines between may change. The check at
    // the end also shows that no output was lost when the program exited.
    EXPECT_TRUE(result.out.starts_with("документ «Руководство пользователя»\n")) << result.out;
    EXPECT_TRUE(result.out.ends_with("готово → " + (dir / "dist" / "rukovodstvo-polzovatelya").string() + "\n"))
        << result.out;
}

// A build killed in the middle of writing a file once left its temporary file for good.
TEST(CommandLine, BuildRemovesTheTemporaryFilesOfKilledWrites) {
    TempFolder dir;
    project::Project::create(dir.path(), "Продукт");
    const auto content = dir / "documents" / "rukovodstvo-polzovatelya" / "content";
    // The name of the leftover file has to carry the number of a process that no longer exists.
    // Signal 0 sends nothing and only asks: success or EPERM means that some process has the
    // number, so the search steps down, from 4000000 to 3999999 and on, until the number is free.
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno == EPERM) --gone;
    const auto stale = content / "start" / (".about.md." + std::to_string(gone) + ".1.0a1b2c3d.tmp");
    files::write_atomic(stale, "half a page");
    // The cleaning has to tell the leftover from the page it was meant for: about.md lies in the
    // same folder and must still be there afterwards.
    const auto result = run({"build", dir.path().string()}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(content / "start" / "about.md"));
}

// A build onto a disk that is full, or read-only, once printed the system's English message.
TEST(CommandLine, ABuildThatCannotWriteSaysWhyInRussian) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    // Hides the Case of the other tests inside this one. The flags and options go to mount, and
    // the message is a fragment to look for, since the program's sentence goes on after it.
    struct Case {
        const char* name;
        unsigned long flags;
        const char* options;
        std::string message;
    } cases[] = {
        {"a full disk", 0, "size=8k", "На диске не осталось места, и "},
        {"a read-only disk", MS_RDONLY, "size=1m", "Диск доступен только для чтения, и "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        project::Project::create(dir.path(), "Продукт");
        fs::create_directories(dir / "dist");
        // GTEST_SKIP returns from the test function, so a mount that fails ends the whole test and
        // not just this row.
        if (::mount("tmpfs", (dir / "dist").c_str(), "tmpfs", c.flags, c.options) != 0) GTEST_SKIP() << "no tmpfs here";
        // Declared after the temporary folder and therefore destroyed before it. The disk must be
        // unmounted first, or the folder could not be removed while dist is still a mount point.
        // This also holds when a check throws or returns early.
        struct Unmount {
            fs::path p;
            ~Unmount() { ::umount(p.c_str()); }
        } unmount{dir / "dist"};
        const auto result = run({"build", dir.path().string()}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // These are the beginnings of the system's own texts for a full and a read-only disk.
        // Neither may show through, not even after the Russian sentence.
        EXPECT_EQ(result.err.find("No space"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Read-only"), std::string::npos) << result.err;
    }
}

TEST(CommandLine, BuildMigratesAnOldProjectWithABackup) {
    TempFolder dir;
    // The build rewrites the project it is given, so it works on a copy and the fixture stays in
    // the old layout for the other tests.
    files::copy_tree(OLD_LAYOUT, dir / "old");
    const auto result = run({"build", "old"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Loaded after the program has ended, so the checks see what it left on disk.
    const auto project = project::Project::load(dir / "old");
    EXPECT_FALSE(project.needs_migration());
    ASSERT_EQ(project.documents().size(), 1u);
    EXPECT_EQ(project.documents()[0].id, "moy-produkt");
    int backups = 0;
    // Counts the backups instead of stopping at the first, since a second one would mean that a
    // single build migrated twice. The backup must hold both the content and the settings file.
    for (const auto& entry : files::list(dir / "old"))
        if (entry.filename().string().starts_with(".zabrel-before-migration-")) {
            ++backups;
            EXPECT_TRUE(fs::is_regular_file(entry / "content" / "sections.json"));
            EXPECT_TRUE(fs::is_regular_file(entry / "zabrel.yaml"));
        }
    EXPECT_EQ(backups, 1);
}

TEST(CommandLine, BuildStopsWhenTheMigrationHasNoRoom) {
    TempFolder dir;
    files::copy_tree(OLD_LAYOUT, dir / "old");
    // Takes the folder name the migration would choose for this project. One settings file in it
    // is enough to make it occupied, even with no content.
    put(dir / "old" / "documents" / "moy-produkt" / "document.yaml", "title: Уже есть\n");
    const auto result = run({"build", "old"}, dir.path());
    EXPECT_EQ(result.status, 1);
    // Nothing on the standard output means that the build stopped before it reported a document.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, framed("Не удалось перевести проект на новую раскладку: папка documents/moy-produkt уже "
                                 "занята. Переименуйте или уберите её и повторите."));
    EXPECT_TRUE(fs::is_regular_file(dir / "old" / "content" / "sections.json"));
}

TEST(CommandLine, BuildOfAnUnreadableSettingsFileFailsWithTheSystemsMessage) {
    TempFolder dir;
    put(dir / "p" / "zabrel.yaml", "project: x\n");
    fs::permissions(dir / "p" / "zabrel.yaml", fs::perms::none);
    std::vector<std::string> args = {BINARY, "build", (dir / "p").string()};
    if (::geteuid() == 0) {
        // Root reads every file: the program runs as an ordinary user instead.
        const auto setpriv = process::find_program("setpriv");
        if (!setpriv) GTEST_SKIP() << "running as another user needs setpriv";
        // The other user must be able to enter the temporary folder. Otherwise the same
        // "Permission denied" could come from the folder and the test would pass without the
        // settings file being tried.
        fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // Goes in front of the program, so setpriv starts it with the ordinary user's ids. The
        // supplementary groups are dropped too, as they would otherwise stay those of root.
        args.insert(args.begin(), {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // run() would put the program's path before setpriv, so the finished command goes to
    // process::run as it is.
    const auto result = process::run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace zabrel
