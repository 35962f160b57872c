/*
 * Checks how picture sizes are read, how output names are given out, and how pictures become WebP
 * files by way of a cache. The emitting tests share one Context: emit_image writes into the site
 * folder and leaves fresh conversions as part files in the cache folder, and commit_cache gives
 * those their final names. next_build then swaps in an empty image state and a new site folder
 * while the cache folder stays. conversions_done is a running count, so tests compare its
 * difference around a step. The container test assembles its files chunk by chunk and needs no
 * encoder.
 */
#include "site/assets.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support.hpp"

namespace zabrel::site {
namespace {

using assets::Size;
using testing::TempDir;
using testing::write;
using testing::write_png;

// Takes numbers because a string literal converted to std::string would end at its first zero
// byte.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Never shortens the head. The default of 32 bytes reaches past the furthest field read here, the
// lossy WebP height at bytes 28 and 29.
std::string padded(std::string head, std::size_t size = 32) {
    head.resize(std::max(head.size(), size), '\0');
    return head;
}

TEST(ImageSizes, AreReadFromTheFirstBytes) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        std::optional<Size> size;
    };
    // Eight bytes of signature, four of length and four of tag put the width at byte 16 and the
    // height at byte 20, high byte first: 0x0c80 is 3200 and 0x0708 is 1800. The short case is cut
    // at 20 bytes, right after the width.
    const std::string png = "\x89PNG\r\n\x1a\n" + bytes({0, 0, 0, 13}) + "IHDR" + bytes({0, 0, 0x0c, 0x80}) +
                            bytes({0, 0, 0x07, 0x08});  // 3200 × 1800
    // Twelve bytes, so a chunk's tag starts at byte 12 and its payload at byte 20. In the VP8X
    // case 0x063f is 1599, giving 1600, and 0x0383 is 899, giving 900. In the VP8L case the word
    // is 0x000ec00f: its low 14 bits are 15, giving 16, and the next 14 are 59, giving 60.
    const std::string riff = "RIFF" + bytes({0x40, 0, 0, 0}) + "WEBP";
    const std::vector<Case> cases = {
        {"shot.png", padded(png), Size{3200, 1800}},
        {"short.png", png.substr(0, 20), std::nullopt},
        // VP8X: 24-bit sizes minus one at bytes 24 and 27.
        {"x.webp", padded(riff + "VP8X" + bytes({10, 0, 0, 0, 0x10, 0, 0, 0}) + bytes({0x3f, 0x06, 0, 0x83, 0x03, 0})),
         Size{1600, 900}},
        // VP8L: 14-bit fields of the 32-bit word at byte 21.
        {"l.webp", padded(riff + "VP8L" + bytes({0, 0, 0, 0, 0x2f}) + bytes({0x0f, 0xc0, 0x0e, 0x00})), Size{16, 60}},
        // VP8 (lossy): 14-bit sizes at bytes 26 and 28, no plus one.
        {"k.webp", padded(riff + "VP8 " + bytes({0, 0, 0, 0, 0, 0, 0, 0x9d, 0x01, 0x2a}) + bytes({0x80, 0x07, 0x38, 0x04})),
         Size{1920, 1080}},
        {"odd.webp", padded(riff + "ABCD"), std::nullopt},
        {"photo.jpg", padded("\xff\xd8\xff\xe0"), std::nullopt},
        {"anim.gif", padded("GIF89a"), std::nullopt},
        {"empty.png", "", std::nullopt},
        {"pic.SVG", R"(<svg width="48" height="32"></svg>)", Size{48, 32}},
    };
    // Each content is written under the case's name because the extension matters as well;
    // "pic.SVG" shows that its letter case does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(dir / c.name, c.content);
        // Despite its name the function also reads WebP and SVG sizes. Formats it does not measure
        // give no size, just like damaged headers.
        EXPECT_EQ(assets::png_size(dir / c.name), c.size);
    }
    EXPECT_EQ(assets::png_size(dir / "missing.png"), std::nullopt);
    // A folder with a picture's name does exist, so a check for existence alone would let it
    // through.
    fs::create_directories(dir / "folder.png");
    EXPECT_EQ(assets::png_size(dir / "folder.png"), std::nullopt);
}

