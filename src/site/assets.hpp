#pragma once
// The images pages show, put into the built site in their lightest form: screenshots as lossy
// WebP, small images (interface icons) as lossless WebP, vector images copied. Converted images
// stay in the project's cache (.zabrel-cache/img), keyed by the source's content and checked
// before reuse, so that a rebuild does not compress them again and never ships a stale or
// damaged one. The size readers also serve the editor's image handling.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/image_convert.hpp"
#include "site/site.hpp"

namespace zabrel::site::assets {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The size of a PNG, WebP or SVG file from its first 32 bytes (an SVG is read whole), without
// decoding the picture. Nothing when the file cannot be read or is of another kind (JPEG, GIF…):
// such images count as missing in a build.
std::optional<Size> png_size(const std::filesystem::path& file);
// The file of an image the pages name (a file name in context.img_src, as a page writes it after
// "img/"), or nothing when it is missing, is no regular file, or resolves outside the images
// folder (a symbolic link to a file elsewhere): an image the editor refuses is never published.
std::optional<std::filesystem::path> source_file(const Context& context, std::string_view name);

// The size of a vector image from its opening tag's width and height, else its viewBox, else
// 24 × 24. Halves round to even.
Size svg_size(std::string_view text);

// An SVG file of the images folder as the site may show it (svg::clean): a file put there by git
// or by hand can hold scripts. One that cannot be cleaned is a fail issue of kind image, and
// nothing. The source file stays as it is.
std::optional<std::string> cleaned_svg(Context& context, const std::filesystem::path& file, std::string_view name);

// The output name a source gets: the preferred one when it is free or already the source's,
// else "{stem}-2.{ext}", "{stem}-3.{ext}", … The name is claimed in the state's owner map.
std::string unique_out_name(ImageState& state, std::string_view preferred, std::string_view source);

// Writes the image (a file name in context.img_src) into context.images.out_dir once per build
// and returns the name it lies under there; an SVG is written cleaned. Uses the cache, counts the saving, and on a failed
// conversion warns "не удалось сжать {name}: {error}" and copies the source unchanged. File
// system failures throw FileError.
std::string emit_image(Context& context, std::string_view source);

// The hexadecimal SHA-256 of a source's bytes: what the cache is keyed by.
std::string content_digest(std::string_view bytes);
// The cache file of a conversion: the source's digest and the conversion's settings.
std::string cache_name(std::string_view digest, Purpose purpose);

// Puts the files emit_image wrote for the cache in place: flushed to disk (on up to `threads`
// threads), then renamed to their names, so that the cache never holds half a picture under a
// name the next build would trust. The build calls it after the images of each document.
void commit_cache(Context& context, unsigned threads = 0);
// Removes what emit_image wrote for the cache and was not committed (a build that failed).
void discard_cache(Context& context) noexcept;

// Starts, on up to `threads` threads (0: one per core), the conversions that emit_image will need
// for these sources shown in this order, so that the pass that names and writes them only
// collects the results. Names, files, issues and lines stay as without it.
void convert_ahead(Context& context, const std::vector<std::string>& sources, unsigned threads = 0);
// How many conversions emit_image has run or collected in this process (benchmarks, tests).
std::size_t conversions_done();

}  // namespace zabrel::site::assets
