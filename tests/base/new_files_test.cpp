// Many new files written at once: all of them, or those that took their names before a failure,
// and never a temporary file left or an existing file replaced.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/files.hpp"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory with subfolders a and b, named after the process id and the
// test so that concurrent runs do not share files.
class NewFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zabrel-new-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
    }
    void TearDown() override {
        // The hooks capture a counter local to the test body, which is gone by now, so the hook
        // must not outlive the test.
        files::testing::set_write_hook(nullptr);
        fs::remove_all(dir);
    }
    std::vector<files::NewFile> batch(int count) const {
        std::vector<files::NewFile> out;
        // Even numbers go to b and odd ones to a, so batch(4) is b/p0, a/p1, b/p2, a/p3: batch
        // order differs from the order names() lists.
        for (int k = 0; k < count; ++k) out.push_back({dir / (k % 2 ? "a" : "b") / ("p" + std::to_string(k) + ".md"), "текст " + std::to_string(k)});
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& folder : {"a", "b"})
            for (const auto& p : files::list(dir / folder)) out.push_back(std::string(folder) + "/" + p.filename().string());
        return out;
    }
    fs::path dir;
};

TEST_F(NewFiles, AllAreWritten) {
    files::write_new_files(batch(5), 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"a/p1.md", "a/p3.md", "b/p0.md", "b/p2.md", "b/p4.md"}));
    EXPECT_EQ(files::read(dir / "a" / "p3.md"), "текст 3");
    // An empty batch must return without throwing, even with 0 as the second argument.
    files::write_new_files({}, 0);
}

TEST_F(NewFiles, AnExistingNameIsNeverReplaced) {
    files::write_atomic(dir / "b" / "p2.md", "старое");
    // The taken name is third in the batch, so p0 and p1 come before it and p3 after.
    EXPECT_THROW(files::write_new_files(batch(4), 2), FileError);
    EXPECT_EQ(files::read(dir / "b" / "p2.md"), "старое");
    // The files before it have their names; those after it were not written.
    EXPECT_EQ(names(), (std::vector<std::string>{"a/p1.md", "b/p0.md", "b/p2.md"}));
}

TEST_F(NewFiles, AFailureBeforeTheNamesLeavesNothing) {
    for (const char* failing : {"write", "fsync"}) {
        SCOPED_TRACE(failing);
        int seen = 0;
        files::testing::set_write_hook([&](std::string_view step) {
            // Only calls for the step under test are counted, so the third one fails after two
            // have passed; even those two files must not show up under their names.
            if (step == failing && ++seen == 3) throw FileError("отказ диска");
        });
        EXPECT_THROW(files::write_new_files(batch(4), 1), FileError);
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

TEST_F(NewFiles, AFailureWhileNamingKeepsWhatWasNamed) {
    int seen = 0;
    files::testing::set_write_hook([&](std::string_view step) {
        if (step == "rename" && ++seen == 3) throw FileError("отказ диска");
    });
    EXPECT_THROW(files::write_new_files(batch(4), 4), FileError);
    // The third rename fails, leaving the first two of the batch, p0 and p1. This expects names to
    // be taken in batch order even when the second argument is 4.
    EXPECT_EQ(names(), (std::vector<std::string>{"a/p1.md", "b/p0.md"}));
}

}  // namespace
}  // namespace zabrel
