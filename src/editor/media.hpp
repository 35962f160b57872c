#pragma once
// The project's images: one folder shared by all documents. Uploaded pictures are stored under
// names made from the digest of the stored bytes, so that the same picture is kept once: raster
// pictures as lossless WebP (the site build compresses them again), vector pictures as cleaned
// SVG text. This side also lists the stored images and counts where the pages of every document
// use them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor::media {

// Extensions (any letter case) that count as source images in listings.
inline constexpr std::array<std::string_view, 6> IMG_EXTS = {".png", ".webp", ".svg", ".jpg", ".jpeg", ".gif"};
// A picture from 300 pixels wide is a screenshot, a narrower one an icon.
inline constexpr int SCREENSHOT_FROM = 300;

// The SVG text with everything executable and every external reference removed (the site's
// cleaner). Conflict "Это не похоже на SVG" when no drawing is left or the text cannot be read
// safely.
std::string clean_svg(std::string_view text);
// Whether uploaded bytes are an SVG document: after a byte-order mark, white space, comments and
// a document type, the text begins with "<svg"; or it begins with "<?xml" and "<svg" occurs (in
// any case) within its first 2000 bytes.
bool looks_like_svg(std::string_view data);

// A picture ready to be stored: made from the upload alone, without the workspace, so that the
// costly encoding can run while other requests go on.
struct Prepared {
    std::string bytes;      // what the file will hold
    std::string name;       // first 10 hex digits of the MD5 of bytes, then .webp, .svg or .png
    int width = 0, height = 0;
    bool vector = false;
    std::string suggested;  // the upload's own name, passed through
};
// The cleaned SVG (Conflict "Это не похоже на SVG").
Prepared prepare_svg(std::string_view data, std::string_view suggested);
// An SVG by looks_like_svg, else a PNG, JPEG, GIF or WebP picture as lossless WebP (at most 2560
// wide, first frame, no metadata). Conflict "Не удалось прочитать изображение: {error}", also
// for a picture whose header declares more than 100 million pixels ("слишком большая картинка
// ({w}×{h})"). Without the image library the bytes stay as they are, named .png, size 0 × 0.
Prepared prepare_image(std::string_view data, std::string_view suggested);
// Writes the picture into the open project's images folder unless a file of its name already
// holds these bytes (a different or partial file of that name is replaced), through a temporary
// file, and answers the saved-image description {name, src, width, height, kind, [vector],
// suggested}. FileError when the folder is missing.
Json store(const Prepared& picture);
// prepare_svg or prepare_image, then store: the one entry for uploads and for the Word import.
Json save_svg(std::string_view data, std::string_view suggested);
Json save_image(std::string_view data, std::string_view suggested = "");

// The files of the open project's images folder with one of IMG_EXTS, in file-name order. A
// symbolic link that leads out of the folder is left out. FileError when the folder is missing;
// the workspace's Conflict when no project is open.
std::vector<std::filesystem::path> source_images();

// The file's extension in lower case (".svg" for "LOGO.SVG"); empty when it has none.
std::string lower_extension(const std::filesystem::path& file);

// File name → number of references "(img/{name})" in every page of every document of the open
// project; every occurrence counts.
Json image_usage();

}  // namespace zabrel::editor::media
