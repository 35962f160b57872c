#pragma once
// A fresh folder per test under the system's temporary folder, removed afterwards, and small
// helpers to lay files into it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace zabrel::testing {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "folder";
        m_path = fs::temp_directory_path() /
                 ("zabrel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        m_path = fs::canonical(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        // Folders a test made unreadable must be removable again.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& relative) const { return m_path / relative; }

private:
    fs::path m_path;
};

// Writes the text, creating the parent folders.
inline void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    files::write_atomic(file, text);
}

inline std::string text_of(const fs::path& file) { return files::read(file); }

}  // namespace zabrel::testing
