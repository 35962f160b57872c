// A picture is stored under the digest of its WebP, so the same upload must give the same bytes
// from one version of the program to the next: otherwise a picture uploaded again, or a document
// imported again, is kept twice under two names. The names below are those the program has
// always given these pictures; a change of encoder, settings or pixel path shows here first.
#include <gtest/gtest.h>

#include <string>

#include "editor/media.hpp"
#include "pictures.hpp"
#include "site/image_convert.hpp"

namespace zabrel::testing {
namespace {

namespace pic = pictures;

// A screenshot-like picture whose right part is fully transparent, with colour left under it (the
// encoder may change colour where nothing shows), or a noisy one (no two rows alike).
std::string special_png(int width, int height, bool transparent) {
    pic::Making making;
    VipsImage* image = pic::blocks(making, width, height, 3);
    if (transparent) {
        VipsImage *xy = nullptr, *x = nullptr, *alpha = nullptr, *joined = nullptr;
        vips_xyz(&xy, width, height, nullptr);
        making.keep(xy);
        vips_extract_band(xy, &x, 0, nullptr);
        making.keep(x);
        vips_relational_const1(x, &alpha, VIPS_OPERATION_RELATIONAL_LESS, width / 2.0, nullptr);
        making.keep(alpha);
        vips_bandjoin2(image, alpha, &joined, nullptr);
        image = making.keep(joined);
    } else {
        VipsImage *noise = nullptr, *sum = nullptr, *cast = nullptr;
        vips_gaussnoise(&noise, width, height, "sigma", 40.0, "seed", 7, nullptr);
        making.keep(noise);
        vips_add(image, noise, &sum, nullptr);
        making.keep(sum);
        vips_cast_uchar(sum, &cast, nullptr);
        image = making.keep(cast);
    }
    image = pic::with_interpretation(making, image, VIPS_INTERPRETATION_sRGB);
    void* buffer = nullptr;
    std::size_t length = 0;
    return pic::take_buffer(vips_pngsave_buffer(image, &buffer, &length, nullptr), buffer, length);
}

struct Case {
    const char* what;
    std::string picture;
    const char* name;
    int width, height;
};

TEST(StoredNames, EveryKindOfPictureKeepsTheNameItAlwaysHad) {
    const Case cases[] = {
        {"small RGB PNG", pic::png(160, 90), "dc58aa3bb5.webp", 160, 90},
        {"RGBA PNG", pic::png(200, 120, pic::Mode::rgba), "12d383c513.webp", 200, 120},
        {"grey PNG", pic::png(120, 80, pic::Mode::grey), "7767ff7ae9.webp", 120, 80},
        {"grey PNG with alpha", pic::png(120, 80, pic::Mode::grey_alpha), "392cdc7ac8.webp", 120, 80},
        {"palette PNG", pic::png(300, 100, pic::Mode::palette), "1c8a501645.webp", 300, 100},
        {"16-bit PNG", pic::png(96, 64, pic::Mode::rgb16), "4c1b066bb9.webp", 96, 64},
        {"screenshot PNG", pic::png(1280, 720), "1838651fdb.webp", 1280, 720},
        {"wider than kept, RGB", pic::png(3000, 1001), "10f2038a20.webp", 2560, 854},
        {"wider than kept, RGBA", pic::png(2800, 300, pic::Mode::rgba), "b756cb52ef.webp", 2560, 274},
        {"RGBA PNG half transparent", special_png(240, 100, true), "45317ff0b7.webp", 240, 100},
        {"noisy RGB PNG", special_png(320, 180, false), "95d5ce7d4f.webp", 320, 180},
        {"JPEG", pic::jpeg(400, 300), "2f252f6149.webp", 400, 300},
        {"CMYK JPEG", pic::jpeg(200, 150, pic::Mode::cmyk), "e26ff2fd06.webp", 200, 150},
        {"animated GIF", pic::gif(64, 48, 3), "8737243ef5.webp", 64, 48},
        {"WebP", site::assets::convert(pic::png(500, 280), site::assets::Purpose::screenshot), "0eea967df2.webp", 500, 280},
        {"lossless WebP with alpha", site::assets::convert(pic::png(90, 60, pic::Mode::rgba), site::assets::Purpose::icon),
         "c1f184c3fb.webp", 90, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored = editor::media::prepare_image(c.picture, "x");
        EXPECT_EQ(stored.name, c.name);
        EXPECT_EQ(stored.width, c.width);
        EXPECT_EQ(stored.height, c.height);
    }
}

TEST(StoredNames, APictureTooTallForWebpIsRefusedInTheLibrarysWords) {
    try {
        site::assets::source_webp(pic::png(100, 17000));
        FAIL() << "a picture of 17000 rows was stored";
    } catch (const site::assets::ImageError& error) {
        EXPECT_STREQ(error.what(), "webpsave: image too large");
    }
}

}  // namespace
}  // namespace zabrel::testing
