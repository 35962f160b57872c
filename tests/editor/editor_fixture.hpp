#pragma once
// A copy of the fixture project in a temporary folder, with HOME pointing at a temporary folder
// too (the workspace keeps its settings file there) and the engine folder at the fixture engine.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/engine.hpp"
#include "base/files.hpp"
#include "editor/history.hpp"
#include "editor/page_cache.hpp"
#include "editor/history.hpp"
#include "editor/page_cache.hpp"
#include "editor/pages.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"

namespace zabrel::testing {

namespace fs = std::filesystem;

// The Conflict message of f, or "accepted" when it runs through.
template <typename F>
std::string refusal(F f) {
    try {
        f();
        return "accepted";
    } catch (const Conflict& e) {
        return e.what();
    }
}

inline fs::path editor_fixtures() { return fs::path(ZABREL_FIXTURES) / "editor"; }

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        temp = fs::temp_directory_path() / ("zabrel-editor-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(temp);
        fs::create_directories(temp / "home");
        if (const char* home = std::getenv("HOME")) old_home = home;
        ::setenv("HOME", (temp / "home").c_str(), 1);
        files::copy_tree(editor_fixtures() / "project", temp / "project");
        root = fs::canonical(temp / "project");
        engine::testing::set_dir(editor_fixtures() / "engine");
        workspace::set_project(std::nullopt);
    }
    void TearDown() override {
        scope.reset();
        workspace::set_project(std::nullopt);
        editor::pages::testing::set_clock(0);
        editor::pages::testing::forget_autosaves();
        editor::pages::testing::forget_pages();
        files::testing::set_write_hook(nullptr);
        engine::testing::set_dir({});
        if (old_home) ::setenv("HOME", old_home->c_str(), 1);
        else ::unsetenv("HOME");
        fs::remove_all(temp);
    }

    // Enters the scope of a window that has the fixture project and this document open.
    void open(const std::string& document = "guide") {
        scope.reset();
        scope = std::make_unique<workspace::Scope>(root.string(), document);
    }

    fs::path content(const std::string& document = "guide") const { return root / "documents" / document / "content"; }
    fs::path page(const std::string& section, const std::string& slug, const std::string& document = "guide") const {
        return content(document) / section / (slug + ".md");
    }
    fs::path history(const std::string& section, const std::string& slug, const std::string& document = "guide") const {
        return root / ".zabrel-history" / document / section / slug;
    }
    // The names of the history versions of a page, oldest first.
    std::vector<std::string> versions(const std::string& section, const std::string& slug,
                                      const std::string& document = "guide") const {
        // As the editor lists them for a window of the fixture project.
        workspace::Scope window(root.string(), document);
        return editor::pages::versions(section, slug);
    }
    static std::string read(const fs::path& path) { return files::read(path); }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        files::write_atomic(path, text);
    }

    fs::path temp, root;
    std::optional<std::string> old_home;
    std::unique_ptr<workspace::Scope> scope;
};

}  // namespace zabrel::testing
