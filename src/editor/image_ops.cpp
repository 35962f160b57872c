// The image routes: an upload stored in the project's images folder, and one picture put in the
// place of another in every page of the open document.
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"

#include "base/files.hpp"
#include "base/regex.hpp"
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

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The bytes of an upload's `data`: Base64, optionally as a data URL. Characters outside the
// alphabet (line breaks) are skipped; padding must close the text, and the count must come out
// in whole groups of four.
std::string upload_bytes(std::string_view data) {
    if (data.starts_with("data:"))
        if (const auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
    std::string symbols;
    symbols.reserve(data.size());
    std::size_t padding = 0;
    for (char c : data) {
        if (c == '=') {
            ++padding;
        } else if (symbol_value(c) >= 0) {
            if (padding > 0) throw Conflict("Не удалось прочитать файл");  // data after the padding
            symbols += c;
        }
    }
    if (padding > 2 || (symbols.size() + padding) % 4 != 0 || (padding > 0 && symbols.size() % 4 + padding != 4))
        throw Conflict("Не удалось прочитать файл");
    if (symbols.size() * 3 / 4 > MAX_PICTURE) throw Conflict("Картинка больше 25 МБ");
    std::string bytes;
    bytes.reserve(symbols.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : symbols) {
        buffer = (buffer << 6) | static_cast<unsigned>(symbol_value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

}  // namespace

Json image_upload(const Json& body) {
    // Like every operation on a project, the whole upload runs inside the window's scope: a page
    // save of another window waits for at most the one picture being encoded.
    const std::string bytes = upload_bytes(text_of(body, "data"));
    return media::store(media::prepare_image(bytes, text_of(body, "name")));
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
