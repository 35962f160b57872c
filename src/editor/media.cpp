/*
 * Turns uploaded bytes into picture files and answers questions about the stored ones. An upload
 * is first recognised as SVG or raster, then cleaned or encoded into a Prepared, and its name is
 * computed from the finished bytes. Preparation reads nothing from the workspace; store is the
 * step that needs an open project and touches the disk. The listing and the usage count work from
 * the disk and the page texts afresh on each call, with no cache between them.
 */
#include "editor/media.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/pages.hpp"
#include "projects/errors.hpp"
#include "projects/workspace.hpp"
#include "site/assets.hpp"
#include "site/image_convert.hpp"
#include "site/svg.hpp"

namespace zabrel::editor::media {

namespace fs = std::filesystem;

namespace {

// The first 10 hexadecimal digits (lower case) of the MD5 digest of the bytes.
std::string digest_name(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw Error("MD5 digest failed");
    // Each byte gives two digits, high half first: 0x3f becomes "3f". Five bytes therefore make
    // the ten digits of a name.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 5 && i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

// Only the text is folded, and only its ASCII letters, so the prefix must be given in lower case.
bool starts_with_caseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool contains_caseless(std::string_view text, std::string_view needle) {
    // The bound is written as a sum because text.size() - needle.size() would wrap around for a
    // needle longer than the text.
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at)
        if (starts_with_caseless(text.substr(at), needle)) return true;
    return false;
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r' || text.front() == '\f'))
        text.remove_prefix(1);
    return text;
}

}  // namespace

// The dot stays in the result, as the entries of IMG_EXTS expect. A file named just ".svg" has no
// extension and gives an empty string.
std::string lower_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string clean_svg(std::string_view text) {
    try {
        return site::svg::clean(text);
    } catch (const InvalidValue& refusal) {
        // The cleaner's message is passed on unchanged; exceptions of other types go through as
        // they are.
        throw Conflict(refusal.what());
    }
}

bool looks_like_svg(std::string_view data) {
    // The prologue is walked within this window too: a comment or document type that does not end
    // inside it makes the answer no.
    constexpr std::size_t WINDOW = 2000;
    std::string_view head = data.substr(0, WINDOW);
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    head = skip_blanks(head);
    if (starts_with_caseless(head, "<?xml")) return contains_caseless(data.substr(0, WINDOW), "<svg");
    // Drawing programs and hand-written files put comments and a document type first.
    for (;;) {
        if (head.starts_with("<!--")) {
            const auto end = head.find("-->");
            if (end == std::string_view::npos) return false;
            head = skip_blanks(head.substr(end + 3));
        } else if (starts_with_caseless(head, "<!doctype")) {
            const auto subset = head.find('[');
            const auto close = head.find('>');
            if (close == std::string_view::npos) return false;
            // An internal subset ends at "]>"; the cleaner refuses it, but it is still an SVG.
            const auto end = subset != std::string_view::npos && subset < close ? head.find("]>", subset) : close - 1;
            if (end == std::string_view::npos) return false;
            // Both cases skip two characters from end. In "<!DOCTYPE svg>" the ">" is at 13, so
            // end is 12 and the text goes on at 14; with a subset, end is at "]" and the skip
            // covers "]>".
            head = skip_blanks(head.substr(end + 2));
        } else {
            return starts_with_caseless(head, "<svg");
        }
    }
}

Prepared prepare_svg(std::string_view data, std::string_view suggested) {
    Prepared picture;
    picture.bytes = clean_svg(utf8::repair(data));
    // The name comes from the cleaned text, so uploads that differ only in what the cleaner
    // removes share one file.
    picture.name = digest_name(picture.bytes) + ".svg";
    const auto size = site::assets::svg_size(picture.bytes);
    picture.width = size.width;
    picture.height = size.height;
    picture.vector = true;
    picture.suggested = std::string(suggested);
    return picture;
}

Prepared prepare_image(std::string_view data, std::string_view suggested) {
    if (looks_like_svg(data)) return prepare_svg(data, suggested);
    Prepared picture;
    picture.suggested = std::string(suggested);
    // The SVG test comes before this one, so vector pictures are cleaned even when the image
    // library is absent.
    if (!site::assets::image_library_present()) {
        // Without the image library the upload is kept as it came; the site build copies it.
        picture.bytes = std::string(data);
        picture.name = digest_name(picture.bytes) + ".png";
        // Width and height stay 0 here, which store takes as an unknown size.
        return picture;
    }
    try {
        auto stored = site::assets::source_webp(data);
        picture.bytes = std::move(stored.webp);
        picture.width = stored.width;
        picture.height = stored.height;
    } catch (const site::assets::ImageError& error) {
        throw Conflict("Не удалось прочитать изображение: " + std::string(error.what()));
    }
    picture.name = digest_name(picture.bytes) + ".webp";
    return picture;
}

Json store(const Prepared& picture) {
    const fs::path folder = workspace::P.img();
    const fs::path file = folder / picture.name;
    std::error_code ec;
    // A link of that name could point anywhere; the picture replaces the link, not its target.
    if (fs::is_symlink(file, ec)) fs::remove(file, ec);
    bool same = false;
    // is_regular_file follows links, so this test has to come after the link is removed. Comparing
    // sizes first avoids reading a file that cannot match.
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == picture.bytes.size()) {
        try {
            same = files::read(file) == picture.bytes;
        } catch (const FileError&) {
            // A file that cannot be read counts as different and is written again.
            same = false;
        }
    }
    // A file of the name that holds other bytes was left half-written (or changed by hand): the
    // picture is written again, whole, through a temporary file.
    if (!same) files::write_atomic(file, picture.bytes);
    // A raster picture of unknown size counts as a screenshot, while an SVG without a size goes by
    // its width of 0 and becomes an icon. At 299 pixels a picture is an icon, at 300 a screenshot.
    const bool no_size = picture.width == 0 && picture.height == 0 && !picture.vector;
    Json description = {{"name", picture.name},
                        {"src", "img/" + picture.name},
                        {"width", picture.width},
                        {"height", picture.height},
                        {"kind", no_size || picture.width >= SCREENSHOT_FROM ? "screenshot" : "icon"}};
    if (picture.vector) description["vector"] = true;
    description["suggested"] = picture.suggested;
    return description;
}

