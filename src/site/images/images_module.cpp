// The module "images": the conversions on libvips, behind the plain C table of table.hpp.
// Conversions of different pictures may run on several threads at once and give the same bytes
// and the same error texts as one at a time.
#include <vips/vips.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/maths.hpp"
#include "table.hpp"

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

bool is_jpeg(std::string_view data) {
    return data.size() >= 3 && std::memcmp(data.data(), "\xff\xd8\xff", 3) == 0;
}

bool is_gif(std::string_view data) {
    return data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a");
}

// The loaders of pictures for the images folder read the header at once and decode pixels only
// when they are asked for, in order.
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

struct Settings {
    int purpose, max_width, quality, effort;
};

std::string save(VipsImage* image, const Settings& settings) {
    void* buffer = nullptr;
    size_t length = 0;
    const int status =
        settings.purpose == ZABREL_IMAGE_ICON
            ? vips_webpsave_buffer(image, &buffer, &length, "lossless", TRUE, "effort", settings.effort, "strip", TRUE,
                                   nullptr)
            : vips_webpsave_buffer(image, &buffer, &length, "Q", settings.quality, "effort", settings.effort, "strip",
                                   TRUE, nullptr);
    if (status != 0) {
        g_free(buffer);
        throw Failed{};
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// Lossless WebP of a picture of 3 or 4 bands of 8 bits, encoded on the calling thread with the
// settings of the library's own lossless save (quality 75, alpha quality 100, the effort as the
// method), so the bytes are the same as its. The library's saver runs the encoder on a thread of
// its pool, and each of those threads allocates from a malloc arena of its own: at the highest
// effort the encoder holds two sets of histograms of about 4 MB even for a 160 × 90 picture, so
// with pictures stored side by side every one of the pool's dozens of threads kept such a peak
// (340 MB for one Word import of 300 small pictures). Here it stays with the thread that asks,
// which the caller chooses; the pixels alone are made by the library's pipeline.
std::string encode_lossless(VipsImage* image, int effort) {
    const int bands = vips_image_get_bands(image);
    if (vips_image_get_format(image) != VIPS_FORMAT_UCHAR || (bands != 3 && bands != 4))
        return save(image, Settings{ZABREL_IMAGE_ICON, 0, 100, effort});
    auto refuse = [](const char* why) {
        vips_error("webpsave", "%s", why);
        throw Failed{};
    };
    const int width = vips_image_get_width(image);
    const int height = vips_image_get_height(image);
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) refuse("image too large");
    // The pixels are made on this thread too: a region of the whole picture.
    std::unique_ptr<VipsRegion, void (*)(gpointer)> pixels(vips_region_new(image), g_object_unref);
    VipsRect all{0, 0, width, height};
    if (!pixels || vips_region_prepare(pixels.get(), &all) != 0) throw Failed{};
    WebPConfig config;
    if (!WebPConfigInit(&config)) refuse("config version error");
    config.lossless = 1;
    config.quality = 75;
    config.alpha_quality = 100;
    config.method = effort;
    if (!WebPValidateConfig(&config)) refuse("invalid configuration");
    WebPPicture frame;
    if (!WebPPictureInit(&frame)) refuse("picture version error");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    frame.use_argb = 1;
    frame.width = width;
    frame.height = height;
    frame.writer = WebPMemoryWrite;
    frame.custom_ptr = &writer;
    const auto* rows = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(pixels.get(), 0, 0));
    const auto stride = static_cast<int>(VIPS_REGION_LSKIP(pixels.get()));
    const int imported = bands == 4 ? WebPPictureImportRGBA(&frame, rows, stride) : WebPPictureImportRGB(&frame, rows, stride);
    pixels.reset();
    if (!imported) {
        WebPPictureFree(&frame);
        refuse("picture memory error");
    }
    const int encoded = WebPEncode(&config, &frame);
    WebPPictureFree(&frame);
    std::string bytes = encoded ? std::string(reinterpret_cast<const char*>(writer.mem), writer.size) : std::string();
    WebPMemoryWriterClear(&writer);
    if (!encoded) refuse("unable to encode");
    return bytes;
}

bool attempt(std::string_view picture, const Settings& settings, std::string& bytes) {
    try {
        Image image = to_srgb(load(picture));
        if (settings.purpose == ZABREL_IMAGE_SCREENSHOT) {
            const int width = vips_image_get_width(image.get());
            const int height = vips_image_get_height(image.get());
            if (width > settings.max_width) {
                const auto target = zabrel::maths::divide_half_even(
                    static_cast<std::int64_t>(height) * settings.max_width, width);
                image = resize(std::move(image), settings.max_width, static_cast<int>(target < 1 ? 1 : target));
            }
            image = drop_alpha(std::move(image));
        }
        bytes = save(image.get(), settings);
        return true;
    } catch (const Failed&) {
        return false;
    }
}

