// The image routes: an upload stored in the project's images folder, and one picture put in the
// place of another in every page of the open document.
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"

#include "base/files.hpp"
#include "base/regex.hpp"
#include "editor/base64.hpp"
#include "editor/fields.hpp"
#include "editor/history.hpp"
#include "editor/media.hpp"
#include "editor/pages.hpp"
#include "editor/project_ops.hpp"
#include "projects/errors.hpp"
#include "projects/page_files.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

// The largest picture an upload may bring, decoded.
constexpr std::size_t MAX_PICTURE = 26214400;

}  // namespace

Json image_upload(const Json& body) {
    // Like every operation on a project, the whole upload runs inside the window's scope: a page
    // save of another window waits for at most the one picture being encoded.
    const auto bytes = file_bytes(text_of(body, "data"));
    if (!bytes) throw Conflict("Не удалось прочитать файл");
    if (bytes->size() > MAX_PICTURE) throw Conflict("Картинка больше 25 МБ");
    return media::store(media::prepare_image(*bytes, text_of(body, "name")));
}

Json image_replace(const Json& body) {
    static const regex::Regex STORED("[0-9a-f]{6,32}\\.(png|webp|svg)");
    const std::string old_name = text_of(body, "old"), new_name = text_of(body, "new");
    if (!STORED.full_match(old_name) || !STORED.full_match(new_name)) throw Conflict("Плохое имя файла");
    const std::string from = "(img/" + old_name + ")", to = "(img/" + new_name + ")";
    const fs::path content = workspace::P.content();
    int changed = 0;
    Json rewritten = Json::array();
    for (const auto& path : project::content_pages(content)) {
        const std::string text = files::read(path);
        std::string out;
        std::size_t at = 0;
        for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
            out.append(text, at, hit - at);
            out += to;
        }
        if (at == 0) continue;
        out.append(text, at, std::string::npos);
        // The page's text before the change is a version, taken once the new text is on disk.
        files::write_atomic(path, out, [&] { pages::snapshot(path); });
        ++changed;
        rewritten.push_back(Json{{"section", path.parent_path().filename().string()},
                                 {"slug", path.stem().string()},
                                 {"digest", pages::digest(out)}});
    }
    return {{"ok", true}, {"pages", changed}, {"rewritten", std::move(rewritten)}};
}

}  // namespace zabrel::editor
