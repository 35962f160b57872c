/*
 * Answers where the engine folder lies and which version it carries. The path helpers go through
 * dir(), which prefers the folder set for tests and otherwise keeps the result of one search for
 * the life of the process. The version is read through dir() too, on the first call of version(),
 * so a test folder must be set before that call to have a say in it.
 */
#include "base/engine.hpp"

#include <unistd.h>

#include <mutex>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace zabrel::engine {

namespace {

std::mutex override_mutex;
std::filesystem::path override_dir;

std::filesystem::path find_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto here = exe.parent_path();
        // For an executable /opt/z/bin/app this tries /opt/z/bin/zabrel, then
        // /opt/z/share/zabrel/zabrel; either static or themes is enough to accept a candidate.
        for (const auto& candidate : {here / "zabrel", here / ".." / "share" / "zabrel" / "zabrel"})
            if (std::filesystem::is_directory(candidate / "static", ec) ||
                std::filesystem::is_directory(candidate / "themes", ec))
                return files::resolved(candidate);
    }
    return std::filesystem::path(ZABREL_SOURCE_ENGINE);
}

}  // namespace

std::filesystem::path dir() {
    {
        std::lock_guard lock(override_mutex);
        if (!override_dir.empty()) return override_dir;
    }
    static const std::filesystem::path found = find_dir();
    return found;
}

std::filesystem::path static_dir() { return dir() / "static"; }
std::filesystem::path themes_dir() { return dir() / "themes"; }
std::filesystem::path icon_library() { return dir() / "icons" / "library.json"; }

const std::string& version() {
    static const std::string text = [] {
        const auto file = dir().parent_path() / "VERSION";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return std::string("0.0.0");
        try {
            return std::string(utf8::trim(utf8::repair(files::read(file))));
        } catch (const std::exception&) {
            return std::string("0.0.0");
        }
    }();
    return text;
}

namespace testing {
void set_dir(const std::filesystem::path& folder) {
    std::lock_guard lock(override_mutex);
    override_dir = folder;
}
}  // namespace testing

}  // namespace zabrel::engine