// A picture for the images folder; too_large gets the declared size of one with too many pixels.
struct Stored {
    std::string webp;
    int width = 0, height = 0;
    bool too_large = false;
};

bool source_attempt(std::string_view picture, int max_width, std::uint64_t max_pixels, int effort, Stored& stored) {
    try {
        Image image = load_source(picture);
        const int width = vips_image_get_width(image.get());
        const int height = vips_image_get_height(image.get());
        stored.width = width;
        stored.height = height;
        if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels) {
            stored.too_large = true;
            return true;
        }
        image = to_srgb(std::move(image));
        if (vips_image_get_bands(image.get()) > 4) {
            VipsImage* out = nullptr;
            image = take(vips_extract_band(image.get(), &out, 0, "n", 4, nullptr), out);
        }
        if (width > max_width) {
            const auto target = zabrel::maths::divide_half_even(static_cast<std::int64_t>(height) * max_width, width);
            stored.width = max_width;
            stored.height = static_cast<int>(target < 1 ? 1 : target);
            image = resize(std::move(image), stored.width, stored.height);
        }
        stored.webp = encode_lossless(image.get(), effort);
        return true;
    } catch (const Failed&) {
        return false;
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

// A copy the program frees with `release`; nothing here throws past the table.
char* handed_over(const std::string& text, size_t* size) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (size) *size = text.size();
    return out;
}

int start(const char* program) {
    std::call_once(started, [program] {
        present = VIPS_INIT(program ? program : "zabrel") == 0;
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
    return present ? 1 : 0;
}

int convert(const char* data, size_t size, int purpose, int max_width, int quality, int effort, char** out,
            size_t* out_size) {
    *out = nullptr;
    *out_size = 0;
    try {
        if (!present) {
            *out = handed_over("the image library did not start", out_size);
            return 1;
        }
        const std::string_view picture(data, size);
        const Settings settings{purpose, max_width, quality, effort};
        std::string bytes;
        {
            std::shared_lock together(error_lock);
            if (attempt(picture, settings, bytes)) {
                *out = handed_over(bytes, out_size);
                return *out ? 0 : 1;
            }
        }
        std::unique_lock alone(error_lock);
        vips_error_clear();
        if (attempt(picture, settings, bytes)) {
            *out = handed_over(bytes, out_size);
            return *out ? 0 : 1;
        }
        *out = handed_over(error_text(), out_size);
        return 1;
    } catch (...) {
        *out = handed_over("out of memory in the image library", out_size);
        return 1;
    }
}

int source(const char* data, size_t size, int max_width, uint64_t max_pixels, int effort, char** out,
           size_t* out_size, int* width, int* height) {
    *out = nullptr;
    *out_size = 0;
    try {
        if (!present) {
            *out = handed_over("the image library did not start", out_size);
            return 1;
        }
        const std::string_view picture(data, size);
        Stored stored;
        bool done;
        {
            std::shared_lock together(error_lock);
            done = source_attempt(picture, max_width, max_pixels, effort, stored);
        }
        if (!done) {
            std::unique_lock alone(error_lock);
            vips_error_clear();
            stored = Stored{};
            done = source_attempt(picture, max_width, max_pixels, effort, stored);
            if (!done) {
                *out = handed_over(error_text(), out_size);
                return 1;
            }
        }
        *width = stored.width;
        *height = stored.height;
        if (stored.too_large) return ZABREL_IMAGE_TOO_LARGE;
        *out = handed_over(stored.webp, out_size);
        return *out ? 0 : 1;
    } catch (...) {
        *out = handed_over("out of memory in the image library", out_size);
        return 1;
    }
}

int size(const char* data, size_t length, int* width, int* height) {
    if (!present) return 1;
    try {
        std::shared_lock together(error_lock);
        Image image = load(std::string_view(data, length));
        *width = vips_image_get_width(image.get());
        *height = vips_image_get_height(image.get());
        return 0;
    } catch (...) {
        return 1;
    }
}

void release(char* buffer) {
    std::free(buffer);
}

void thread_done() {
    if (present) vips_thread_shutdown();
}

const ZabrelImages TABLE = {ZABREL_IMAGES_VERSION, start, convert, source, size, release, thread_done};

}  // namespace

// The module's entry (base/plugin.hpp): the table, or nothing for a caller of another version.
extern "C" __attribute__((visibility("default"))) const void* zabrel_images_module(int version) {
    return version == ZABREL_IMAGES_VERSION ? &TABLE : nullptr;
}
