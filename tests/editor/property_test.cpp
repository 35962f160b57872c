// The editor's own readers of page text against what they must agree with, on generated texts:
// the links are exactly the matches of the whole-text pattern, the header is the one the page
// reader finds, and a snippet is a piece of the text cut at character boundaries. A failure
// prints its seed.
#include <random>

#include <gtest/gtest.h>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "editor/links.hpp"
#include "editor/pages.hpp"
#include "editor/search.hpp"
#include "markup/blocks.hpp"

namespace zabrel::testing {
namespace {

// Pieces that make links, near-links and the characters around them.
const char* const PIECES[] = {"](", ")", "(", "]", "[", ".md", ".m", "d", "#", " ", "\u00a0", "\n", "a", "б", "/", "..",
                              "x.md", "../b/", "!", "\u2028", "Ё", "http:", "\t", "](x.md)", "](../b/y.md#h)", "](a b.md)"};

std::string generated(std::mt19937& random, std::size_t pieces) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(PIECES) - 1);
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) out += PIECES[pick(random)];
    return out;
}

std::vector<editor::pages::Link> by_pattern(std::string_view text) {
    static const regex::Regex re(editor::pages::LINK_RE);
    std::vector<editor::pages::Link> out;
    for (const auto& m : re.find_all(text)) out.push_back({m.start(), m.end(), m.str(1), m.str(2)});
    return out;
}

TEST(LinksProperty, StretchesFindWhatTheWholeTextPatternFinds) {
    const unsigned seed = 20250301;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    int with_links = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string text = generated(random, length(random));
        const auto expected = by_pattern(text);
        ASSERT_EQ(editor::pages::links_of(text), expected) << "seed " << seed << ", round " << round << ": " << text;
        with_links += !expected.empty();
    }
    EXPECT_GT(with_links, 1000);  // the pieces make real links often enough
}

TEST(LinksProperty, TextThatIsNotUtf8OutsideTheLinksKeepsThem) {
    const std::string text = "\xff[a](x.md) \xc0\xae [b](\xff.md) [c](y.md#\xfe) [d](z.md)";
    const auto links = editor::pages::links_of(text);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].target, "x.md");
    EXPECT_EQ(links[1].target, "z.md");
}

TEST(FrontMatterProperty, TheHeaderIsWhereThePageReaderFindsIt) {
    const char* const pieces[] = {"---", " --- ", "\n", "\r\n", "\r", "title: a", "order: 5", "\u00a0---\u2028", "x", "----", "\xff"};
    const unsigned seed = 4242;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 14);
    int with_header = 0;
    for (int round = 0; round < 20000; ++round) {
        // Half of the texts open like a header, so that closing fences are tried often.
        std::string text = round % 2 ? "---\n" : round % 5 ? "" : "\xEF\xBB\xBF";
        for (std::size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const auto header = editor::pages::front_matter(text);
        const auto [meta, first_body_line] = blocks::read_front(blocks::as_lines(text));
        ASSERT_EQ(header.end > 0, first_body_line > 0) << text;
        if (header.end == 0) continue;
        ++with_header;
        EXPECT_EQ(header.lines.size() + 2, first_body_line);
        EXPECT_EQ(blocks::read_meta(std::string_view(text).substr(0, header.end)), blocks::read_meta(text));
    }
    EXPECT_GT(with_header, 1000);
}

// Flattening by its definition: links and images to their text, runs of marks to a blank, runs
// of Unicode white space to one blank, the ends trimmed.
std::string flattened_by_definition(const std::string& text) {
    static const regex::Regex link(R"(!?\[([^\]]*)\]\([^)]*\))");
    static const regex::Regex marks("[#*`>|]+");
    const std::string plain = marks.replace(link.replace(text, [](const regex::Match& m) { return m.str(1); }), " ");
    std::string out;
    bool blank = false;
    for (std::size_t i = 0; i < plain.size();) {
        const std::size_t start = i;
        if (utf8::is_space(utf8::next(plain, i))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out.append(plain, start, i - start);
    }
    return out;
}

TEST(FlattenProperty, OneScanGivesWhatTheSubstitutionsGive) {
    const unsigned seed = 31337;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    const char* const marks[] = {"#", "*", "`", ">", "|", "![", "[", "]", "(", ")", "](", "!"};
    std::uniform_int_distribution<std::size_t> pick_mark(0, std::size(marks) - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string text = generated(random, length(random));
        if (round % 2) text += marks[pick_mark(random)] + generated(random, 3) + marks[pick_mark(random)];
        ASSERT_EQ(editor::search::flatten(text), flattened_by_definition(text)) << "seed " << seed << ", round " << round << ": " << text;
    }
}

TEST(SnippetProperty, PiecesOfTheTextAtCharacterBoundaries) {
    const unsigned seed = 777;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 120);
    for (int round = 0; round < 5000; ++round) {
        const std::string flat = generated(random, length(random));
        // Compared as search compares: lower case, ё as е.
        const std::u32string lower = utf8::to_u32(editor::search::folded(flat));
        // A needle taken from the text itself (so it is found), or one that may be missing.
        std::string needle = "ab";
        if (lower.size() > 3 && round % 2 == 0) {
            const std::size_t at = random() % (lower.size() - 2);
            needle = utf8::from_u32(lower.substr(at, 2 + random() % 2));
        }
        const Json s = editor::search::snippet(flat, needle);
        const std::string before = s["before"], match = s["match"], after = s["after"];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        ASSERT_TRUE(utf8::is_valid(before) && utf8::is_valid(match) && utf8::is_valid(after));
        if (match.empty()) {
            EXPECT_EQ(lower.find(utf8::to_u32(needle)), std::u32string::npos);
            EXPECT_EQ(before, utf8::from_u32(utf8::to_u32(flat).substr(0, 120)));
            continue;
        }
        EXPECT_EQ(editor::search::folded(match), needle);
        const std::string core_before = before.starts_with("…") ? before.substr(3) : before;
        const std::string core_after = after.ends_with("…") ? after.substr(0, after.size() - 3) : after;
        EXPECT_NE(flat.find(core_before + match + core_after), std::string::npos);
        EXPECT_LE(utf8::length(core_before), editor::search::SNIPPET_PAD);
        EXPECT_LE(utf8::length(core_after), editor::search::SNIPPET_PAD);
    }
}

}  // namespace
}  // namespace zabrel::testing
