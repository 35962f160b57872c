#pragma once
// What the update tests share: the outcome of an operation as "reason: message" (with " soft"
// for a soft failure) or "accepted", a refusal's message, and a home folder of the test's own.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../editor/editor_fixture.hpp"
#include "update/feed.hpp"

namespace zabrel::update::test {

using zabrel::testing::refusal;  // the Conflict message of f, or "accepted"

template <typename F>
std::string failure_of(F f) {
    try {
        f();
        return "accepted";
    } catch (const UpdateFailure& e) {
        return std::string(e.reason()) + (e.soft() ? " soft: " : ": ") + e.what();
    }
}

// HOME points at the folder while this lives (the settings file and the update folder are there).
class Home {
public:
    explicit Home(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        if (const char* home = std::getenv("HOME")) m_old = home;
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~Home() {
        if (m_old) ::setenv("HOME", m_old->c_str(), 1);
        else ::unsetenv("HOME");
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace zabrel::update::test
