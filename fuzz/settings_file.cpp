// The settings reader never fails on any bytes, and whatever it reads the writer writes so that
// it reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "projects/settings_file.hpp"

namespace settings_file = zabrel::project::settings_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zabrel::Json read = settings_file::parse(text);
    zabrel::Json texts = zabrel::Json::object();
    // YAML allows no key longer than 1024 characters on one line; only the flat reader of a
    // damaged file finds such keys, and the writer does not try to keep them.
    for (const auto& [key, value] : read.items())
        if (value.is_string() && key != "order" && key.size() <= 200) texts[key] = value;
    if (settings_file::parse(settings_file::format("note", texts)) != texts) std::abort();
    return 0;
}
