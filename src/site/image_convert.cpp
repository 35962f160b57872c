#include "site/image_convert.hpp"

#include <vips/vips.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/maths.hpp"
#include "site/site.hpp"

namespace zabrel::site::assets {

namespace {

std::once_flag started;
bool present = false;

// libvips keeps one error buffer for the whole process. Conversions run side by side under the
// shared lock; one that fails runs again alone under the exclusive lock, so that the text it
// reports is its own and the same as a build on one thread would report.
std::shared_mutex error_lock;

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

struct Failed {};  // the library said no; its text is in its error buffer

// The output is taken by reference: it is read only after the call that fills it has run.
Image take(int status, VipsImage*& out) {
    if (status != 0 || !out) {
        if (out) g_object_unref(out);
        throw Failed{};
    }
    return Image(out);
}

bool is_png(std::string_view data) {
    return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool is_webp(std::string_view data) {
    return data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP";
}

Image load(std::string_view data) {
    // The loader is chosen by us from the signature, so no other loader ever sees the bytes.
    void* buffer = const_cast<char*>(data.data());
    VipsImage* out = nullptr;
    if (is_png(data))
        return take(vips_pngload_buffer(buffer, data.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr), out);
    if (is_webp(data))
        return take(vips_webpload_buffer(buffer, data.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr), out);
    vips_error("zabrel", "%s", "not a PNG or WebP picture");
    throw Failed{};
}

Image to_srgb(Image in) {
    VipsImage* out = nullptr;
    Image rgb = take(vips_colourspace(in.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr), out);
    if (vips_image_get_format(rgb.get()) == VIPS_FORMAT_UCHAR) return rgb;
    out = nullptr;
    return take(vips_cast_uchar(rgb.get(), &out, nullptr), out);
}

// Lanczos to exactly width × height. With an alpha channel the colours are premultiplied for the
// resampling, or transparent pixels would bleed their colour into the edges.
Image resize(Image in, int width, int height) {
    const double hscale = static_cast<double>(width) / vips_image_get_width(in.get());
    const double vscale = static_cast<double>(height) / vips_image_get_height(in.get());
    const bool alpha = vips_image_hasalpha(in.get());
    VipsImage* out = nullptr;
    Image source = std::move(in);
    if (alpha) source = take(vips_premultiply(source.get(), &out, nullptr), out);
    out = nullptr;
    Image sized = take(
        vips_resize(source.get(), &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr), out);
    if (alpha) {
        out = nullptr;
        sized = take(vips_unpremultiply(sized.get(), &out, nullptr), out);
        out = nullptr;
        sized = take(vips_cast_uchar(sized.get(), &out, nullptr), out);
    }
    if (vips_image_get_width(sized.get()) != width || vips_image_get_height(sized.get()) != height) {
        // A scale that lands one pixel off is cut or padded to the size the page announces.
        out = nullptr;
        sized = take(vips_embed(sized.get(), &out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr), out);
    }
    return sized;
}

Image drop_alpha(Image in) {
    if (vips_image_get_bands(in.get()) <= 3) return in;
    VipsImage* out = nullptr;
    return take(vips_extract_band(in.get(), &out, 0, "n", 3, nullptr), out);
}

std::string save(VipsImage* image, Purpose purpose) {
    void* buffer = nullptr;
    size_t length = 0;
    const int status =
        purpose == Purpose::icon
            ? vips_webpsave_buffer(image, &buffer, &length, "lossless", TRUE, "effort", WEBP_EFFORT, "strip", TRUE,
                                   nullptr)
            : vips_webpsave_buffer(image, &buffer, &length, "Q", WEBP_QUALITY, "effort", WEBP_EFFORT, "strip", TRUE,
                                   nullptr);
    if (status != 0) {
        g_free(buffer);
        throw Failed{};
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

bool is_jpeg(std::string_view data) {
    return data.size() >= 3 && std::memcmp(data.data(), "\xff\xd8\xff", 3) == 0;
}

bool is_gif(std::string_view data) {
    return data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a");
}

// The loaders read the header at once and decode pixels only when they are asked for, in order.
Image load_source(std::string_view data) {
    void* buffer = const_cast<char*>(data.data());
    VipsImage* out = nullptr;
    const auto fail = VIPS_FAIL_ON_ERROR;
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    if (is_png(data))
        return take(vips_pngload_buffer(buffer, data.size(), &out, "fail_on", fail, "access", access, nullptr), out);
    if (is_jpeg(data))
        return take(vips_jpegload_buffer(buffer, data.size(), &out, "fail_on", fail, "access", access, nullptr), out);
    if (is_gif(data))
        return take(vips_gifload_buffer(buffer, data.size(), &out, "fail_on", fail, "access", access, nullptr), out);
    return take(vips_webpload_buffer(buffer, data.size(), &out, "fail_on", fail, "access", access, nullptr), out);
}

std::optional<SourcePicture> source_attempt(std::string_view picture) {
    try {
        Image image = load_source(picture);
        const int width = vips_image_get_width(image.get());
        const int height = vips_image_get_height(image.get());
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_SOURCE_PIXELS)
            throw TooLarge(width, height);
        image = to_srgb(std::move(image));
        if (vips_image_get_bands(image.get()) > 4) {
            VipsImage* out = nullptr;
            image = take(vips_extract_band(image.get(), &out, 0, "n", 4, nullptr), out);
        }
        SourcePicture stored{{}, width, height};
        if (width > SOURCE_MAX_WIDTH) {
            const auto target = maths::divide_half_even(static_cast<std::int64_t>(height) * SOURCE_MAX_WIDTH, width);
            stored.width = SOURCE_MAX_WIDTH;
            stored.height = static_cast<int>(target < 1 ? 1 : target);
            image = resize(std::move(image), stored.width, stored.height);
        }
        stored.webp = strip_webp_metadata(save(image.get(), Purpose::icon));
        return stored;
    } catch (const Failed&) {
        return std::nullopt;
    }
}

std::optional<std::string> attempt(std::string_view picture, Purpose purpose) {
    try {
        Image image = to_srgb(load(picture));
        if (purpose == Purpose::screenshot) {
            const int width = vips_image_get_width(image.get());
            const int height = vips_image_get_height(image.get());
            if (width > MAX_IMG_WIDTH) {
                const auto target = maths::divide_half_even(static_cast<std::int64_t>(height) * MAX_IMG_WIDTH, width);
                image = resize(std::move(image), MAX_IMG_WIDTH, static_cast<int>(target < 1 ? 1 : target));
            }
            image = drop_alpha(std::move(image));
        }
        return strip_webp_metadata(save(image.get(), purpose));
    } catch (const Failed&) {
        return std::nullopt;
    }
}

// The library's error lines as one line.
std::string error_text() {
    const std::string raw = vips_error_buffer();
    vips_error_clear();
    std::string out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    return out.empty() ? "unknown error of the image library" : out;
}

std::uint32_t le32(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Runs an attempt beside others; one that fails runs again alone, so that the error text it
// reports is its own.
template <typename Attempt>
auto with_own_error(Attempt attempt) {
    if (!image_library_present()) throw ImageError("the image library did not start");
    {
        std::shared_lock together(error_lock);
        if (auto result = attempt()) return std::move(*result);
    }
    std::unique_lock alone(error_lock);
    vips_error_clear();
    if (auto result = attempt()) return std::move(*result);
    throw ImageError(error_text());
}

}  // namespace

void init_image_library(const char* program) {
    std::call_once(started, [program] {
        present = VIPS_INIT(program) == 0;
        if (!present) return;
        vips_block_untrusted_set(TRUE);
        // Every picture is converted once, so the library's cache of recent operations would only
        // hold decoded pictures in memory: with one conversion per core that is hundreds of MB.
        vips_cache_set_max(0);
        // Pictures are converted side by side, one per core; a conversion's own threads would
        // only multiply its buffers.
        vips_concurrency_set(1);
        // The library's warnings ("not enough data", "error in tile …") would reach the process's
        // standard error past the build's sinks; a failure is reported through its error text.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

bool image_library_present() {
    init_image_library();
    return present;
}

TooLarge::TooLarge(int width_, int height_)
    : ImageError("слишком большая картинка (" + std::to_string(width_) + "×" + std::to_string(height_) + ")"),
      width(width_), height(height_) {}

std::string convert(std::string_view picture, Purpose purpose) {
    return with_own_error([&] { return attempt(picture, purpose); });
}

std::optional<std::string_view> raster_format(std::string_view picture) {
    if (is_png(picture)) return "png";
    if (is_jpeg(picture)) return "jpeg";
    if (is_gif(picture)) return "gif";
    if (is_webp(picture)) return "webp";
    return std::nullopt;
}

SourcePicture source_webp(std::string_view picture) {
    if (!raster_format(picture)) throw ImageError("это не PNG, JPEG, GIF или WebP");
    return with_own_error([&] { return source_attempt(picture); });
}

std::optional<std::pair<int, int>> library_size(std::string_view picture) {
    if (!image_library_present()) return std::nullopt;
    std::shared_lock together(error_lock);
    try {
        Image image = load(picture);
        return std::pair{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
    } catch (const Failed&) {
        return std::nullopt;
    }
}

std::string strip_webp_metadata(std::string_view webp) {
    if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP")
        throw ImageError("not a WebP container");
    struct Chunk {
        std::string_view tag;
        std::string_view whole;  // header, payload and padding
    };
    std::vector<Chunk> chunks;
    std::size_t at = 12;
    const std::size_t end = std::min<std::size_t>(webp.size(), 8 + static_cast<std::size_t>(le32(webp, 4)));
    while (at + 8 <= end) {
        const std::size_t size = le32(webp, at + 4);
        const std::size_t padded = size + (size & 1);
        if (at + 8 + size > end) throw ImageError("a damaged WebP container");
        const std::size_t whole = std::min(8 + padded, end - at);
        chunks.push_back({webp.substr(at, 4), webp.substr(at, whole)});
        at += whole;
    }
    bool needs_extended = false;
    for (const auto& chunk : chunks)
        if (chunk.tag == "ALPH" || chunk.tag == "ANIM" ||
            (chunk.tag != "VP8 " && chunk.tag != "VP8L" && chunk.tag != "VP8X" && chunk.tag != "EXIF" &&
             chunk.tag != "XMP " && chunk.tag != "ICCP"))
            needs_extended = true;
    std::string body;
    for (const auto& chunk : chunks) {
        if (chunk.tag == "EXIF" || chunk.tag == "XMP " || chunk.tag == "ICCP") continue;
        if (chunk.tag == "VP8X") {
            if (!needs_extended) continue;
            std::string header(chunk.whole);
            // Flags: ICC 0x20, EXIF 0x08, XMP 0x04 announce chunks that are gone now.
            if (header.size() > 8) header[8] = static_cast<char>(header[8] & ~0x2C);
            body += header;
            continue;
        }
        body += chunk.whole;
    }
    std::string out = "RIFF";
    put_le32(out, static_cast<std::uint32_t>(4 + body.size()));
    out += "WEBP";
    out += body;
    return out;
}

}  // namespace zabrel::site::assets
