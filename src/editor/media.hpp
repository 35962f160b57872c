#pragma once
// The project's images: one folder shared by all documents. This side lists the stored images
// and counts where the pages of every document use them.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zabrel::editor::media {

// Extensions (any letter case) that count as source images in listings.
inline constexpr std::array<std::string_view, 6> IMG_EXTS = {".png", ".webp", ".svg", ".jpg", ".jpeg", ".gif"};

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
