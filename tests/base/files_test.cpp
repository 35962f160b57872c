/*
 * Exercises the file layer against the real file system, and the child-process runner at the end.
 * The file tests share one fixture that gives each test a folder of its own, and many compare full
 * folder listings, so a temporary left behind counts as a failure. Failures come in two ways: a
 * hook inside the atomic writer that throws at a named step, and tiny tmpfs disks that are full or
 * read-only. The disk tests need root and skip themselves without it. The hook outlives the call
 * that sets it, so the teardown must clear it.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

// The process number and the test's name in the folder name keep parallel runs and different tests
// apart.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zabrel-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died earlier may have left a folder of the same name; its files would spoil
        // the tests that compare the whole listing.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Runs after a failed assertion too. A hook left in place would throw into the next test's
        // writes, and the one set in AFailedStepKeepsTheOldFileAndLeavesNoTemporary holds a
        // reference to a loop variable that is gone by then.
        files::testing::set_write_hook(nullptr);
        fs::remove_all(dir);
    }
    // Bare names of what lies directly in the test's folder, temporaries included; comparing the
    // result with a single name proves that a write left nothing beside its file.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : files::list(dir)) out.push_back(p.filename().string());
        return out;
    }
    fs::path dir;
};

TEST_F(FilesTest, ReplacesContentAndKeepsPermissionBits) {
    const auto file = dir / "a.json";
    files::write_atomic(file, "one");
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // With a mask of 022 this is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // not the 0600 of a temporary file
    ::chmod(file.c_str(), 0640);
    // The new text arrives by a rename of another file, so the old file's bits have to be carried
    // over. 0640 differs from the 0644 a new file gets under mask 022, which makes a lost mode
    // visible.
    files::write_atomic(file, "two");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files::read(file), "two");
    EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(FilesTest, ReplacesASymbolicLinkAtItsTarget) {
    fs::create_directories(dir / "real");
    files::write_atomic(dir / "real" / "t.yaml", "old");
    // The link's target is relative to the link's own folder, not to the working directory.
    // Renaming over the link's path would leave a plain file there and the old text in the target;
    // the two checks below catch both.
    fs::create_symlink("real/t.yaml", dir / "link.yaml");
    files::write_atomic(dir / "link.yaml", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.yaml"));
    EXPECT_EQ(files::read(dir / "real" / "t.yaml"), "new");
}

TEST_F(FilesTest, AFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
    const auto file = dir / "s.json";
    files::write_atomic(file, "whole old text");
    // These are the step names the writer hands to the hook. Every round must fail before the file
    // is replaced, so the same old text is expected each time.
    for (const char* failing : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(failing);
        files::testing::set_write_hook([&](std::string_view step) {
            if (step == failing) throw FileError("injected failure");
        });
        EXPECT_THROW(files::write_atomic(file, "new text"), FileError);
        EXPECT_EQ(files::read(file), "whole old text");
        EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
    }
}

TEST_F(FilesTest, AFullDiskKeepsTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    const auto disk = dir / "disk";
    fs::create_directories(disk);
    // Root alone is not enough, for instance in a container without the right to mount, so a
    // refused mount skips the test as well.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
    // Unmounts on every way out of the test body, a failed assertion included. That comes before
    // TearDown, whose remove_all could not delete a folder that is still a mount point.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{disk};
    const auto file = disk / "config.json";
    files::write_atomic(file, "small old text");
    // 2 MiB is 2097152 bytes against the disk's 1048576, so the text cannot fit however little the
    // old file takes.
    const std::string big(2 * 1024 * 1024, 'x');
    try {
        files::write_atomic(file, big);
        FAIL() << "a 2 MiB write to a 1 MiB disk succeeded";
    } catch (const WriteRefused& error) {
        // Said in the writer's words, with the file and what to do.
        EXPECT_EQ(std::string(error.what()), "На диске не осталось места, и " + file.string() +
                                                 " не записан. Освободите место на диске и повторите.");
    }
    EXPECT_EQ(files::read(file), "small old text");
    // names() lists the fixture's folder, not the mounted one. A half-written temporary left here
    // would also go on filling the disk.
    std::vector<std::string> left;
    for (const auto& p : files::list(disk)) left.push_back(p.filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"});
}

// A small disk mounted for the test, unmounted at its end; nothing when this machine cannot.
struct SmallDisk {
    fs::path path;
    bool mounted = false;
    // The flags go straight to mount. Without root the mount is not even tried, and mounted stays
    // false after any refusal, so the destructor unmounts only what was mounted here.
    SmallDisk(const fs::path& at, unsigned long flags) : path(at) {
        fs::create_directories(path);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", flags, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount(path.c_str());
    }
};

TEST_F(FilesTest, AReadOnlyDiskIsSaidSoOnEveryWritePath) {
    // A read-only mount is used because root passes over permission bits but is still refused by
    // such a disk.
    SmallDisk disk(dir / "disk", MS_RDONLY);
    if (!disk.mounted) GTEST_SKIP() << "mounting a disk needs root";
    const std::string expected = "Диск доступен только для чтения, и " + (disk.path / "page.md").string() +
                                 " не записан. Перенесите проект на диск, на который можно записывать.";
    // Turns the outcome into text: a write that wrongly succeeds gives "written" and fails the
    // comparison, and any exception other than WriteRefused escapes and fails the test.
    const auto message = [](auto write) {
        try {
            write();
            return std::string("written");
        } catch (const WriteRefused& error) {
            return std::string(error.what());
        }
    };
    EXPECT_EQ(message([&] { files::write_atomic(disk.path / "page.md", "text"); }), expected);
    EXPECT_EQ(message([&] { files::make_folders(disk.path / "page.md"); }), expected);
    // Opening the folder must succeed, since reading is allowed; the refusal is expected from the
    // write alone.
    EXPECT_EQ(message([&] { files::Folder::open(dir, {"disk"}, false)->write("page.md", "text"); }), expected);
}

// Each error the writer can mend becomes words that say what to do; the others keep the system's.
TEST_F(FilesTest, SystemRefusalsOfAWriteSayWhatToDo) {
    // The "(system) " prefix is in no message: the FileError branch below adds it, so each row
    // also checks which exception type was thrown. The permission rows name the folder /p and not
    // the file, because creating and renaming a file need rights on its folder.
    struct Case {
        int error;
        std::string expected;
    } cases[] = {
        {ENOSPC, "На диске не осталось места, и /p/a.md не записан. Освободите место на диске и повторите."},
        {EDQUOT, "На диске не осталось места, и /p/a.md не записан. Освободите место на диске и повторите."},
        {EACCES, "Нет прав на запись в папку /p. Разрешите запись в неё или откройте проект из другой папки."},
        {EPERM, "Нет прав на запись в папку /p. Разрешите запись в неё или откройте проект из другой папки."},
        {EROFS, "Диск доступен только для чтения, и /p/a.md не записан. Перенесите проект на диск, на который можно "
                "записывать."},
        {EIO, "(system) cannot write /p/a.md: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            files::fail_write("/p/a.md", "cannot write", c.error);
        } catch (const WriteRefused& error) {
            EXPECT_EQ(error.what(), c.expected);
        } catch (const FileError& error) {
            EXPECT_EQ("(system) " + std::string(error.what()), c.expected);
        }
    }
}

// The new text is on disk before the step that must come only with a good write (keeping the old
// text as a version); when that step fails, the old file stays.
TEST_F(FilesTest, BeforeReplaceRunsOnceTheNewTextIsOnDisk) {
    const auto file = dir / "page.md";
    files::write_atomic(file, "old");
    std::vector<std::string> seen;
    // The callback reads the target first and then whatever else lies in the folder, which is the
    // temporary. Seeing "old", then "new", proves that the text was complete before the
    // replacement and that there was exactly one temporary.
    files::write_atomic(file, "new", [&] {
        seen.push_back(files::read(file));
        for (const auto& name : names())
            if (name != "page.md") seen.push_back(files::read(dir / name));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"old", "new"}));
    // An exception from the callback passes through to the caller, stops the replacement and still
    // has the temporary removed.
    EXPECT_THROW(files::write_atomic(file, "newer", [] { throw FileError("no version"); }), FileError);
    EXPECT_EQ(files::read(file), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"page.md"});
    // A write that fails never reaches the step.
    files::testing::set_write_hook([](std::string_view step) {
        if (step == "write") throw WriteRefused("full");
    });
    bool reached = false;
    EXPECT_THROW(files::write_atomic(file, "lost", [&] { reached = true; }), WriteRefused);
    EXPECT_FALSE(reached);
}

// A FIFO opened for reading would wait for a writer for ever; a folder is no file either.
TEST_F(FilesTest, ReadTakesOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0644), 0);
    fs::create_directories(dir / "folder.md");
    EXPECT_THROW(files::read(dir / "pipe.md"), FileError);
    EXPECT_THROW(files::read(dir / "folder.md"), FileError);
    EXPECT_FALSE(files::is_file(dir / "pipe.md"));
    EXPECT_FALSE(files::is_file(dir / "folder.md"));
    files::write_atomic(dir / "page.md", "text");
    // is_file judges what a link points to, unlike Folder below, which does not take a link for a
    // file.
    fs::create_symlink("page.md", dir / "link.md");
    EXPECT_TRUE(files::is_file(dir / "link.md"));
}

TEST_F(FilesTest, FolderWalksNeverFollowALink) {
    fs::create_directories(dir / "real" / "inner");
    fs::create_directories(dir / "outside");
    files::write_atomic(dir / "outside" / "keep.md", "чужое");
    fs::create_symlink(dir / "outside", dir / "real" / "linked");
    fs::create_symlink(dir / "outside" / "keep.md", dir / "real" / "inner" / "2025-01-01_00-00-00.md");
    EXPECT_TRUE(files::Folder::open(dir, {"real", "inner"}, false));
    // Refused with and without creation asked for. The ".." is refused too, although real/.. would
    // only lead back to the starting folder.
    EXPECT_FALSE(files::Folder::open(dir, {"real", "linked"}, false));
    EXPECT_FALSE(files::Folder::open(dir, {"real", "linked"}, true));
    EXPECT_FALSE(files::Folder::open(dir, {"real", ".."}, false));
    auto inner = files::Folder::open(dir, {"real", "inner"}, false);
    // A link is neither read nor listed as a file, and writing or removing it touches the link only.
    EXPECT_FALSE(inner->read("2025-01-01_00-00-00.md"));
    EXPECT_TRUE(inner->files().empty());
    // Here the link itself is replaced by a plain file, the opposite of write_atomic, which writes
    // through a link to its target.
    inner->write("2025-01-01_00-00-00.md", "своё");
    EXPECT_EQ(files::read(dir / "outside" / "keep.md"), "чужое");
    EXPECT_EQ(inner->read("2025-01-01_00-00-00.md"), "своё");
    fs::create_symlink(dir / "outside" / "keep.md", dir / "real" / "inner" / "other.md");
    inner->remove("other.md");
    EXPECT_EQ(files::read(dir / "outside" / "keep.md"), "чужое");
    // symlink_status asks about the link itself; a plain exists would look through it at keep.md.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "real" / "inner" / "other.md")));
    // Folders are made on the way when asked.
    auto made = files::Folder::open(dir, {"new", "deeper"}, true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    made->write("a", "1");
    EXPECT_TRUE(made->move("a", *inner, "b"));
    EXPECT_EQ(inner->read("b"), "1");
    made->write("a", "2");
    EXPECT_FALSE(made->move("a", *inner, "b"));  // the new name is taken
    EXPECT_EQ(inner->read("b"), "1");
}

// A temporary is known by its name: a dot, the file's name, the process number, a number, eight
// hex digits and .tmp. To find an unused process number, the loop sends signal 0, which only asks
// whether the process exists; EPERM means it does but belongs to someone else, so the search goes
// on.
TEST_F(FilesTest, StaleTemporariesOfGoneProgramsAreRemoved) {
    // A process number that no process has now.
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno == EPERM) --gone;
    const std::string own = std::to_string(::getpid());
    fs::create_directories(dir / "a" / "b");
    fs::create_directories(dir / "outside");
    // The file in outside has a stale name and a dead process number, so nothing but the refusal
    // to follow this link keeps it.
    fs::create_symlink(dir / "outside", dir / "a" / "linked");
    const std::vector<std::string> stale = {
        "a/.page.md." + std::to_string(gone) + ".3.0a1b2c3d.tmp",
        "a/b/.sections.json." + std::to_string(gone) + ".0.ffffffff.tmp",
    };
    const std::vector<std::string> kept = {
        "a/.page.md." + own + ".1.0a1b2c3d.tmp",               // this process may be writing it
        "a/page.md",                                            // no temporary
        "a/.page.md.x.1.0a1b2c3d.tmp",                          // not of the form
        "outside/.page.md." + std::to_string(gone) + ".1.0a1b2c3d.tmp",  // behind a link
    };
    for (const auto& name : stale) files::write_atomic(dir / name, "half");
    for (const auto& name : kept) files::write_atomic(dir / name, "keep");
    // One of this process's own that is older than any write takes.
    const auto old = dir / ("a/.old.md." + own + ".2.0a1b2c3d.tmp");
    files::write_atomic(old, "half");
    // Two hours back is enough to give up a file of the running process, while its fresh one in
    // the kept list must stay.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Depth 1 covers a and a/b, so the count is the two stale files plus the aged one, 3 in all.
    EXPECT_EQ(files::remove_stale_temporaries(dir / "a", 1), stale.size() + 1);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(old));
    // Below the depth asked for nothing is looked at.
    files::write_atomic(dir / stale[1], "half");
    // Depth 0 looks only into a, whose stale files are gone already; the one just written again
    // lies in a/b.
    EXPECT_EQ(files::remove_stale_temporaries(dir / "a", 0), 0u);
}

// Random paths through a tree of folders, files and links (to folders, to files, dangling, in a
// loop, relative and absolute): the resolver that remembers gives canonical_path's answer.
TEST_F(FilesTest, ThePathResolverAnswersAsCanonicalPath) {
    fs::create_directories(dir / "a" / "b");
    fs::create_directories(dir / "c");
    files::write_atomic(dir / "a" / "f.md", "f");
    files::write_atomic(dir / "c" / "g.md", "g");
    // Links make the order of steps matter: for a/to-c/.. the file system gives the parent of c,
    // while cutting the text would give a.
    fs::create_symlink("../c", dir / "a" / "to-c");
    fs::create_symlink(dir / "a" / "b", dir / "c" / "to-b");
    fs::create_symlink("f.md", dir / "a" / "to-f.md");
    fs::create_symlink("nowhere", dir / "a" / "dangling");
    fs::create_symlink("loop", dir / "c" / "loop");
    const char* parts[] = {"a", "b", "c", "f.md", "g.md", "to-c", "to-b", "to-f.md", "dangling", "loop", "..", ".", "missing", "x.md"};
    // The fixed seed brings the same paths in every run, so a failure can be repeated.
    std::mt19937 random(4242);
    // One resolver serves all rounds, so later paths meet answers remembered from earlier ones; a
    // new one per round would leave that untested. The tree must not change during the loop.
    files::PathResolver resolver;
    for (int round = 0; round < 3000; ++round) {
        fs::path path = dir;
        // Adds 0 to 6 parts; with none, the path is the test's folder itself.
        for (std::size_t n = random() % 7; n > 0; --n) path /= parts[random() % std::size(parts)];
        SCOPED_TRACE(path.string());
        const auto expected = files::canonical_path(path);
        const auto got = resolver.resolve(path);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            ASSERT_EQ(*got, expected->string());
        }
    }
}

TEST_F(FilesTest, ReadReportsTheSystemMessage) {
    try {
        files::read(dir / "missing");
        FAIL();
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos);
    }
}

TEST(Process, RunsWithoutAShellAndCapturesBothStreams) {
    // The shell runs only because it is named as the program. A non-zero exit is an ordinary
    // result, while a program that cannot be started, as in the last check, throws.
    auto result = process::run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    // An argument is never interpreted: a ; stays part of the word.
    auto echo = process::run({"echo", "a; rm -rf /"});
    EXPECT_EQ(echo.out, "a; rm -rf /\n");
    // cat ends only when its input is closed, so this would hang if run left the pipe open after
    // writing.
    auto input = process::run({"cat"}, {.input = "через stdin"});
    EXPECT_EQ(input.out, "через stdin");
    // The limit of 100 ms is far below the 5 seconds of sleep; running out of time is reported by
    // a flag, not by an exception.
    auto slow = process::run({"sleep", "5"}, {.timeout = std::chrono::milliseconds(100)});
    EXPECT_TRUE(slow.timed_out);
    EXPECT_THROW(process::run({"/nonexistent/program"}), Error);
}

}  // namespace
}  // namespace zabrel
