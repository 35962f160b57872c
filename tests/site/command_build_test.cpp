// `zabrel build` as a CI job runs it: options before or after the folder, the exit status and the
// last line. Strict mode turns any problem the build recorded into a failure.
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "support.hpp"

namespace zabrel::site {
namespace {

using testing::TempDir;
using testing::write;

std::string framed(const std::string& message) {
    return "\n  " + message + "\n\n";
}

class CommandBuild : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir / "st" / "zabrel.yaml", "project: Проверка\n");
        write(dir / "st" / "documents" / "doc" / "document.yaml", "title: Документ\n");
        write(dir / "st" / "documents" / "doc" / "content" / "sections.json", R"([{"id":"a","title":"А"}])");
        write(dir / "ok" / "zabrel.yaml", "project: Проверка\n");
        write(dir / "ok" / "documents" / "doc" / "document.yaml", "title: Документ\n");
        write(dir / "ok" / "documents" / "doc" / "content" / "sections.json", R"([{"id":"a","title":"А"}])");
        write(dir / "ok" / "documents" / "doc" / "content" / "a" / "one.md", "---\ntitle: Один\n---\n\nТекст.\n");
        // One broken link: a problem the build records and goes on.
        write(dir / "st" / "documents" / "doc" / "content" / "a" / "one.md",
              "---\ntitle: Один\n---\n\n[нет такой](none.md)\n");
    }
    process::Result run(std::vector<std::string> args) {
        args.insert(args.begin(), ZABREL_BINARY);
        process::Options options;
        options.folder = dir.path();
        options.timeout = std::chrono::seconds(60);
        return process::run(args, options);
    }
    TempDir dir;
};

TEST_F(CommandBuild, StrictModeFailsOnAnyRecordedProblem) {
    const std::string failed = framed("Строгий режим: сборка нашла проблем: 1, поэтому она завершена с ошибкой");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        bool strict_line;  // the error stream ends with the strict mode's line
    };
    const std::vector<Case> cases = {
        {"without the flag a problem is no failure", {"build", "st"}, 0, false},
        {"the flag after the folder", {"build", "st", "--strict"}, 1, true},
        {"the flag before the folder", {"build", "--strict", "st"}, 1, true},
        {"a clean build passes strict mode", {"build", "--strict", "ok"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.ends_with(failed), c.strict_line) << result.err;
        EXPECT_NE(result.out.find("готово → "), std::string::npos) << result.out;
    }
}

TEST_F(CommandBuild, AnUnknownOptionIsRefused) {
    for (const char* option : {"--stric", "--strict=1", "--"}) {
        SCOPED_TRACE(option);
        for (const auto& args : {std::vector<std::string>{"build", "st", option}, {"build", option, "st"}}) {
            const auto result = run(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err,
                      framed("Неизвестный параметр команды build: " + std::string(option) + ". Есть только --strict"));
            EXPECT_EQ(result.out, "");  // nothing was built
        }
    }
    EXPECT_FALSE(fs::exists(dir / "st" / "dist"));
}

// The program starts without the image library: neither `version` nor a text-only build opens
// it (the dynamic loader's own record says which files it opened); the first picture that must be
// converted opens the module that holds it.
TEST_F(CommandBuild, TheImageLibraryIsOpenedOnlyForAPicture) {
    auto opened = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZABREL_BINARY);
        process::Options options;
        options.folder = dir.path();
        options.env = {{"LD_DEBUG", "files"}};
        options.timeout = std::chrono::seconds(60);
        const auto result = process::run(args, options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> files;
        for (const char* name : {"zabrel-images.so", "libvips.so"})
            if (result.err.find(name) != std::string::npos) files.emplace_back(name);
        return files;
    };
    EXPECT_EQ(opened({"version"}), std::vector<std::string>{});
    EXPECT_EQ(opened({"build", "ok"}), std::vector<std::string>{});
    testing::write_png(dir / "ok" / "source" / "img" / "shot.png", 400, 200);
    write(dir / "ok" / "documents" / "doc" / "content" / "a" / "one.md", "---\ntitle: Один\n---\n\n![Экран](img/shot.png)\n");
    EXPECT_EQ(opened({"build", "ok"}), (std::vector<std::string>{"zabrel-images.so", "libvips.so"}));
    EXPECT_TRUE(fs::exists(dir / "ok" / "dist" / "doc" / "img" / "shot.webp"));
    // The conversion is cached: the next build ships it without opening the library.
    EXPECT_EQ(opened({"build", "ok"}), std::vector<std::string>{});
}

// A copy of the program outside the build folder (an installed one) takes its modules from beside
// itself or its lib folder only, never from the build folder it was compiled in: code is loaded
// from where the program lies.
TEST_F(CommandBuild, AProgramOutsideTheBuildFolderLoadsNoModuleFromIt) {
    const auto copy = dir / "installed" / "bin" / "zabrel";
    fs::create_directories(copy.parent_path());
    fs::copy_file(ZABREL_BINARY, copy);
    testing::write_png(dir / "ok" / "source" / "img" / "shot.png", 40, 20);
    write(dir / "ok" / "documents" / "doc" / "content" / "a" / "one.md", "---\ntitle: Один\n---\n\n![Экран](img/shot.png)\n");
    process::Options options;
    options.folder = dir.path();
    options.env = {{"LD_DEBUG", "files"}};
    options.timeout = std::chrono::seconds(60);
    const auto result = process::run({copy.string(), "build", "ok"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("zabrel-images.so"), std::string::npos) << result.err.substr(0, 2000);
    // Without the module the picture goes out as it is.
    EXPECT_TRUE(fs::exists(dir / "ok" / "dist" / "doc" / "img" / "shot.png"));
}

}  // namespace
}  // namespace zabrel::site
