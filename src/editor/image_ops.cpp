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
#include "editor/media.hpp"
#include "editor/pages.hpp"
#include "editor/project_ops.hpp"
#include "projects/errors.hpp"
#include "projects/page_files.hpp"
#include "projects/workspace.hpp"

namespace zabrel::editor {

namespace {

namespace fs = std::filesystem;

// The hex SHA-1 of a page file's bytes: the digest the editor page loaded the page with.
std::string page_digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) throw Error("SHA-1 digest failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += std::string{HEX[digest[i] >> 4], HEX[digest[i] & 15]};
    return out;
}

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
        pages::snapshot(path);
        files::write_atomic(path, out);
        ++changed;
        rewritten.push_back(Json{{"section", path.parent_path().filename().string()},
                                 {"slug", path.stem().string()},
                                 {"digest", page_digest(out)}});
    }
    return {{"ok", true}, {"pages", changed}, {"rewritten", std::move(rewritten)}};
}

}  // namespace zabrel::editor
