/*
 * Converts pictures to WebP through the function table of a separately loaded module, and reads
 * formats and sizes from header bytes without it. The table is opened once, at the first need, and
 * its outcome is kept for the whole run, so init_image_library has to come first for its program
 * name to count. convert and source_webp receive buffers that belong to the module, copy them out
 * and pass the copy through strip_webp_metadata. If the module is unavailable these two throw,
 * while library_size returns nothing. source_cost estimates the memory a picture will need from
 * its declared size alone.
 */
#include "site/image_convert.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/plugin.hpp"
#include "site/images/table.hpp"

namespace zabrel::site::assets {

namespace {

// Guards program_name, which init_image_library writes and the first images() call reads, possibly
// on different threads.
std::mutex program_lock;
std::string program_name = "zabrel";

// The module's table when the module opened and the library started; nothing otherwise (the
// site is then built with pictures copied unchanged). Opened on the first need, once.
const ZabrelImages* images() {
    // The initializer runs once while other threads wait for it. A null result is remembered too,
    // so a module that failed to open is not tried again.
    static const ZabrelImages* table = [] {
        try {
            const auto& loaded = plugin::load_table<ZabrelImages>("images", ZABREL_IMAGES_VERSION);
            std::string program;
            {
                // The name is copied out so that the lock is not held while the library starts.
                std::lock_guard guard(program_lock);
                program = program_name;
            }
            return loaded.start(program.c_str()) ? &loaded : nullptr;
        } catch (const plugin::PluginError&) {
            return static_cast<const ZabrelImages*>(nullptr);
        }
    }();
    return table;
}

// A buffer the module handed over, given back to it.
struct Handed {
    const ZabrelImages* table;
    char* data = nullptr;
    std::size_t size = 0;
    // The memory came from the module, so it goes back through the module's own release, also when
    // an ImageError leaves the calling function.
    ~Handed() {
        if (data) table->release(data);
    }
    std::string text() const { return data ? std::string(data, size) : std::string(); }
};

// The caller must make sure that four bytes exist at `at`, since the index is not checked. The
// step through unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
// ones.
std::uint32_t le32(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::uint32_t be16(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1]));
}

std::uint32_t be32(std::string_view data, std::size_t at) { return be16(data, at) << 16 | be16(data, at + 2); }

std::uint32_t le16(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8;
}

// A JPEG's size is in its first start-of-frame segment, after any number of others (EXIF, tables).
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view data) {
    // Skips the two-byte start-of-image marker.
    std::size_t at = 2;
    while (at + 4 <= data.size()) {
        if (static_cast<unsigned char>(data[at]) != 0xff) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(data[at + 1]);
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // C4, C8 and CC lie inside the range but are not frame headers: they are Huffman tables, a
        // reserved marker and arithmetic coding conditions.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (at + 9 > data.size()) return std::nullopt;
            // The frame stores height before width, hence the swapped offsets.
            return std::pair{be16(data, at + 7), be16(data, at + 5)};
        }
        // A segment's length counts its own two bytes but not the marker's: a segment at 2 with
        // length 16 is followed by one at 20.
        at += 2 + be16(data, at + 2);
    }
    return std::nullopt;
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

// A null program keeps the default name. The inner scope matters: images() may take the same
// mutex, which is not recursive, so holding it here would deadlock.
void init_image_library(const char* program) {
    {
        std::lock_guard guard(program_lock);
        if (program) program_name = program;
    }
    images();
}

// Asking is enough to load and start the module if nothing has done so yet.
bool image_library_present() {
    return images() != nullptr;
}

std::string convert(std::string_view picture, Purpose purpose) {
    const ZabrelImages* table = images();
    if (!table) throw ImageError("the image library did not start");
    Handed out{table};
    const int status =
        table->convert(picture.data(), picture.size(),
                       purpose == Purpose::icon ? ZABREL_IMAGE_ICON : ZABREL_IMAGE_SCREENSHOT, MAX_IMG_WIDTH,
                       WEBP_QUALITY, WEBP_EFFORT, &out.data, &out.size);
    // On failure the module may put its message in the output buffer, which Handed releases just
    // like a picture.
    if (status != 0) throw ImageError(out.data ? out.text() : "unknown error of the image library");
    return strip_webp_metadata(out.text());
}

std::optional<std::pair<int, int>> library_size(std::string_view picture) {
    const ZabrelImages* table = images();
    if (!table) return std::nullopt;
    int width = 0, height = 0;
    if (table->size(picture.data(), picture.size(), &width, &height) != 0) return std::nullopt;
    return std::pair{width, height};
}

void image_thread_done() {
    if (const ZabrelImages* table = images()) table->thread_done();
}

TooLarge::TooLarge(int width_, int height_)
    : ImageError("слишком большая картинка (" + std::to_string(width_) + "×" + std::to_string(height_) + ")"),
      width(width_), height(height_) {}

