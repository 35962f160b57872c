#include "editor/media.hpp"

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor::media {

namespace fs = std::filesystem;

std::string lower_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::vector<fs::path> source_images() {
    const fs::path folder = workspace::P.img();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw FileError("cannot list " + folder.string() + ": no such folder");
    std::vector<fs::path> out;
    for (const auto& file : files::list(folder)) {
        const std::string ext = lower_extension(file);
        if (std::find(IMG_EXTS.begin(), IMG_EXTS.end(), ext) == IMG_EXTS.end()) continue;
        if (!fs::is_regular_file(file, ec)) continue;
        if (fs::is_symlink(file, ec) && !files::inside(folder, file.filename().string())) continue;
        out.push_back(file);
    }
    return out;
}

Json image_usage() {
    static const regex::Regex reference(R"(\((img/([^)\s]+))\))");
    Json counts = Json::object();
    for (const auto& document : workspace::project().documents()) {
        project::for_each_content_page(document.content(), [&](const project::PageFile& page) {
            if (!page.text) return;
            const std::string valid = utf8::is_valid(*page.text) ? std::string(*page.text) : utf8::repair(*page.text);
            for (const auto& m : reference.find_all(valid, regex::Subject::trusted)) {
                const std::string name = m.str(2);
                counts[name] = counts.value(name, 0) + 1;
            }
        });
    }
    return counts;
}

}  // namespace zabrel::editor::media