Json save_svg(std::string_view data, std::string_view suggested) { return store(prepare_svg(data, suggested)); }

Json save_image(std::string_view data, std::string_view suggested) { return store(prepare_image(data, suggested)); }

std::vector<fs::path> source_images() {
    const fs::path folder = workspace::P.img();
    std::error_code ec;
    // Checked here so that a missing folder is reported as an error and not mistaken for a project
    // without pictures.
    if (!fs::is_directory(folder, ec)) throw FileError("cannot list " + folder.string() + ": no such folder");
    std::vector<fs::path> out;
    for (const auto& file : files::list(folder)) {
        const std::string ext = lower_extension(file);
        if (std::find(IMG_EXTS.begin(), IMG_EXTS.end(), ext) == IMG_EXTS.end()) continue;
        // This follows links: a link to a picture passes on to the next test, a dangling one is
        // dropped.
        if (!fs::is_regular_file(file, ec)) continue;
        if (fs::is_symlink(file, ec) && !files::inside(folder, file.filename().string())) continue;
        out.push_back(file);
    }
    return out;
}

Json image_usage() {
    // Group 2 is the path after "img/", up to the closing bracket, and it may hold further
    // slashes. Compiled once, on the first call.
    static const regex::Regex reference(R"(\((img/([^)\s]+))\))");
    Json counts = Json::object();
    for (const auto& document : workspace::project().documents()) {
        project::for_each_content_page(document.content(), [&](const project::PageFile& page) {
            if (!page.text) return;
            // The search below is told to trust its subject, so the text must be valid UTF-8
            // before it gets there.
            const std::string valid = utf8::is_valid(*page.text) ? std::string(*page.text) : utf8::repair(*page.text);
            for (const auto& m : reference.find_all(valid, regex::Subject::trusted)) {
                const std::string name = m.str(2);
                // A name not seen before starts from 0, so "(img/a.png)" on two pages gives 2.
                // Names that no page mentions are absent from the result.
                counts[name] = counts.value(name, 0) + 1;
            }
        });
    }
    return counts;
}

}  // namespace zabrel::editor::media