TEST(ImageSizes, OfVectorImages) {
    struct Case {
        std::string svg;
        Size size;
    };
    // Usable width and height attributes win, then the viewBox, then 24 × 24. The pair must be
    // complete: a width of 64 without a height falls through to the default. Fractions are rounded
    // with halves going to the even number, so 48.5 gives 48 and 33.5 gives 34, while 12.5 gives
    // 12 and 13.5 gives 14.
    const std::vector<Case> cases = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">)", {120, 40}},
        {R"(<svg width="100%" viewBox="0 0 48 32">)", {48, 32}},
        {R"(<svg viewBox="-5,-5 ,48.5, 33.5">)", {48, 34}},  // halves to even
        {R"(<svg>)", {24, 24}},
        {R"(<SVG WIDTH='12.5px' HEIGHT=13.5>)", {12, 14}},
        {R"(<svg width="2em" height="10" viewBox="0 0 7 9">)", {7, 9}},  // a unit: the viewBox decides
        {R"(<svg data-width="5" width="9" height="3" width="11">)", {11, 3}},  // the last one wins
        {R"(<svg width="1.2.3" height="4" viewBox="0 0 5 6">)", {5, 6}},  // not a number
        {"<?xml?>\n<!-- no element --> <rect width=\"30\" height=\"20\"/>", {30, 20}},  // the first 600 characters
        {"<svg\nwidth=\"64\"\nheight=\"48\"\n>", {64, 48}},
        {R"(<svg width="64"><rect height="5"/></svg>)", {24, 24}},  // only the opening tag counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svg);
        EXPECT_EQ(assets::svg_size(c.svg), c.size);
    }
}

TEST(ImageNames, AreUniquePerSource) {
    // The state remembers which source owns each output name, so the answers below depend on the
    // order of the calls.
    ImageState state;
    EXPECT_EQ(assets::unique_out_name(state, "a.webp", "a.png"), "a.webp");
    // The wanted name belongs to a.png, so the first free number is added before the extension.
    EXPECT_EQ(assets::unique_out_name(state, "a.webp", "a.gif"), "a-2.webp");
    EXPECT_EQ(assets::unique_out_name(state, "a.webp", "a.png"), "a.webp");  // the same source again
    EXPECT_EQ(assets::unique_out_name(state, "a.webp", "a.jpg"), "a-3.webp");
    // Here the wanted name is itself a numbered one, already given to a.gif; the number is added
    // to the whole stem.
    EXPECT_EQ(assets::unique_out_name(state, "a-2.webp", "a-2.png"), "a-2-2.webp");
    EXPECT_EQ(assets::unique_out_name(state, "x", "x1"), "x");
    // Without an extension the number goes at the very end.
    EXPECT_EQ(assets::unique_out_name(state, "x", "x2"), "x-2");
    EXPECT_EQ(state.owner.at("a-2.webp"), "a.gif");
}

class EmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache folder is only named here, not created: that is left to the code under test.
        context.img_src = dir / "img";
        context.cache_dir = dir / "cache";
        context.images.out_dir = dir / "site";
        fs::create_directories(context.img_src);
        fs::create_directories(context.images.out_dir);
    }
    // A fresh build of the same project: the image state starts empty, the cache stays.
    void next_build() {
        // Commits before the image state is replaced, so that finished conversions stand in the
        // cache under their final names. After an earlier commit or discard nothing is pending and
        // this adds nothing.
        assets::commit_cache(context);
        context.images = ImageState{};
        context.issues.clear();
        // A new folder for each build keeps the output of the last one from passing as output of
        // this one.
        context.images.out_dir = dir / ("site" + std::to_string(++builds));
        fs::create_directories(context.images.out_dir);
    }
    testing::WebpFacts facts(const std::string& name) { return testing::webp_facts(context.images.out_dir / name); }

    TempDir dir;
    Context context;
    int builds = 0;
};

