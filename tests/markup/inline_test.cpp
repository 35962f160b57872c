// The inline helpers that are called on their own: plain text, images of a paragraph, bracket
// and emphasis scans, bracket escapes.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "markup/blocks.hpp"
#include "markup/detail.hpp"
#include "token_json.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;

// Runs short texts through the inline tokenizer and the scans it is built on, with tables of
// inputs and expected results. Positions are byte offsets, and an empty optional means that
// nothing was found. Further tests compare the tokenizer with a shared file of texts and tokens,
// and check where the tokens keep their text. A token is read through the Tokens object it came
// from, so that object has to outlive the reading, as does the source text that the pieces point
// into.
TEST(Inline, PlainText) {
    struct Case {
        std::string text, plain;
    };
    // An image adds nothing, not even its alt text, so the first result ends with the space that
    // stood before it. Stars inside code are plain characters and stay.
    const Case cases[] = {
        {"**Шаг** [один](x) ![i](img/i.png)", "Шаг один "},
        {"`a*b*` и *в* _г_", "a*b* и в г"},
        {"[**a** [b](c) `d`](e)", "a b d"},
        {"![только](img/x.png)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(blocks::plain_text(blocks::tokenize_inline(c.text)), c.plain);
    }
}

TEST(Inline, ImagesOfAParagraph) {
    struct Case {
        std::string text;
        std::optional<Json> images;
    };
    // The result is empty unless the paragraph holds images and white space only; the no-break
    // space counts as white space. A blank paragraph gives no result rather than an empty list,
    // and an image inside a link does not count.
    const Case cases[] = {
        {"![a](img/a.png) ![b](img/b.png)", Json::parse(R"([{"src":"img/a.png","alt":"a"},{"src":"img/b.png","alt":"b"}])")},
        {" \u00a0![a](img/a.png)\t", Json::parse(R"([{"src":"img/a.png","alt":"a"}])")},
        {"![a](img/a.png) и текст", std::nullopt},
        {"текст ![a](img/a.png)", std::nullopt},
        {"просто текст", std::nullopt},
        {"   ", std::nullopt},
        {"![a](img/a.png) **b**", std::nullopt},
        {"[![a](img/a.png)](x)", std::nullopt},
        {"![a\\[1\\]](img/(1).png)", Json::parse(R"([{"src":"img/(1).png","alt":"a[1]"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::images_of(c.text), c.images);
    }
}

TEST(Inline, BracketConstructs) {
    struct Case {
        std::string src;
        std::size_t start;
        std::optional<std::string> text, target;
        std::size_t end;
    };
    // The end is the offset after the closing parenthesis: in the second case that one stands at
    // 14, so the end is 15. Brackets and parentheses may nest when balanced. The 0 in rows without
    // a match is only a filler.
    const Case cases[] = {
        {"[a](b)", 0, "a", "b", 6},
        {"x [a \\] b](c d) y", 2, "a ] b", "c d", 15},
        {"[a [b] c](x(y)z)", 0, "a [b] c", "x(y)z", 16},
        {"[a](b", 0, std::nullopt, std::nullopt, 0},
        {"[a] (b)", 0, std::nullopt, std::nullopt, 0},
        {"[a]", 0, std::nullopt, std::nullopt, 0},
        {"a[b](c)", 0, std::nullopt, std::nullopt, 0},
        {"[\\\\](c)", 0, "\\", "c", 7},
        {"[a](b)", 9, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        const auto link = detail::read_link_at(c.src, c.start);
        // Stops the test if only one side has a link, since the lines below dereference both.
        ASSERT_EQ(bool(link), bool(c.text));
        if (!link) continue;
        EXPECT_EQ(link->text, *c.text);
        EXPECT_EQ(link->target, *c.target);
        EXPECT_EQ(link->end, c.end);
    }
}

TEST(Inline, EmphasisClose) {
    struct Case {
        std::string src;
        std::size_t i;
        std::optional<std::size_t> close;
    };
    // In "*a *b*" the star at 3 follows a space and cannot close, so 5 is found. In "*a**b*" the
    // first star of the pair is passed over and the second, at 3, closes. An underscore touching a
    // word character on its outer side neither opens nor closes, so "_a_b_" closes at 4. The
    // Cyrillic letter takes two bytes, which is why that case starts at 2.
    const Case cases[] = {
        {"*a*", 0, 2},     {"* a*", 0, std::nullopt}, {"**", 0, std::nullopt},  {"*", 0, std::nullopt},
        {"*a *b*", 0, 5},  {"*a**b*", 0, 3},          {"_a_b_", 0, 4},         {"x_a_", 1, std::nullopt},
        {"я_a_", 2, std::nullopt}, {"._a_", 1, 3},    {"_a_я", 0, std::nullopt}, {"*a", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(detail::find_em_close(c.src, c.i), c.close);
    }
    // Underscores and letters and digits beyond ASCII count as word characters.
    EXPECT_TRUE(detail::is_word(U'_'));
    EXPECT_TRUE(detail::is_word(U'ё'));
    EXPECT_TRUE(detail::is_word(U'٣'));
    EXPECT_FALSE(detail::is_word(U'-'));
    EXPECT_FALSE(detail::is_word(U'\u00a0'));
}

TEST(Inline, UnescapeBrackets) {
    EXPECT_EQ(detail::unescape_brackets("a\\[b\\]c"), "a[b]c");
    // Three backslashes give two: the first pair becomes one, and the last has nothing to escape
    // and stays.
    EXPECT_EQ(detail::unescape_brackets("\\\\\\"), "\\\\");
    // A backslash before a line end is kept, and so is one before a carriage return.
    EXPECT_EQ(detail::unescape_brackets("a\\\nb"), "a\\\nb");
    EXPECT_EQ(detail::unescape_brackets("a\\\rb\\\r\\"), "a\\\rb\\\r\\");
    // Any other character can be escaped, and one of several bytes is kept whole.
    EXPECT_EQ(detail::unescape_brackets("\\я"), "я");
    EXPECT_EQ(detail::escape_alt("a]\\["), "a\\]\\\\\\[");
    // Escaping and then unescaping must give back the alt text, even when it already holds
    // backslashes before brackets.
    EXPECT_EQ(detail::unescape_brackets(detail::escape_alt("x\\]y[\\\\")), "x\\]y[\\\\");
}

}  // namespace

namespace zabrel::blocks {
namespace {

// The editor page draws inline markup with its own port of the tokenizer; this file of texts and
// their tokens is checked on both sides, so the two cannot drift apart unnoticed. After an
// intended change of the rules, refresh the tokens with UPDATE_GOLDEN=1 and update the port.
TEST(InlineTokens, TheSharedCasesOfTheEditorPage) {
    const auto file = std::filesystem::path(ZABREL_FIXTURES) / "markup" / "inline_tokens.jsonl";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    // Only the presence of the variable matters, not its value. In this mode the tokens are
    // collected instead of compared.
    const bool update = std::getenv("UPDATE_GOLDEN") != nullptr;
    std::string refreshed, line;
    int count = 0;
    while (std::getline(in, line)) {
        Json entry = Json::parse(line);
        const std::string text = entry["text"].get<std::string>();
        const Json tokens = markup_test::tokens_of(text);
        if (update) {
            // Only the tokens are replaced; other fields of the entry are written back as read.
            entry["tokens"] = tokens;
            refreshed += json::dump_compact(entry) + "\n";
        } else {
            // An ASSERT, so that a changed rule stops at the first differing text and does not
            // report every line of the file.
            ASSERT_EQ(tokens, entry["tokens"]) << "text: " << text;
        }
        ++count;
    }
    // Guards against a fixture that is cut short or empty, for which the loop would pass without
    // checking much.
    EXPECT_GT(count, 1000);
    if (update) {
        // The output goes to the same path, and opening it empties the file. It is therefore
        // opened only after all lines have been read and the input is closed.
        in.close();
        std::ofstream(file, std::ios::binary) << refreshed;
    }
}

}  // namespace
}  // namespace zabrel::blocks

namespace {

// Tells whether tokenize_inline accepts an argument of this kind: with std::string the forwarded
// text is a temporary, with const std::string& it is a named string.
template <class T>
concept Tokenizable = requires(T text) { zabrel::blocks::tokenize_inline(std::forward<T>(text)); };

// The tokens of a text are small values that point into it: no token owns a heap string, and
// only texts that stand nowhere in the source as they are (unescaped brackets, repaired bytes)
// are copies.
TEST(Tokens, PointIntoTheirText) {
    using blocks::TokenKind;
    // A limit this small leaves no room for a std::string member in the common 64-bit standard
    // libraries.
    static_assert(sizeof(blocks::Token) <= 20);
    static_assert(!Tokenizable<std::string>, "a temporary text would leave the tokens dangling");
    static_assert(Tokenizable<const std::string&>);

    const std::string text = "a **b *c* d** [d `e`](f) ![g\\]h](i) [j\\*k\\*](l)";
    const blocks::Tokens tokens = blocks::tokenize_inline(text);
    // Compares addresses, not characters: an equal string stored elsewhere is not inside.
    const auto inside = [&](std::string_view piece) {
        return piece.data() >= text.data() && piece.data() + piece.size() <= text.data() + text.size();
    };
    const auto top = tokens.top();
    // The eight are the text "a ", the strong span, the first link, the image and the second link,
    // with a one-space text between neighbours from the span on.
    ASSERT_EQ(top.size(), 8u);
    EXPECT_EQ(top[0].kind(), TokenKind::text);
    EXPECT_EQ(tokens.text(top[0]), "a ");
    EXPECT_TRUE(inside(tokens.text(top[0])));

    ASSERT_EQ(top[1].kind(), TokenKind::strong);
    const auto strong = tokens.children(top[1]);
    ASSERT_EQ(strong.size(), 3u);
    EXPECT_EQ(tokens.text(strong[0]), "b ");
    EXPECT_EQ(tokens.text(strong[2]), " d");
    ASSERT_EQ(strong[1].kind(), TokenKind::em);
    ASSERT_EQ(tokens.children(strong[1]).size(), 1u);
    EXPECT_EQ(tokens.text(tokens.children(strong[1])[0]), "c");
    EXPECT_EQ(tokens.text(top[1]), "");  // spans hold no text of their own

    ASSERT_EQ(top[3].kind(), TokenKind::link);
    EXPECT_EQ(tokens.href(top[3]), "f");
    EXPECT_TRUE(inside(tokens.href(top[3])));
    const auto link = tokens.children(top[3]);
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(link[1].kind(), TokenKind::code);
    EXPECT_EQ(tokens.text(link[1]), "e");
    EXPECT_TRUE(inside(tokens.text(link[1])));

    ASSERT_EQ(top[5].kind(), TokenKind::image);
    // The source has a backslash before the bracket, so the unescaped alt stands nowhere in it and
    // has to be a copy.
    EXPECT_EQ(tokens.alt(top[5]), "g]h");
    EXPECT_FALSE(inside(tokens.alt(top[5])));
    EXPECT_EQ(tokens.src(top[5]), "i");
    EXPECT_TRUE(inside(tokens.src(top[5])));
    EXPECT_TRUE(tokens.children(top[5]).empty());

    // A link text with escapes is tokenized from its unescaped copy.
    ASSERT_EQ(top[7].kind(), TokenKind::link);
    const auto escaped = tokens.children(top[7]);
    ASSERT_EQ(escaped.size(), 2u);
    // Unescaping comes first, so j\*k\* turns into j*k* and its stars then make emphasis: a text
    // and an em.
    EXPECT_EQ(tokens.text(escaped[0]), "j");
    EXPECT_FALSE(inside(tokens.text(escaped[0])));
    EXPECT_EQ(tokens.text(tokens.children(escaped[1])[0]), "k");
    EXPECT_EQ(tokens.href(top[7]), "l");

    // The size counts tokens at every depth: 8 at the top, 3 in strong, 1 in its em, 2 in each
    // link and 1 in the last em, 17 in all.
    EXPECT_EQ(tokens.size(), 8u + 3u + 1u + 2u + 2u + 1u);
}

TEST(Tokens, OfTextThatIsNoUtf8) {
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, and the stars around it still
    // make one em token.
    const std::string text = "*\xFF*";
    blocks::Tokens tokens = blocks::tokenize_inline(text);
    ASSERT_EQ(tokens.top().size(), 1u);
    // The tokens own the repaired text, also after a move.
    const blocks::Tokens moved = std::move(tokens);
    EXPECT_EQ(moved.text(moved.children(moved.top()[0])[0]), "\uFFFD");
}

}  // namespace
