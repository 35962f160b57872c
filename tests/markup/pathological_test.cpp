// Inputs built to hurt a reader: deep nesting, long runs of marks, huge lines, bytes that are
// not text. Each must read, write and read again in reasonable time and without exhausting the
// stack; the CTest timeout makes a hang a failure. Deep results are inspected without recursion.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The deepest chain of arrays and objects, walked with a stack of our own.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        if (v->is_structured())
            for (const Json& child : *v) stack.emplace_back(&child, d + 1);
    }
    return deepest;
}

// Reading, writing and reading again reaches a fixed point; returns the first reading.
blocks::Page settles(const std::string& text) {
    auto page = blocks::parse(text);
    const std::string first = blocks::serialize(page.meta, page.blocks);
    const auto again = blocks::parse(first);
    const std::string second = blocks::serialize(again.meta, again.blocks);
    const auto third = blocks::parse(second);
    EXPECT_EQ(blocks::serialize(third.meta, third.blocks), second);
    return page;
}

TEST(Pathological, NestedBracketsWithoutClosers) {
    const std::string text = repeat("[", 50000);
    const Json tokens = blocks::tokenize_inline(text);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["text"], text);
    EXPECT_EQ(settles(text).blocks[0]["text"], text);
}

TEST(Pathological, NestedBracketsWithClosers) {
    const std::string text = repeat("[", 50000) + repeat("]", 50000);
    EXPECT_EQ(blocks::tokenize_inline(text).size(), 1u);
    settles(text);
}

TEST(Pathological, NestedLinks) {
    const std::size_t n = 50000;
    const std::string text = repeat("[", n) + "a" + repeat("](x)", n);
    const Json tokens = blocks::tokenize_inline(text);
    EXPECT_EQ(depth_of(tokens), 2 * n + 2);  // each link: its object, then its children list
    EXPECT_EQ(blocks::plain_text(tokens), "a");
    settles(text);
}

TEST(Pathological, NestedLinksWithEscapesAtEveryLevel) {
    // A run of 64 backslashes loses half of itself at every level of link text.
    const std::size_t n = 20000;
    const std::string text = repeat("[", n) + repeat("\\", 64) + "a" + repeat("](x)", n);
    const Json tokens = blocks::tokenize_inline(text);
    EXPECT_EQ(blocks::plain_text(tokens), "a");
}

TEST(Pathological, FiftyThousandStars) {
    const std::string text = repeat("*", 50000);
    EXPECT_FALSE(blocks::tokenize_inline(text).empty());
    settles(text);
}

TEST(Pathological, UnclosedEmphasisRuns) {
    const std::string text = repeat("*a **a ", 65000);
    const Json tokens = blocks::tokenize_inline(text);
    EXPECT_GT(tokens.size(), 65000u);
    settles(text);
}

TEST(Pathological, UnclosedUnderscoresAndBackticks) {
    const std::string text = repeat("_a `", 60000) + repeat(" a_", 60000);
    EXPECT_FALSE(blocks::tokenize_inline(text).empty());
    settles(text);
}

TEST(Pathological, TenMegabyteLine) {
    std::string text = repeat("Слово *курсив* **жирный** [ссылка](x) `код` _a_ ![i](img/i.png) ", 10 * 1024 * 1024 / 90);
    const auto page = settles(text);
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0]["type"], "paragraph");
    EXPECT_GT(blocks::tokenize_inline(text).size(), 1000000u);
}

TEST(Pathological, DeepCallouts) {
    const std::size_t n = 50000;
    const std::string text = repeat(":::note\n", n) + "глубоко\n" + repeat(":::\n", n);
    const auto page = settles(text);
    EXPECT_EQ(depth_of(page.blocks), 2 * n + 2);  // per level the callout and its blocks
    // Written back unindented, as read.
    EXPECT_EQ(blocks::serialize(page.meta, page.blocks), text);
}

TEST(Pathological, DeepIndentedCallouts) {
    // Each level indented by one more space: every level dedents once.
    const std::size_t n = 5000;
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += std::string(i, ' ') + ":::tip\n";
    text += std::string(n, ' ') + "x\n";
    for (std::size_t i = n; i-- > 0;) text += std::string(i, ' ') + ":::\n";
    const auto page = settles(text);
    EXPECT_EQ(depth_of(page.blocks), 2 * n + 2);
}

TEST(Pathological, UnclosedCallouts) {
    const std::string text = repeat(":::note\n", 50000);
    const auto page = settles(text);
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0]["type"], "raw");
}

TEST(Pathological, ManyUnclosedFences) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += std::string(3 + i % 5, '`') + "\nx\n";
    settles(text);
}

TEST(Pathological, DeeplyIndentedListItems) {
    std::string text;
    for (std::size_t i = 0; i < 1000; ++i) text += std::string(2 * i, ' ') + "- пункт\n";
    const auto page = settles(text);
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0]["items"].size(), 1000u);
    EXPECT_EQ(page.blocks[0]["items"][999]["level"], 1);
}

TEST(Pathological, ListsInsideDeepCallouts) {
    const std::string text = repeat(":::warning\n- a\n\n  b\n", 1000) + repeat(":::\n", 1000);
    settles(text);
}

TEST(Pathological, ManyChunksForAnEarlyItem) {
    // Every chunk looks back past many wide items to the first one.
    std::string text = "- a\n";
    for (int i = 0; i < 20000; ++i) text += "        - b\n\n  c\n";
    settles(text);
}

TEST(Pathological, NulCharacters) {
    static const char lines[] = "a\0b\n\0\n## \0\n```\0\n\0\n```\n| \0 |\n|---|\n";
    const std::string text = std::string(lines, sizeof lines - 1) + repeat(std::string(1, '\0'), 10000);
    const auto page = settles(text);
    ASSERT_EQ(page.blocks.size(), 5u);
    const std::string written = blocks::serialize(page.meta, page.blocks);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\0'), std::count(text.begin(), text.end(), '\0'));
}

TEST(Pathological, RandomBytes) {
    std::mt19937 rng(99);
    std::string text(1 << 20, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    const auto page = settles(text);
    EXPECT_TRUE(zabrel::utf8::is_valid(blocks::serialize(page.meta, page.blocks)));
    EXPECT_NO_THROW((void)page.blocks.dump());
}

TEST(Pathological, ByteOrderMarkAndCarriageReturns) {
    std::string lf;
    for (int i = 0; i < 20000; ++i) lf += "## Раздел\n\nтекст\n- a\n  b\n\n| x |\n|---|\n\n```\nc\n```\n\n";
    std::string cr = lf;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    const auto plain = blocks::parse("---\ntitle: a\n---\n" + lf);
    const auto marked = blocks::parse("\xEF\xBB\xBF---\rtitle: a\r---\r" + cr);
    EXPECT_EQ(marked.meta, plain.meta);
    EXPECT_EQ(marked.blocks, plain.blocks);
}

}  // namespace
