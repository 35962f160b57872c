// Properties over generated inputs, each with a fixed seed printed on failure: the one-scan
// plain-text reader and the link finder against the regular expressions that define them, and
// the WebP container rewriter on containers of every chunk mix.
#include <random>

#include <gtest/gtest.h>

#include "base/html_entities.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "site/image_convert.hpp"
#include "site/render.hpp"
#include "site/site.hpp"

namespace zabrel::site {
namespace {

// Three properties run here, and each compares the site code with a slower, simpler model that
// shares none of its shortcuts. A test joins random pieces or chunks into an input, passes it to
// both sides and stops at the first round where they differ. Each test makes its own generator
// from this seed, so its inputs do not depend on which tests ran before it. Numbers are drawn with
// % from std::mt19937, whose sequence the standard fixes, so a printed round can be repeated
// elsewhere.
constexpr unsigned SEED = 20240611;

// strip_tags as its definition reads, one regular expression per step.
std::string strip_tags_by_definition(std::string_view html) {
    // The back reference makes an element end at a closing tag of its own name, and DOTALL lets
    // its text span lines. The \b keeps <scripts> from opening an element.
    static const regex::Regex SCRIPT(R"re(<(script|style)\b[^>]*>.*?</\1\s*>)re", regex::DOTALL);
    static const regex::Regex TAG(R"re(<[^>]+>)re");
    // References are decoded last, so &lt;b&gt; ends as the text <b> and is not removed as a tag.
    // Each removal leaves a space, which keeps a<b>c from joining into "ac".
    const std::string decoded = decode_html(TAG.replace(SCRIPT.replace(html, " "), " "));
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < decoded.size();) {
        const std::size_t at = i;
        if (utf8::is_space(utf8::next(decoded, i))) {
            // A run of spaces is only remembered here and written before the next visible
            // character. Leading and trailing spaces therefore vanish: " a \n b " gives "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        // utf8::next has moved i past the whole character, so at to i covers all its bytes and "я"
        // is copied unsplit.
        out.append(decoded, at, i - at);
    }
    return out;
}

TEST(Properties, StripTagsReadsAsItsDefinition) {
    // Pieces that meet each other in every order: tags, elements, references, spaces, letters.
    const std::vector<std::string> pieces = {
        "<", ">", "/", "<script>", "</script>", "</script >", "<script src=x>", "<scripts>", "<style>",
        "</style>", "<style\n>", "</style\t>", "<b>", "</b>", "<>", "a", "я", "ё", " ", "\n", "\t", "\u00a0",
        "&amp;", "&lt;", "&nbsp;", "&#1071;", "&", ";", "x", "_", "<p class=\"a\">", "\"", "é",
    };
    std::mt19937 random(SEED);
    for (int round = 0; round < 5000; ++round) {
        std::string html;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        ASSERT_EQ(strip_tags(html), strip_tags_by_definition(html)) << "seed " << SEED << ", round " << round
                                                                    << ", html: " << html;
    }
}

// The links to pages, found by plain searches, against the expression that defines them.
TEST(Properties, PageLinksAreTheMatchesOfTheirExpression) {
    // The target is lazy but must be followed by a quote or a fragment, so href="a.md.md" yields
    // a.md.md and href="a.mdx" yields nothing.
    static const regex::Regex LINK_RE(R"re(href="([^"#]+?\.md)(#[^"]*)?")re");
    const std::vector<std::string> pieces = {
        "href=\"", "href=\"a", "href=\"../s/p", ".md", ".md", ".md\"", ".md#", "\"", "#", "a", "я", "/", ".", "m", "d",
        " ", "<a ", ">", "&amp;", "\n", "href", "=", ".mdx", "#h", "\">",
    };
    std::mt19937 random(SEED);
    std::size_t found = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string html;
        const int count = static_cast<int>(random() % 20);
        for (int i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        const auto links = render::page_links(html);
        const auto matches = LINK_RE.find_all(html, regex::Subject::trusted);
        // Equal counts are asserted first because the loop below indexes both lists with one i.
        ASSERT_EQ(links.size(), matches.size()) << "seed " << SEED << ", round " << round << ", html: " << html;
        found += links.size();
        for (std::size_t i = 0; i < links.size(); ++i) {
            ASSERT_EQ(links[i].start, matches[i].start()) << html;
            ASSERT_EQ(links[i].end, matches[i].end()) << html;
            ASSERT_EQ(links[i].target, matches[i].view(1)) << html;
            ASSERT_EQ(links[i].anchor, matches[i].view(2)) << html;
        }
    }
    EXPECT_GT(found, 1000u);  // the pieces make links often enough to mean something
}

// Writes the least significant byte first, as RIFF sizes are stored: 260 becomes 04 01 00 00.
std::string le32(std::uint32_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
}

struct Chunk {
    std::string tag;
    std::string payload;
    // The size field counts the payload without its padding. A payload of 3 bytes is written as 4
    // + 4 + 3 + 1 = 12 bytes, with 3 in the field.
    std::string bytes() const { return tag + le32(static_cast<std::uint32_t>(payload.size())) + payload + (payload.size() % 2 ? std::string(1, '\0') : ""); }
};

TEST(Properties, WebpContainersKeepTheirPictureAndLoseTheirMetadata) {
    const std::vector<std::string> tags = {"ICCP", "EXIF", "XMP ", "ALPH", "ANIM", "ANMF", "VP8 ", "VP8L", "ABCD"};
    std::mt19937 random(SEED);
    for (int round = 0; round < 2000; ++round) {
        std::vector<Chunk> chunks;
        const bool extended = random() % 2;
        // The first payload byte holds the flags and is random, so they occur in many
        // combinations. The other nine bytes are fixed and must come through unchanged.
        if (extended) chunks.push_back({"VP8X", std::string(1, static_cast<char>(random() % 256)) + std::string(9, '\x01')});
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            // Lengths run from 0 to 8, which covers empty payloads and both cases of padding.
            std::string payload(random() % 9, 'p');
            for (auto& c : payload) c = static_cast<char>(random() % 256);
            chunks.push_back({tags[random() % tags.size()], payload});
        }
        std::string body;
        for (const auto& chunk : chunks) body += chunk.bytes();
        // The RIFF size counts the four bytes of "WEBP" and the chunks, but not the eight bytes
        // before them.
        const std::string file = "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WEBP" + body;

        // This needs a pass of its own: VP8X stands first, yet whether it stays depends on the
        // chunks after it.
        bool needs_extended = false;
        std::string kept;
        for (const auto& chunk : chunks) {
            if (chunk.tag == "ALPH" || chunk.tag == "ANIM" || chunk.tag == "ANMF" || chunk.tag == "ABCD") needs_extended = true;
        }
        for (const auto& chunk : chunks) {
            if (chunk.tag == "ICCP" || chunk.tag == "EXIF" || chunk.tag == "XMP ") continue;
            if (chunk.tag == "VP8X") {
                if (!needs_extended) continue;
                Chunk cleared = chunk;
                // Clears the ICC, EXIF and XMP flags, whose chunks are dropped, and leaves the
                // others, such as alpha and animation: 0xFF becomes 0xD3.
                cleared.payload[0] = static_cast<char>(cleared.payload[0] & ~0x2C);
                kept += cleared.bytes();
                continue;
            }
            kept += chunk.bytes();
        }
        const std::string expected = "RIFF" + le32(static_cast<std::uint32_t>(4 + kept.size())) + "WEBP" + kept;
        ASSERT_EQ(assets::strip_webp_metadata(file), expected) << "seed " << SEED << ", round " << round;
    }
}

}  // namespace
}  // namespace zabrel::site