TEST_F(EmitTest, ScreenshotsAndIconsGetTheirEncodings) {
    struct Case {
        std::string name;
        int width, height;
        bool alpha;
        int out_width, out_height, bands;
        bool lossless;
    };
    // Pictures wider than 1600 are scaled down to that width in proportion: 2000 × 1125 becomes
    // 1600 × 900. The encoding follows from the source's width alone, not from its transparency:
    // glass.png stays lossless with four bands, pane.png becomes lossy with three.
    const std::vector<Case> cases = {
        {"wide.png", 2000, 1125, false, 1600, 900, 3, false},
        {"mid.png", 1200, 300, false, 1200, 300, 3, false},
        {"edge.png", 300, 40, false, 300, 40, 3, false},     // exactly WEBP_FROM is a screenshot
        {"icon.png", 299, 40, false, 299, 40, 3, true},      // one narrower is an icon
        {"glass.png", 24, 24, true, 24, 24, 4, true},        // icons keep transparency
        {"pane.png", 1700, 101, true, 1600, 95, 3, false},   // screenshots lose it; 95.06 → 95
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_png(context.img_src / c.name, c.width, c.height, c.alpha);
        const std::string out = assets::emit_image(context, c.name);
        // Removes the four characters of ".png" before the new extension is added.
        EXPECT_EQ(out, c.name.substr(0, c.name.size() - 4) + ".webp");
        const auto got = facts(out);
        EXPECT_EQ(got.width, c.out_width);
        EXPECT_EQ(got.height, c.out_height);
        EXPECT_EQ(got.bands, c.bands);
        EXPECT_EQ(got.lossless, c.lossless);
        // No metadata chunks and no extended header where nothing needs it.
        EXPECT_EQ(got.chunks, c.lossless ? "VP8L" : "VP8 ");
        // The cache name depends on the purpose as well as the source, so the test must choose the
        // purpose by the same width limit as the code.
        const std::string cached = testing::cache_name_of(
            context.img_src / c.name, c.width >= assets::WEBP_FROM ? assets::Purpose::screenshot : assets::Purpose::icon);
        EXPECT_FALSE(fs::exists(context.cache_dir / cached));  // not before the commit
        assets::commit_cache(context);
        // The cache and the site hold the same bytes, which is what lets a later build ship the
        // cached file as it is.
        EXPECT_EQ(testing::read(context.cache_dir / cached), testing::read(context.images.out_dir / out));
    }
    EXPECT_TRUE(context.issues.empty());
}

TEST_F(EmitTest, AnImageIsWrittenOnceAndTheCacheServesTheNextBuild) {
    write_png(context.img_src / "shot.png", 640, 360);
    write(context.img_src / "plan.svg", R"(<svg viewBox="0 0 10 10"><rect/></svg>)");
    // The count covers the whole process and other tests have already raised it.
    const std::size_t before = assets::conversions_done();
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(assets::emit_image(context, "shot.png"), "shot.webp");
        EXPECT_EQ(assets::emit_image(context, "plan.svg"), "plan.svg");
    }
    // Three pages share one conversion, and the vector image does not count as one.
    EXPECT_EQ(assets::conversions_done() - before, 1u);
    // Signed, because an output larger than its source would make the unsigned difference wrap
    // around.
    const auto source = static_cast<std::int64_t>(fs::file_size(context.img_src / "shot.png"));
    const auto output = static_cast<std::int64_t>(fs::file_size(context.images.out_dir / "shot.webp"));
    EXPECT_EQ(context.images.saved, source - output);  // vector images add nothing
    // A vector image is shown as the cleaner writes it; its source stays as it was.
    EXPECT_EQ(testing::read(context.images.out_dir / "plan.svg"),
              R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect/></svg>)");
    EXPECT_EQ(testing::read(context.img_src / "plan.svg"), R"(<svg viewBox="0 0 10 10"><rect/></svg>)");
    // One entry for each source, however many pages show it.
    EXPECT_EQ(context.images.cache.size(), 2u);

    next_build();
    EXPECT_EQ(assets::emit_image(context, "shot.png"), "shot.webp");
    EXPECT_EQ(assets::conversions_done() - before, 1u);  // nothing converted again
    EXPECT_EQ(context.images.saved, source - output);    // and the saving still reported
    EXPECT_EQ(fs::file_size(context.images.out_dir / "shot.webp"), static_cast<std::uintmax_t>(output));
}