std::optional<std::string_view> raster_format(std::string_view picture) {
    // substr shortens itself at the end of the data, so a picture shorter than a signature, even
    // an empty one, simply does not match.
    auto starts = [&](std::string_view signature) { return picture.substr(0, signature.size()) == signature; };
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("\xff\xd8\xff")) return "jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    // RIFF also holds other formats, so the tag at 8 decides. The length test comes first because
    // substr throws when its start lies past the end.
    if (picture.size() >= 12 && starts("RIFF") && picture.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

// Reports what the header claims without decoding, so the result may be zero or huge; source_cost
// allows for both.
std::optional<std::pair<std::uint32_t, std::uint32_t>> declared_size(std::string_view picture) {
    const auto format = raster_format(picture);
    if (!format) return std::nullopt;
    if (*format == "png") {
        if (picture.size() < 24) return std::nullopt;
        return std::pair{be32(picture, 16), be32(picture, 20)};
    }
    if (*format == "gif") {
        if (picture.size() < 10) return std::nullopt;
        return std::pair{le16(picture, 6), le16(picture, 8)};
    }
    if (*format == "jpeg") return jpeg_size(picture);
    if (picture.size() < 30) return std::nullopt;
    const std::string_view tag = picture.substr(12, 4);
    auto le24 = [&](std::size_t at) { return le16(picture, at) | static_cast<std::uint32_t>(le16(picture, at + 2) & 0xff) << 16; };
    // VP8X and VP8L store each side less one: a stored 799 means 800 pixels.
    if (tag == "VP8X") return std::pair{le24(24) + 1, le24(27) + 1};
    if (tag == "VP8L") {
        // The two sides are packed as 14 bits each, width lowest, right after the signature byte
        // at 20.
        const std::uint32_t bits = le32(picture, 21);
        return std::pair{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    // Only the low 14 bits are the size; the top two hold a scaling hint.
    if (tag == "VP8 ") return std::pair{le16(picture, 26) & 0x3fff, le16(picture, 28) & 0x3fff};
    return std::nullopt;
}

// An estimate in bytes for source_webp. For a 400×300 picture that is not scaled down, blocks of 4
// give 7500, too many, and blocks of 8 give 50 × 38 = 1900, so the cost is 524288 + 17860000 +
// 4800000, about 23 MB.
std::size_t source_cost(std::string_view picture) {
    constexpr std::size_t LITTLE = std::size_t(1) << 20;
    const auto size = declared_size(picture);
    if (!size || size->first == 0 || size->second == 0) return LITTLE;
    // Widened to 64 bits so that the product of two 32-bit sides cannot overflow.
    const std::uint64_t width = size->first, height = size->second;
    if (width * height > MAX_SOURCE_PIXELS) return LITTLE;
    std::uint64_t kept_width = width, kept_height = height;
    if (width > static_cast<std::uint64_t>(SOURCE_MAX_WIDTH)) {
        kept_width = SOURCE_MAX_WIDTH;
        // The height is scaled in proportion, and at least one row is kept, as a very wide, flat
        // picture would otherwise round to zero.
        kept_height = std::max<std::uint64_t>(1, height * SOURCE_MAX_WIDTH / width);
    }
    // The encoder cuts the picture into square blocks of 4 pixels a side, or larger ones until
    // there are at most 2600 of them.
    std::uint64_t blocks = 0;
    for (int bits = 2; bits <= 9; ++bits) {
        blocks = ((kept_width + (1u << bits) - 1) >> bits) * ((kept_height + (1u << bits) - 1) >> bits);
        if (blocks <= 2600) break;
    }
    constexpr std::uint64_t HISTOGRAM = 4700;  // bytes of one block's histogram, typically
    constexpr std::uint64_t PER_PIXEL = 40;
    std::uint64_t cost = LITTLE / 2 + 2 * blocks * HISTOGRAM + PER_PIXEL * kept_width * kept_height;
    // Scaling down needs the full-size picture as well, counted at four bytes a pixel.
    if (kept_width != width) cost += 4 * width * height;
    return static_cast<std::size_t>(cost);
}

// The format is checked before the library is asked for, so an unsupported file gets its own
// message even when the module is missing.
SourcePicture source_webp(std::string_view picture) {
    if (!raster_format(picture)) throw ImageError("это не PNG, JPEG, GIF или WebP");
    const ZabrelImages* table = images();
    if (!table) throw ImageError("the image library did not start");
    Handed out{table};
    SourcePicture stored;
    const int status = table->source(picture.data(), picture.size(), SOURCE_MAX_WIDTH, MAX_SOURCE_PIXELS, WEBP_EFFORT,
                                     &out.data, &out.size, &stored.width, &stored.height);
    // This status is told apart first because the width and height reported by the module go into
    // the exception.
    if (status == ZABREL_IMAGE_TOO_LARGE) throw TooLarge(stored.width, stored.height);
    if (status != 0) throw ImageError(out.data ? out.text() : "unknown error of the image library");
    stored.webp = strip_webp_metadata(out.text());
    return stored;
}

std::string strip_webp_metadata(std::string_view webp) {
    if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP")
        throw ImageError("not a WebP container");
    struct Chunk {
        // Both views point into the caller's data, which must stay alive until the function
        // returns.
        std::string_view tag;
        std::string_view whole;  // header, payload and padding
    };
    std::vector<Chunk> chunks;
    std::size_t at = 12;
    // Bytes after the declared RIFF length are ignored, and a declared length beyond the data is
    // cut to what is there.
    const std::size_t end = std::min<std::size_t>(webp.size(), 8 + static_cast<std::size_t>(le32(webp, 4)));
    while (at + 8 <= end) {
        const std::size_t size = le32(webp, at + 4);
        // Payloads are padded to an even length: size 5 takes 6 bytes, 14 with the header. The min
        // below accepts a last chunk whose padding byte is absent.
        const std::size_t padded = size + (size & 1);
        if (at + 8 + size > end) throw ImageError("a damaged WebP container");
        const std::size_t whole = std::min(8 + padded, end - at);
        chunks.push_back({webp.substr(at, 4), webp.substr(at, whole)});
        at += whole;
    }
    // A VP8X header is kept only for alpha, animation or a chunk not known here. A plain picture
    // that had it just for metadata goes back to the simple form.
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
    // The length covers the WEBP tag and the chunks but not the first eight bytes: a body of 100
    // gives 104 in a file of 112.
    put_le32(out, static_cast<std::uint32_t>(4 + body.size()));
    out += "WEBP";
    out += body;
    return out;
}

}  // namespace zabrel::site::assets
