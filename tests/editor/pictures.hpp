#pragma once
// Pictures made in memory with the image library, so that no image test depends on committed
// binaries: blocks of colour like a screenshot, in the formats and pixel modes an upload brings,
// and hand-made files that lie about themselves.
#include <openssl/evp.h>
#include <vips/vips.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "site/image_convert.hpp"

namespace zabrel::testing::pictures {

enum class Mode { rgb, rgba, grey, grey_alpha, palette, rgb16, cmyk };

// Owns the images of one picture's making.
class Making {
public:
    ~Making() {
        for (VipsImage* image : m_images)
            if (image) g_object_unref(image);
    }
    VipsImage* keep(VipsImage* image) {
        if (!image) throw std::runtime_error("the image library failed: " + std::string(vips_error_buffer()));
        m_images.push_back(image);
        return image;
    }

private:
    std::vector<VipsImage*> m_images;
};

// Bands of blocks of colour, as uchar, in the mode's interpretation (no alpha, no palette yet).
inline VipsImage* blocks(Making& making, int width, int height, int bands) {
    site::assets::init_image_library();
    VipsImage *xy = nullptr, *x = nullptr, *y = nullptr, *joined = nullptr, *cast = nullptr;
    vips_xyz(&xy, width, height, nullptr);
    making.keep(xy);
    vips_extract_band(xy, &x, 0, nullptr);
    making.keep(x);
    vips_extract_band(xy, &y, 1, nullptr);
    making.keep(y);
    std::vector<VipsImage*> parts;
    for (int band = 0; band < bands; ++band) {
        VipsImage *shifted = nullptr, *scaled = nullptr;
        vips_boolean_const1(band % 2 ? y : x, &shifted, VIPS_OPERATION_BOOLEAN_RSHIFT, 4 + band, nullptr);
        making.keep(shifted);
        vips_linear1(shifted, &scaled, 23 + 11 * band, 40 * band, nullptr);
        parts.push_back(making.keep(scaled));
    }
    vips_bandjoin(parts.data(), &joined, bands, nullptr);
    making.keep(joined);
    vips_cast_uchar(joined, &cast, nullptr);
    return making.keep(cast);
}

// The buffer is taken by reference: it is read only after the call that fills it has run.
inline std::string take_buffer(int status, void*& buffer, std::size_t& length) {
    if (status != 0) throw std::runtime_error("the image library failed: " + std::string(vips_error_buffer()));
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

inline VipsImage* with_interpretation(Making& making, VipsImage* in, VipsInterpretation interpretation) {
    VipsImage* out = nullptr;
    vips_copy(in, &out, "interpretation", interpretation, nullptr);
    return making.keep(out);
}

inline std::string png(int width, int height, Mode mode = Mode::rgb) {
    Making making;
    const int bands = mode == Mode::grey ? 1 : mode == Mode::grey_alpha ? 2 : mode == Mode::rgba ? 4 : 3;
    VipsImage* image = blocks(making, width, height, bands);
    const bool grey = mode == Mode::grey || mode == Mode::grey_alpha;
    image = with_interpretation(making, image, grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    void* buffer = nullptr;
    std::size_t length = 0;
    if (mode == Mode::rgb16) {
        VipsImage* wide = nullptr;
        vips_cast_ushort(image, &wide, nullptr);
        making.keep(wide);
        VipsImage* scaled = nullptr;
        vips_linear1(wide, &scaled, 257, 0, nullptr);
        making.keep(scaled);
        VipsImage* cast = nullptr;
        vips_cast_ushort(scaled, &cast, nullptr);
        image = with_interpretation(making, making.keep(cast), VIPS_INTERPRETATION_RGB16);
        return take_buffer(vips_pngsave_buffer(image, &buffer, &length, "bitdepth", 16, nullptr), buffer, length);
    }
    if (mode == Mode::palette)
        return take_buffer(vips_pngsave_buffer(image, &buffer, &length, "palette", TRUE, nullptr), buffer, length);
    return take_buffer(vips_pngsave_buffer(image, &buffer, &length, nullptr), buffer, length);
}

// A JPEG; with an orientation tag when orientation is not 1 (the pixels stay as they are).
inline std::string jpeg(int width, int height, Mode mode = Mode::rgb, int orientation = 1) {
    Making making;
    VipsImage* image = blocks(making, width, height, mode == Mode::cmyk ? 4 : 3);
    image = with_interpretation(making, image, mode == Mode::cmyk ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB);
    if (orientation != 1) {
        VipsImage* copy = nullptr;
        vips_copy(image, &copy, nullptr);
        image = making.keep(copy);
        vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    return take_buffer(vips_jpegsave_buffer(image, &buffer, &length, nullptr), buffer, length);
}

// An animated GIF: `frames` frames of width × height stacked as pages.
inline std::string gif(int width, int height, int frames) {
    Making making;
    VipsImage* image = blocks(making, width, height * frames, 3);
    image = with_interpretation(making, image, VIPS_INTERPRETATION_sRGB);
    VipsImage* copy = nullptr;
    vips_copy(image, &copy, nullptr);
    image = making.keep(copy);
    vips_image_set_int(image, "page-height", height);
    void* buffer = nullptr;
    std::size_t length = 0;
    return take_buffer(vips_gifsave_buffer(image, &buffer, &length, nullptr), buffer, length);
}

inline std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// A PNG chunk with its length and checksum.
inline std::string png_chunk(std::string_view tag, std::string_view data) {
    std::string out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(tag) + std::string(data);
    out += body;
    put_be32(out, crc32(body));
    return out;
}

// A PNG with a chunk inserted right after its header chunk (an eXIf chunk with a GPS note, say).
inline std::string with_chunk(const std::string& png_bytes, std::string_view tag, std::string_view data) {
    const std::size_t after_header = 8 + 8 + 13 + 4;
    return png_bytes.substr(0, after_header) + png_chunk(tag, data) + png_bytes.substr(after_header);
}

// A file of about a hundred bytes whose header declares width × height pixels of RGB.
inline std::string declared_png(std::uint32_t width, std::uint32_t height) {
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    out += png_chunk("IHDR", header);
    out += png_chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10));
    out += png_chunk("IEND", "");
    return out;
}

// Base64 of bytes, broken into lines of `line` characters by CR LF when line > 0.
inline std::string base64(std::string_view bytes, std::size_t line = 0) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        plain += ALPHABET[(n >> 18) & 63];
        plain += ALPHABET[(n >> 12) & 63];
        plain += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
        plain += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
    }
    if (line == 0) return plain;
    std::string out;
    for (std::size_t at = 0; at < plain.size(); at += line) out += plain.substr(at, line) + "\r\n";
    return out;
}

// The digest of bytes in lower-case hexadecimal.
inline std::string hex_digest(std::string_view bytes, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += std::string{HEX[digest[i] >> 4], HEX[digest[i] & 15]};
    return out;
}
// The stem of a stored picture's name: the first 10 hexadecimal digits of the MD5 digest.
inline std::string md5_prefix(std::string_view bytes) { return hex_digest(bytes, EVP_md5()).substr(0, 10); }
inline std::string sha1_hex(std::string_view bytes) { return hex_digest(bytes, EVP_sha1()); }

}  // namespace zabrel::testing::pictures