TEST_F(EmitTest, SourcesThatWantOneNameGetNumberedNames) {
    write_png(context.img_src / "a.png", 20, 20);
    // Converted from the PNG so that the second source is a real WebP picture, not just a file
    // with that extension.
    write(context.img_src / "a.webp", assets::convert(testing::read(context.img_src / "a.png"), assets::Purpose::icon));
    // The first source emitted takes the plain name; emitting a.png again at the end must not move
    // it to a numbered one.
    EXPECT_EQ(assets::emit_image(context, "a.png"), "a.webp");
    EXPECT_EQ(assets::emit_image(context, "a.webp"), "a-2.webp");
    EXPECT_EQ(assets::emit_image(context, "a.png"), "a.webp");
}

TEST_F(EmitTest, ADamagedPictureIsCopiedUnchangedAfterAWarning) {
    write_png(context.img_src / "good.png", 400, 300);
    const std::string whole = testing::read(context.img_src / "good.png");
    // Half of the file still has its header, so the size can be read and the failure comes only
    // when the pixels are decoded.
    write(context.img_src / "bad.png", whole.substr(0, whole.size() / 2));
    std::vector<std::string> lines;
    // A context of its own is needed to collect the warnings; the progress lines are dropped.
    Context noisy(Sinks{[](std::string_view) {}, [&](std::string_view line) { lines.emplace_back(line); }});
    noisy.img_src = context.img_src;
    noisy.cache_dir = context.cache_dir;
    noisy.images.out_dir = context.images.out_dir;
    noisy.document = "guide";
    // The name keeps its extension because the bytes are still those of the PNG.
    EXPECT_EQ(assets::emit_image(noisy, "bad.png"), "bad.png");
    EXPECT_EQ(testing::read(noisy.images.out_dir / "bad.png"), whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(fs::exists(noisy.images.out_dir / "bad.webp"));
    // A copied picture saves nothing, so it must not change the total.
    EXPECT_EQ(noisy.images.saved, 0);
    EXPECT_EQ(noisy.issues, (std::vector<Issue>{{"image", "warn", "Не удалось сжать картинку", "bad.png", "guide", "", ""}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("  ! не удалось сжать bad.png: ")) << lines[0];
    // An error message from the image library may hold line breaks; the warning must stay one line
    // of the log.
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

// The pass with conversions started ahead on eight threads must give what one thread gives:
// names, bytes, cache files, issues and printed lines, failures and numbered names included.
TEST_F(EmitTest, ConversionsAheadChangeNothingButTheTime) {
    // Mixes a repeated picture, two that want the name b.webp, a vector image, two damaged files
    // and one that does not exist.
    const std::vector<std::string> order = {"b.png", "s1.png", "bad.png", "ic.png", "s1.png", "b.webp",
                                            "v.svg", "gone.png", "s2.png", "bad2.png", "s3.png"};
    write_png(context.img_src / "b.png", 500, 200);
    write(context.img_src / "b.webp", assets::convert(testing::read(context.img_src / "b.png"), assets::Purpose::icon));
    // The widths are 1300, 1700 and 2100, so the second and third are scaled down; the second also
    // has transparency to lose.
    for (int i = 1; i <= 3; ++i) write_png(context.img_src / ("s" + std::to_string(i) + ".png"), 900 + 400 * i, 500, i == 2);
    write_png(context.img_src / "ic.png", 32, 32, true);
    const std::string whole = testing::read(context.img_src / "s1.png");
    // The two damaged files break at different depths: one is cut after 200 bytes, the other after
    // three quarters of the data.
    write(context.img_src / "bad.png", whole.substr(0, 200));
    write(context.img_src / "bad2.png", whole.substr(0, whole.size() * 3 / 4));
    write(context.img_src / "v.svg", "<svg/>");

    struct Run {
        std::vector<std::string> names;
        std::map<std::string, std::string> site, cache;
        std::vector<Issue> issues;
        std::vector<std::string> lines;
        std::int64_t saved = 0;
    };
    // Each run has its own site and cache folders; with a shared cache the second run would be
    // served by the first and convert nothing.
    auto run = [&](unsigned threads, const std::string& tag) {
        Run out;
        Context build(Sinks{[](std::string_view) {}, [&](std::string_view line) { out.lines.emplace_back(line); }});
        build.img_src = context.img_src;
        build.cache_dir = dir / ("cache-" + tag);
        build.images.out_dir = dir / ("site-" + tag);
        fs::create_directories(build.images.out_dir);
        // Gets the full list, the missing file included, and must cope with it. The names are
        // still given out by the loop below, one picture after the other, so threads cannot change
        // their order.
        if (threads > 1) assets::convert_ahead(build, order, threads);
        // A file whose size cannot be read is skipped, so gone.png leaves no name: eleven entries
        // give ten names.
        for (const auto& name : order)
            if (assets::png_size(build.img_src / name)) out.names.push_back(assets::emit_image(build, name));
        assets::commit_cache(build, threads);
        // Maps keyed by file name make the comparison independent of the order in which a folder
        // is listed.
        for (const auto& entry : fs::directory_iterator(build.images.out_dir))
            out.site[entry.path().filename().string()] = testing::read(entry.path());
        for (const auto& entry : fs::directory_iterator(build.cache_dir))
            out.cache[entry.path().filename().string()] = testing::read(entry.path());
        out.issues = build.issues;
        out.saved = build.images.saved;
        return out;
    };
    const Run one = run(1, "one");
    const Run many = run(8, "many");
    // Checked against fixed names as well, since two runs that are wrong in the same way would
    // still be equal.
    EXPECT_EQ(one.names, (std::vector<std::string>{"b.webp", "s1.webp", "bad.png", "ic.webp", "s1.webp", "b-2.webp",
                                                   "v.svg", "s2.webp", "bad2.png", "s3.webp"}));
    EXPECT_EQ(many.names, one.names);
    EXPECT_EQ(many.site, one.site);
    EXPECT_EQ(many.cache, one.cache);
    EXPECT_EQ(many.issues, one.issues);
    EXPECT_EQ(many.lines, one.lines);
    EXPECT_EQ(many.saved, one.saved);
    // One for each damaged picture; the missing file never reaches emit_image.
    EXPECT_EQ(one.issues.size(), 2u);
}

TEST_F(EmitTest, ACacheFileAppearsWholeOrNotAtAll) {
    write_png(context.img_src / "a.png", 400, 100);
    write_png(context.img_src / "b.png", 20, 20);
    assets::emit_image(context, "a.png");
    assets::emit_image(context, "b.png");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(context.cache_dir)) out.push_back(entry.path().filename().string());
        // A folder is listed in no particular order.
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string a = testing::cache_name_of(context.img_src / "a.png", assets::Purpose::screenshot);
    const std::string b = testing::cache_name_of(context.img_src / "b.png", assets::Purpose::icon);
    // Until the commit a conversion lies under a hidden name ending in ".part", which a later
    // lookup by the final name cannot mistake for a finished file.
    std::vector<std::string> parts = {"." + a + ".part", "." + b + ".part"};
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(names(), parts);
    assets::discard_cache(context);  // the build failed: nothing stays
    EXPECT_EQ(names(), std::vector<std::string>{});
    // The image state must be empty again, or a.png would count as already emitted in this build.
    next_build();
    assets::emit_image(context, "a.png");
    assets::commit_cache(context);
    // Only the picture of the new build is there: nothing of the discarded one has come back.
    EXPECT_EQ(names(), std::vector<std::string>{a});
}

// A picture replaced under its old name is converted afresh: the cache is keyed by what the
// source holds, so the rebuilt site never shows the old picture.
TEST_F(EmitTest, APictureReplacedUnderItsNameIsConvertedAgain) {
    write_png(context.img_src / "shot.png", 640, 360);
    EXPECT_EQ(assets::emit_image(context, "shot.png"), "shot.webp");
    // Puts the first picture's conversion into the cache, so that a lookup by name alone would
    // find it below.
    next_build();
    write_png(context.img_src / "shot.png", 800, 450);
    const std::size_t before = assets::conversions_done();
    EXPECT_EQ(assets::emit_image(context, "shot.png"), "shot.webp");
    EXPECT_EQ(assets::conversions_done() - before, 1u);
    EXPECT_EQ(facts("shot.webp").width, 800);
    EXPECT_EQ(facts("shot.webp").height, 450);
}

// A cached file is checked before it is shipped; one that is not a whole WebP of the size the
// conversion gives is converted again, and the cache is mended.
TEST_F(EmitTest, ADamagedCacheFileIsConvertedAgain) {
    write_png(context.img_src / "shot.png", 2000, 1000);
    assets::emit_image(context, "shot.png");
    assets::commit_cache(context);
    const fs::path cached = context.cache_dir / testing::cache_name_of(context.img_src / "shot.png", assets::Purpose::screenshot);
    // The undamaged bytes serve as the reference for the repaired output and the repaired cache
    // file.
    const std::string whole = testing::read(cached);
    struct Case {
        std::string name;
        std::string content;
    };
    // Each case gets past a simpler check: the header case is a WebP header with the source's size
    // instead of the scaled 1600 × 800, the case without any WebP has the right length, and the
    // longer file begins with a whole picture.
    const std::vector<Case> cases = {
        {"cut to half by a crash", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"a header of another size", testing::webp_header(2000, 1000)},
        {"no WebP at all", std::string(whole.size(), 'x')},
        {"a longer file than its container", whole + "tail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage is done after the last commit, so the commit inside next_build has nothing
        // pending that would overwrite it.
        write(cached, c.content);
        next_build();
        const std::size_t before = assets::conversions_done();
        EXPECT_EQ(assets::emit_image(context, "shot.png"), "shot.webp");
        EXPECT_EQ(assets::conversions_done() - before, 1u);
        // Equal bytes also show that converting the same picture twice gives the same result.
        EXPECT_EQ(testing::read(context.images.out_dir / "shot.webp"), whole);
        assets::commit_cache(context);
        EXPECT_EQ(testing::read(cached), whole);
    }
    // The mended file serves the next build.
    next_build();
    const std::size_t before = assets::conversions_done();
    assets::emit_image(context, "shot.png");
    EXPECT_EQ(assets::conversions_done() - before, 0u);
    EXPECT_TRUE(context.issues.empty());
}

TEST(WebpContainer, LosesMetadataChunksAndAnUnneededExtendedHeader) {
    // Writes the tag, the payload length with its low byte first, the payload, and a zero byte if
    // the length is odd. The padding is not counted: "abcde" has length 5 but takes 6 bytes.
    auto chunk = [](std::string tag, std::string payload) {
        std::string out = tag;
        const auto n = static_cast<std::uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        out += payload;
        if (n & 1) out += '\0';
        return out;
    };
    auto riff = [](const std::string& body) {
        std::string out = "RIFF";
        // The container's size counts the four letters "WEBP" but not the eight bytes before them:
        // a body of 14 bytes gives 18.
        const auto n = static_cast<std::uint32_t>(body.size() + 4);
        for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        return out + "WEBP" + body;
    };
    // The flags 0x3c combine colour profile 0x20, transparency 0x10, EXIF 0x08 and XMP 0x04. The
    // canvas is stored minus one, so 9 stands for 10.
    const std::string vp8x_flags_all = chunk("VP8X", bytes({0x3c, 0, 0, 0, 9, 0, 0, 9, 0, 0}));
    const std::string image = chunk("VP8 ", "abcde");
    const std::string alpha = chunk("ALPH", "xy");
    const std::string exif = chunk("EXIF", "exif!");
    const std::string icc = chunk("ICCP", "profile");
    const std::string xmp = chunk("XMP ", "<x/>");
    // The extended header goes although its transparency flag is set, because no ALPH chunk is
    // there: the chunks present decide, not the flags.
    EXPECT_EQ(assets::strip_webp_metadata(riff(vp8x_flags_all + icc + image + exif + xmp)), riff(image));
    // With an alpha chunk the extended header stays, its metadata flags cleared (alpha 0x10 kept).
    EXPECT_EQ(assets::strip_webp_metadata(riff(vp8x_flags_all + icc + alpha + image + exif)),
              riff(chunk("VP8X", bytes({0x10, 0, 0, 0, 9, 0, 0, 9, 0, 0})) + alpha + image));
    // A file with nothing to remove comes back byte for byte.
    EXPECT_EQ(assets::strip_webp_metadata(riff(image)), riff(image));
    EXPECT_THROW(assets::strip_webp_metadata("RIFF"), assets::ImageError);
    // The whole file has 24 bytes: 12 of container header, 8 of chunk header, 3 of payload and 1
    // of padding. Cut at 22, it holds only two of the three payload bytes the chunk announces.
    EXPECT_THROW(assets::strip_webp_metadata(riff(chunk("VP8 ", "abc")).substr(0, 22)), assets::ImageError);
}

}  // namespace
}  // namespace zabrel::site
