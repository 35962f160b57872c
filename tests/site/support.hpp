#pragma once
// Shared helpers of the site tests: a temporary folder per test, files written in one call, and
// pictures made with the image library so that no test depends on committed binaries.
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "site/assets.hpp"
#include "site/image_convert.hpp"
#include "site/site.hpp"

namespace zabrel::site {
// Issues print as their JSON in failure messages.
inline void PrintTo(const Issue& issue, std::ostream* out) {
    *out << issue.to_json().dump();
}
}  // namespace zabrel::site

namespace zabrel::site::testing {

namespace fs = std::filesystem;

// A fresh folder named after the running test, removed at the end.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        m_path = fs::temp_directory_path() / ("zabrel-site-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline void write(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A picture of blocks of colour (so that it compresses like a screenshot), optionally with an
// alpha channel that is transparent on its left half.
inline void write_png(const fs::path& file, int width, int height, bool alpha = false) {
    assets::init_image_library();
    fs::create_directories(file.parent_path());
    VipsImage *xy = nullptr, *x = nullptr, *y = nullptr, *xs = nullptr, *ys = nullptr;
    VipsImage *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr, *joined = nullptr, *cast = nullptr,
              *out = nullptr;
    vips_xyz(&xy, width, height, nullptr);
    vips_extract_band(xy, &x, 0, nullptr);
    vips_extract_band(xy, &y, 1, nullptr);
    vips_boolean_const1(x, &xs, VIPS_OPERATION_BOOLEAN_RSHIFT, 5, nullptr);
    vips_boolean_const1(y, &ys, VIPS_OPERATION_BOOLEAN_RSHIFT, 5, nullptr);
    vips_linear1(xs, &r, 20, 10, nullptr);
    vips_linear1(ys, &g, 30, 20, nullptr);
    vips_linear1(xs, &b, 0, 128, nullptr);
    VipsImage* bands[4] = {r, g, b, nullptr};
    int n = 3;
    if (alpha) {
        vips_more_const1(x, &a, width / 2, nullptr);
        bands[3] = a;
        n = 4;
    }
    vips_bandjoin(bands, &joined, n, nullptr);
    vips_cast_uchar(joined, &cast, nullptr);
    vips_copy(cast, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    const int status = vips_pngsave(out, file.c_str(), nullptr);
    for (VipsImage* image : {xy, x, y, xs, ys, r, g, b, a, joined, cast, out})
        if (image) g_object_unref(image);
    if (status != 0) throw std::runtime_error("cannot make " + file.string());
}

// The header of a lossless WebP file of this size, whole as a container (no picture data): what
// the cache check and the size reader look at.
inline std::string webp_header(std::uint32_t width, std::uint32_t height) {
    std::string out = "RIFF";
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le32(18);
    out += "WEBPVP8L";
    le32(5);
    out += '\x2f';
    le32((width - 1) | (height - 1) << 14);
    out += '\0';  // the odd chunk's padding
    return out;
}

// The cache file a source's conversion is kept under.
inline std::string cache_name_of(const fs::path& source, assets::Purpose purpose) {
    std::ifstream in(source, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return assets::cache_name(assets::content_digest(bytes.str()), purpose);
}

// What a WebP file holds, read back with the image library.
struct WebpFacts {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool lossless = false;
    std::string chunks;  // the chunk tags in order, "VP8 " or "VP8X ALPH VP8 " …
};

inline WebpFacts webp_facts(const fs::path& file) {
    const std::string data = read(file);
    WebpFacts facts;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string tag = data.substr(at, 4);
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at + 4);
        const std::size_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
        facts.chunks += (facts.chunks.empty() ? "" : " ") + tag;
        if (tag == "VP8L") facts.lossless = true;
        at += 8 + size + (size & 1);
    }
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    if (!image) throw std::runtime_error("cannot read " + file.string());
    facts.width = vips_image_get_width(image);
    facts.height = vips_image_get_height(image);
    facts.bands = vips_image_get_bands(image);
    g_object_unref(image);
    return facts;
}

}  // namespace zabrel::site::testing
