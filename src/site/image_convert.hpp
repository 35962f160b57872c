#pragma once
// One image conversion: a screenshot to lossy WebP (at most MAX_IMG_WIDTH wide, RGB), an icon to
// lossless WebP keeping its transparency, a picture made fit for the images folder. The image
// library lives in the module "images" (site/images), opened the first time a picture must be
// converted or measured by it, so that the program starts without it. Conversions of different
// images may run on several threads at once and give the same bytes and the same error texts as
// one at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace zabrel::site::assets {

inline constexpr int MAX_IMG_WIDTH = 1600;  // widest a screenshot is shown and stored
inline constexpr int WEBP_FROM = 300;       // this wide or wider is a screenshot
inline constexpr int WEBP_QUALITY = 90;     // lossy quality of screenshots
inline constexpr int WEBP_EFFORT = 6;       // the encoder's highest compression effort

// The image library could not read or write a picture; the text is the library's own.
class ImageError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ImageError"; }
};

enum class Purpose { screenshot, icon };

// Opens the image module and starts the library now (only the first call does anything; every
// conversion does it when it is needed). Untrusted loaders stay blocked.
void init_image_library(const char* program = "zabrel");
// Whether the library started (opening the module if needed); without it sites are built with
// images copied unchanged.
bool image_library_present();
// A thread that converted pictures ends: the library's per-thread state is given back.
void image_thread_done();

// The WebP file of a PNG or WebP picture held in memory. Throws ImageError with the library's
// text for a picture it cannot decode or encode, and for any other format.
std::string convert(std::string_view picture, Purpose purpose);

// Width and height as the image library reads them from a PNG or WebP header, or nothing.
std::optional<std::pair<int, int>> library_size(std::string_view picture);

// The widest picture the project's images folder keeps, and the most pixels a picture may
// declare before it is decoded at all.
inline constexpr int SOURCE_MAX_WIDTH = 2560;
inline constexpr std::uint64_t MAX_SOURCE_PIXELS = 100000000;

// A picture declares more pixels than MAX_SOURCE_PIXELS; the text says its size in Russian.
class TooLarge : public ImageError {
public:
    TooLarge(int width, int height);
    int width, height;
};

// A picture as the project keeps it: lossless WebP without metadata, and its size.
struct SourcePicture {
    std::string webp;
    int width = 0;
    int height = 0;
};

// The raster format of a picture by its signature: "png", "jpeg", "gif" or "webp"; nothing for
// anything else (no other decoder ever sees the bytes).
std::optional<std::string_view> raster_format(std::string_view picture);

// A picture made fit for the images folder: decoded by its own format's decoder only (first frame
// of an animation, no turn from its orientation tag, truncated data refused), refused with
// TooLarge when its header declares more than MAX_SOURCE_PIXELS, scaled with Lanczos to
// SOURCE_MAX_WIDTH wide when wider (height rounded, halves to even), made RGB, or RGBA when it has
// alpha, and encoded as lossless WebP with the highest effort. ImageError with the library's text
// otherwise ("это не PNG, JPEG, GIF или WebP" for other formats).
SourcePicture source_webp(std::string_view picture);

// Width and height as the picture's header declares them (PNG, JPEG, GIF or WebP), read from its
// first bytes without decoding anything; nothing for another format or a header cut short.
std::optional<std::pair<std::uint32_t, std::uint32_t>> declared_size(std::string_view picture);

// About the most memory source_webp takes for this picture, from its declared size: lossless WebP
// at the highest effort keeps two sets of histograms (one per block of the picture, at most 2600
// blocks) and some forty bytes per pixel it keeps; a picture wider than SOURCE_MAX_WIDTH is also
// decoded whole before it is scaled. A picture of no readable size, or one refused as TooLarge,
// costs little: nothing of it is decoded.
std::size_t source_cost(std::string_view picture);

// The WebP container without EXIF, XMP and ICC chunks; the extended header (VP8X) stays only
// when an alpha or animation chunk needs it. ImageError for a container it cannot read.
std::string strip_webp_metadata(std::string_view webp);

}  // namespace zabrel::site::assets
