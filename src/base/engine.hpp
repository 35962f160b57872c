#pragma once
// Where the engine folder lies (static/, themes/, icons/) and the program's name and version.
#include <filesystem>
#include <string>
#include <string_view>

namespace zabrel::engine {

inline constexpr std::string_view APP_NAME = "Zabrel";

// The engine folder: "<exe dir>/zabrel", or "<exe dir>/../share/zabrel/zabrel" once installed,
// or else the source folder's "zabrel", compiled in.
std::filesystem::path dir();
std::filesystem::path static_dir();   // dir()/static
std::filesystem::path themes_dir();   // dir()/themes
std::filesystem::path icon_library(); // dir()/icons/library.json

// The text of the file VERSION beside the engine folder, trimmed; "0.0.0" when it is missing.
// Read once.
const std::string& version();

namespace testing {
// Makes dir() answer this folder (tests with their own themes or static files); empty restores.
void set_dir(const std::filesystem::path& folder);
}

}  // namespace zabrel::engine
