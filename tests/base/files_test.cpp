#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/process.hpp"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zabrel-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        files::testing::set_write_hook(nullptr);
        fs::remove_all(dir);
    }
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // not the 0600 of a temporary file
    ::chmod(file.c_str(), 0640);
    files::write_atomic(file, "two");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files::read(file), "two");
    EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(FilesTest, ReplacesASymbolicLinkAtItsTarget) {
    fs::create_directories(dir / "real");
    files::write_atomic(dir / "real" / "t.yaml", "old");
    fs::create_symlink("real/t.yaml", dir / "link.yaml");
    files::write_atomic(dir / "link.yaml", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.yaml"));
    EXPECT_EQ(files::read(dir / "real" / "t.yaml"), "new");
}

TEST_F(FilesTest, AFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
    const auto file = dir / "s.json";
    files::write_atomic(file, "whole old text");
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
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{disk};
    const auto file = disk / "config.json";
    files::write_atomic(file, "small old text");
    const std::string big(2 * 1024 * 1024, 'x');
    try {
        files::write_atomic(file, big);
        FAIL() << "a 2 MiB write to a 1 MiB disk succeeded";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("config.json"), std::string::npos);
    }
    EXPECT_EQ(files::read(file), "small old text");
    std::vector<std::string> left;
    for (const auto& p : files::list(disk)) left.push_back(p.filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.json"});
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
    auto result = process::run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    // An argument is never interpreted: a ; stays part of the word.
    auto echo = process::run({"echo", "a; rm -rf /"});
    EXPECT_EQ(echo.out, "a; rm -rf /\n");
    auto input = process::run({"cat"}, {.input = "через stdin"});
    EXPECT_EQ(input.out, "через stdin");
    auto slow = process::run({"sleep", "5"}, {.timeout = std::chrono::milliseconds(100)});
    EXPECT_TRUE(slow.timed_out);
    EXPECT_THROW(process::run({"/nonexistent/program"}), Error);
}

}  // namespace
}  // namespace zabrel
