// Inputs built to hurt a reader: deep nesting, long runs of marks, huge lines, bytes that are
// not text. Each must read, write and read again in reasonable time and without exhausting the
// stack; the CTest timeout makes a hang a failure. Deep results are inspected without recursion.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "token_json.hpp"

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
    const Json tokens = markup_test::tokens_of(text);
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
    const std::size_t n = 50000, kept = n - blocks::MAX_SPAN_DEPTH;
    const std::string text = repeat("[", n) + "a" + repeat("](x)", n);
    // Links nest down to the limit (each: its object, then its children); below it the marks
    // are text.
    EXPECT_EQ(depth_of(markup_test::tokens_of(text)), 2 * blocks::MAX_SPAN_DEPTH + 2);
    EXPECT_EQ(blocks::plain_text(blocks::tokenize_inline(text)), repeat("[", kept) + "a" + repeat("](x)", kept));
    settles(text);
}

TEST(Pathological, NestedLinksWithEscapesAtEveryLevel) {
    // A run of 64 backslashes loses half of itself at every level of link text.
    const std::size_t n = 20000, kept = n - blocks::MAX_SPAN_DEPTH;
    const std::string text = repeat("[", n) + repeat("\\", 64) + "a" + repeat("](x)", n);
    EXPECT_EQ(blocks::plain_text(blocks::tokenize_inline(text)), repeat("[", kept) + "a" + repeat("](x)", kept));
}

TEST(Pathological, SpanDepthLimit) {
    const std::size_t limit = blocks::MAX_SPAN_DEPTH;
    // Exactly at the limit every link opens.
    Json tokens = markup_test::tokens_of(repeat("[", limit) + "a" + repeat("](x)", limit));
    EXPECT_EQ(depth_of(tokens), 2 * limit + 2);
    // One more: the innermost marks are text, code spans and images still apply.
    tokens = markup_test::tokens_of(repeat("[", limit) + "[*a* `b` ![c](d)](x)" + repeat("](x)", limit));
    const Json* inner = &tokens;
    for (std::size_t k = 0; k < limit; ++k) inner = &(*inner)[0]["children"];
    EXPECT_EQ(*inner, Json::parse(R"J([{"type":"text","text":"[*a* "},{"type":"code","text":"b"},{"type":"text","text":" "},
        {"type":"image","alt":"c","src":"d"},{"type":"text","text":"](x)"}])J"));
    // A strong around emphasis counts as two.
    tokens = markup_test::tokens_of(repeat("[", limit - 1) + "***a***" + repeat("](x)", limit - 1));
    inner = &tokens;
    for (std::size_t k = 0; k + 1 < limit; ++k) inner = &(*inner)[0]["children"];
    EXPECT_EQ(*inner, Json::parse(R"([{"type":"strong","children":[{"type":"em","children":[{"type":"text","text":"a"}]}]}])"));
}

TEST(Pathological, FiftyThousandStars) {
    const std::string text = repeat("*", 50000);
    EXPECT_FALSE(blocks::tokenize_inline(text).top().empty());
    settles(text);
}

TEST(Pathological, UnclosedEmphasisRuns) {
    const std::string text = repeat("*a **a ", 65000);
    EXPECT_GT(blocks::tokenize_inline(text).top().size(), 65000u);
    settles(text);
}

TEST(Pathological, UnclosedUnderscoresAndBackticks) {
    const std::string text = repeat("_a `", 60000) + repeat(" a_", 60000);
    EXPECT_FALSE(blocks::tokenize_inline(text).top().empty());
    settles(text);
}

TEST(Pathological, TenMegabyteLine) {
    std::string text = repeat("Слово *курсив* **жирный** [ссылка](x) `код` _a_ ![i](img/i.png) ", 10 * 1024 * 1024 / 90);
    const auto page = settles(text);
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0]["type"], "paragraph");
    EXPECT_GT(blocks::tokenize_inline(text).top().size(), 1000000u);
}

TEST(Pathological, DeepCallouts) {
    const std::size_t n = 50000;
    const std::string text = repeat(":::note\n", n) + "глубоко\n" + repeat(":::\n", n);
    const auto page = settles(text);
    EXPECT_EQ(depth_of(page.blocks), 2 * blocks::MAX_CALLOUT_DEPTH + 2);
    // Written back as read: the callouts, and the rest as raw text.
    EXPECT_EQ(blocks::serialize(page.meta, page.blocks), text);
}

TEST(Pathological, CalloutDepthLimit) {
    const std::size_t limit = blocks::MAX_CALLOUT_DEPTH;
    auto page = blocks::parse(repeat(":::tip\n", limit) + "x\n" + repeat(":::\n", limit));
    const Json* inner = &page.blocks;
    for (std::size_t k = 0; k < limit; ++k) inner = &(*inner)[0]["blocks"];
    EXPECT_EQ(*inner, Json::parse(R"([{"type":"paragraph","text":"x"}])"));

    // One more level: the innermost opening line and what follows it inside its enclosing
    // callout are one raw block; the text after that callout reads on.
    const std::string deeper = repeat(":::tip\n", limit + 1) + "x\n" + repeat(":::\n", limit + 1) + "после\n";
    page = blocks::parse(deeper);
    inner = &page.blocks;
    for (std::size_t k = 0; k < limit; ++k) inner = &(*inner)[0]["blocks"];
    EXPECT_EQ(*inner, Json::parse(R"([{"type":"raw","text":":::tip\nx\n:::"}])"));
    EXPECT_EQ(page.blocks[1], Json::parse(R"({"type":"paragraph","text":"после"})"));
    EXPECT_EQ(blocks::serialize(page.meta, page.blocks),
              repeat(":::tip\n", limit + 1) + "x\n" + repeat(":::\n", limit + 1) + "\nпосле\n");
}

TEST(Pathological, DeepModelsAreWrittenWithoutExhaustingTheStack) {
    // Callouts 50 000 deep, with a list item on the way every 5 000 levels; read back, they stop
    // at the callout depth limit, the rest raw. Built and taken apart by moves only: a copy of
    // such a value would recurse.
    Json inner = Json::array({{{"type", "paragraph"}, {"text", "дно"}}});
    for (int level = 1; level <= 50000; ++level) {
        Json block = Json::object();
        if (level % 5000 == 2500) {
            Json item = Json::object();
            item["text"] = "пункт";
            item["blocks"] = std::move(inner);
            block["type"] = "list";
            block["ordered"] = false;
            block["items"] = Json::array();
            block["items"].push_back(std::move(item));
        } else {
            block["type"] = "callout";
            block["kind"] = "note";
            block["blocks"] = std::move(inner);
        }
        inner = Json::array();
        inner.push_back(std::move(block));
    }
    const std::string text = blocks::serialize(Json::object(), inner);
    // Two lines per callout, an item line and an empty line per list, one for the paragraph.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * 49990 + 2 * 10 + 1);
    EXPECT_NE(text.find(std::string(40, ' ') + "дно\n"), std::string::npos);
    const auto page = blocks::parse(text);
    EXPECT_LE(depth_of(page.blocks), 2 * blocks::MAX_CALLOUT_DEPTH + 2);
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
