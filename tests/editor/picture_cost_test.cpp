// What a picture declares about its size before anything of it is decoded, and the memory that
// storing it is taken to need: the Word import decides from it how many pictures it encodes at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "pictures.hpp"
#include "site/image_convert.hpp"

namespace zabrel::testing {
namespace {

namespace pic = pictures;
using site::assets::declared_size;
using site::assets::source_cost;
using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// A WebP file of the extended kind, which gives its size in its VP8X chunk.
std::string extended_webp(std::uint32_t width, std::uint32_t height) {
    std::string chunk = "VP8X";
    chunk += std::string("\x0a\0\0\0", 4);  // the chunk's size
    chunk += std::string("\x10\0\0\0", 4);  // flags (alpha), reserved
    for (const std::uint32_t value : {width - 1, height - 1})
        for (int k = 0; k < 3; ++k) chunk += static_cast<char>((value >> (8 * k)) & 0xff);
    return "RIFF" + std::string("\x16\0\0\0", 4) + "WEBP" + chunk;
}

TEST(PictureCost, TheSizeComesFromTheHeaderOfEveryFormat) {
    const std::string png = pic::png(321, 123);
    const struct {
        const char* what;
        std::string picture;
        Size size;
    } cases[] = {
        {"PNG", png, std::pair{321u, 123u}},
        {"PNG cut inside its header", png.substr(0, 20), std::nullopt},
        {"a PNG that declares more than it holds", pic::declared_png(30000, 30000), std::pair{30000u, 30000u}},
        {"JPEG", pic::jpeg(200, 150), std::pair{200u, 150u}},
        {"JPEG with its EXIF before the frame", pic::jpeg(64, 48, pic::Mode::rgb, 6), std::pair{64u, 48u}},
        {"JPEG cut before its frame", pic::jpeg(64, 48, pic::Mode::rgb, 6).substr(0, 30), std::nullopt},
        {"GIF", pic::gif(40, 30, 2), std::pair{40u, 30u}},
        {"lossy WebP", site::assets::convert(pic::png(500, 280), site::assets::Purpose::screenshot), std::pair{500u, 280u}},
        {"lossless WebP", site::assets::convert(pic::png(90, 60, pic::Mode::rgba), site::assets::Purpose::icon),
         std::pair{90u, 60u}},
        {"extended WebP", extended_webp(3000, 2000), std::pair{3000u, 2000u}},
        {"SVG", "<svg width=\"10\" height=\"10\"/>", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(declared_size(c.picture), c.size);
    }
}

TEST(PictureCost, LargerPicturesCostMoreAndRefusedOnesLittle) {
    const std::size_t small = source_cost(pic::png(160, 90));
    const std::size_t screenshot = source_cost(pic::png(1920, 1080));
    const std::size_t wider = source_cost(pic::declared_png(5120, 2880));  // kept 2560 wide, decoded whole
    EXPECT_GT(small, std::size_t(4) << 20);  // the encoder's tables alone
    EXPECT_LT(small, std::size_t(16) << 20);
    EXPECT_GT(screenshot, 4 * small);
    EXPECT_GT(wider, source_cost(pic::declared_png(2560, 1440)));
    // Refused before a pixel is made: too many pixels, or no picture at all.
    EXPECT_LT(source_cost(pic::declared_png(30000, 30000)), small);
    EXPECT_LT(source_cost("<svg/>"), small);
}

}  // namespace
}  // namespace zabrel::testing
