// Page-file entry points: lines, front matter indices, one-line texts, quoting, failures of the
// writer and texts that are not UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"
#include "token_json.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;

// "\r\n" is one line end, but "\n\r" is two, which is why "c\n\rd" has an empty line in the
// middle. A text with n line ends gives n + 1 lines: "" gives one empty line and "\r\r\n" gives
// three. U+2028 and the vertical tab do not split.
TEST(AsLines, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"a\r\nb\rc\n\rd", {"a", "b", "c", "", "d"}},
        {"\r\r\n", {"", "", ""}},
        {"x\u2028y\x0bz", {"x\u2028y\x0bz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(blocks::as_lines(c.text), c.lines);
    }
}

TEST(ReadFront, GivesTheFirstBodyLine) {
    // index is the line just after the closing fence, or 0 when there is no front matter. An
    // opening fence that is not closed counts as none, and an empty front matter still gives 2,
    // which may equal the number of lines.
    struct Case {
        std::vector<std::string> lines;
        std::size_t index;
        Json meta;
    };
    const Case cases[] = {
        {{"текст"}, 0, Json::object()},
        {{"---", "title: a"}, 0, Json::object()},
        {{"---", "---"}, 2, Json::object()},
        {{"---", "---", "text"}, 2, Json::object()},
        {{"---", "title: a", "---", "", "b"}, 3, {{"title", "a"}}},
        {{"\xEF\xBB\xBF---", "title: a", "---"}, 3, {{"title", "a"}}},
        {{"\xEF\xBB\xBF---x", "---"}, 0, Json::object()},
        {{}, 0, Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        const auto [meta, index] = blocks::read_front(c.lines);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(meta, c.meta);
    }
}

// The body comes out as the lines after the front matter joined, whatever the line ends.
TEST(ReadFrontAndBody, GivesWhatReadFrontAndTheLinesGive) {
    const std::string texts[] = {
        "", "текст", "---\ntitle: a", "---\n---", "---\n---\n", "---\n---\ntext", "---\r\ntitle: a\r\n---\r\n\r\nb\r\n",
        "---\rtitle: a\r---\rb", "\xEF\xBB\xBF---\ntitle: a\n---\nb", "\xEF\xBB\xBF---x\n---", "a\r\n\r\nb\n", "---\n---\n---\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto lines = blocks::as_lines(text);
        const auto [meta, first] = blocks::read_front(lines);
        std::string body;
        // The break goes between lines and not after the last one. For "---\n---\n" the lines are
        // "---", "---" and "", first is 2, and the expected body is empty.
        for (std::size_t i = first; i < lines.size(); ++i) body += (i > first ? "\n" : "") + lines[i];
        const auto got = blocks::read_front_and_body(text);
        EXPECT_EQ(got.meta, meta);
        // The metadata cannot tell an empty front matter from a missing one, since both give an
        // empty object. The index can: a front matter takes at least two lines, so 0 means that
        // none was found.
        EXPECT_EQ(got.found, first != 0);
        EXPECT_EQ(got.body, body);
    }
}

TEST(SplitFront, GivesTheBodyWithLineFeeds) {
    struct Case {
        std::string text;
        Json meta;
        std::string body;
    };
    // The empty line after the closing fence belongs to the body, and a byte order mark is dropped
    // even where no front matter follows it.
    const Case cases[] = {
        {"a\r\nb\r\n", Json::object(), "a\nb\n"},
        {"---\ntitle: x\n---\n\nтело\n", {{"title", "x"}}, "\nтело\n"},
        {"---\n---", Json::object(), ""},
        {"\xEF\xBB\xBF" "a", Json::object(), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [meta, body] = detail::split_front(c.text);
        EXPECT_EQ(meta, c.meta);
        EXPECT_EQ(body, c.body);
        // Reading the metadata alone must give the same object as splitting the whole text.
        EXPECT_EQ(blocks::read_meta(c.text), c.meta);
    }
}

TEST(OneLine, JoinsLinesAndTrims) {
    struct Case {
        Json value;
        std::string text;
    };
    // Breaks and the spaces around them shrink to one space, so "a\r\n\r\nb" becomes "a b". Values
    // that are not strings are written in their text form, where 10.0 keeps its ".0" and null
    // becomes empty.
    const Case cases[] = {
        {nullptr, ""},
        {"  a\r\n\r\nb \n", "a b"},
        {"\u00a0a\u3000", "a"},
        {"a\u2028b", "a\u2028b"},
        {5, "5"},
        {10.0, "10.0"},
        {-0.5, "-0.5"},
        {true, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(blocks::one_line(c.value), c.text);
    }
}

TEST(QuoteMeta, ReadsBackEveryOneLineText) {
    const std::string texts[] = {"", "a", "a: b", "\"", "'", "\"x\"", "'x'", "a\\\"b", "\\", "x\"", "\\\"",
                                 "Глава \"Итоги\": выводы", "C:\\Temp\\", "''", "a'b:c\"d\\"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Quotes that belong to the text must survive: "\"x\"" has to come back with its quotes
        // and not as a bare x.
        EXPECT_EQ(detail::unquote_meta(detail::quote_meta(text)), text);
        // The same text then goes through a whole page, which also covers the choice of when to
        // quote: "a: b" contains the separator that the metadata line itself uses.
        const auto page = blocks::parse(blocks::serialize({{"summary", text}}, Json::array()));
        EXPECT_EQ(page.meta, Json({{"summary", text}}));
    }
}

TEST(TextOf, TakesTheTextFormOrNothing) {
    EXPECT_EQ(blocks::text_of({{"type", "raw"}, {"text", "a\nb"}}), "a\nb");
    // A missing text is empty here, whereas serialize throws for it.
    EXPECT_EQ(blocks::text_of({{"type", "raw"}}), "");
    EXPECT_EQ(blocks::text_of({{"type", "code"}, {"text", 12}}), "12");
    EXPECT_EQ(blocks::text_of({{"type", "code"}, {"text", nullptr}}), "");
    EXPECT_EQ(blocks::text_of(Json("not a block")), "");
}

// A member that is absent makes serialize throw MissingMember with that member's name. The "deep"
// case checks that this also reaches the caller from a paragraph inside a list item inside a
// callout.
TEST(Serialize, NamesTheMissingMember) {
    struct Case {
        const char* name;
        Json blocks;
        std::string member;
    };
    const Case cases[] = {
        {"heading", Json::parse(R"([{"type":"heading","level":2}])"), "text"},
        {"paragraph", Json::parse(R"([{"type":"paragraph"}])"), "text"},
        {"item", Json::parse(R"([{"type":"list","items":[{"text":"a"},{"level":0}]}])"), "text"},
        {"callout", Json::parse(R"([{"type":"callout","blocks":[]}])"), "kind"},
        {"image", Json::parse(R"([{"type":"figure","images":[{"alt":"a"}]}])"), "src"},
        {"deep", Json::parse(R"([{"type":"callout","kind":"note","blocks":[{"type":"list","items":[
                  {"text":"a","blocks":[{"type":"paragraph"}]}]}]}])"),
         "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            blocks::serialize(Json::object(), c.blocks);
            // Reached only when serialize returns normally. ADD_FAILURE records the failure
            // without throwing, so the catch below cannot swallow it.
            ADD_FAILURE() << "no failure";
        } catch (const blocks::MissingMember& e) {
            EXPECT_EQ(e.member(), c.member);
            EXPECT_NE(std::string(e.what()).find(c.member), std::string::npos) << e.what();
            EXPECT_STREQ(e.kind(), "MissingMember");
        }
    }
}

TEST(Serialize, WritesPresentButEmptyMembersAsEmptyText) {
    const Json model = Json::parse(R"([{"type":"paragraph","text":null},{"type":"heading","text":null},
        {"type":"figure","images":[{"src":null}]},{"type":"callout","kind":"tip","blocks":"not a list"}])");
    // Blocks are joined by an empty line and the page ends in one break. The empty paragraph
    // writes nothing, so the output opens with the two breaks that follow it. The heading has no
    // level and gets two marks, and a "blocks" that is not an array counts as no blocks.
    EXPECT_EQ(blocks::serialize(nullptr, model), "\n\n## \n\n![]()\n\n:::tip\n:::\n");
    EXPECT_EQ(blocks::serialize(nullptr, nullptr), "\n");
    EXPECT_EQ(blocks::serialize(Json::object(), Json::array()), "\n");
}

TEST(Parse, ReadsBytesThatAreNotUtf8AsReplacementCharacters) {
    struct Case {
        std::string text;
        Json page;
    };
    // The number of replacement characters matters: the cut-off sequence E2 82 gives one, while
    // the encoded surrogate ED A0 80 gives three. Of two byte order marks only the first is
    // dropped; the second stays in the text as U+FEFF.
    const Case cases[] = {
        {"a\xFF" "b", Json::parse(R"({"meta":{},"blocks":[{"type":"paragraph","text":"a\uFFFDb"}]})")},
        {"---\ntitle: \xC3\n---\n## \xE2\x82\n", Json::parse(R"({"meta":{"title":"\uFFFD"},
            "blocks":[{"type":"heading","level":2,"text":"\uFFFD"}]})")},
        {"```\n\xED\xA0\x80\n```", Json::parse(R"({"meta":{},
            "blocks":[{"type":"code","lang":"","text":"\uFFFD\uFFFD\uFFFD"}]})")},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "a", Json::parse(R"({"meta":{},"blocks":[{"type":"paragraph","text":"\uFEFFa"}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.dump());
        const auto page = blocks::parse(c.text);
        EXPECT_EQ(page.meta, c.page["meta"]);
        EXPECT_EQ(page.blocks, c.page["blocks"]);
        // What comes out is valid UTF-8 all through, so it can be sent as JSON.
        EXPECT_NO_THROW((void)page.blocks.dump());
        EXPECT_NO_THROW((void)page.meta.dump());
    }
    // The other entry points take raw text on their own and must replace bad bytes just as parse
    // does.
    EXPECT_EQ(blocks::read_meta("---\nt: \xFF\n---"), Json({{"t", "\uFFFD"}}));
    EXPECT_EQ(detail::split_front("\xFF").second, "\uFFFD");
    EXPECT_EQ(blocks::parse_blocks({"\xFF"}), Json::parse(R"([{"type":"paragraph","text":"\uFFFD"}])"));
    EXPECT_EQ(markup_test::tokens_of("*\xFF*"), Json::parse(R"([{"type":"em","children":[{"type":"text","text":"\uFFFD"}]}])"));
}

TEST(Parse, WithAndWithoutByteOrderMarkAlike) {
    const std::string page = "---\ntitle: Т\norder: 3\n---\n\n## H\n";
    const auto plain = blocks::parse(page);
    const auto marked = blocks::parse("\xEF\xBB\xBF" + page);
    EXPECT_EQ(marked.meta, plain.meta);
    EXPECT_EQ(marked.blocks, plain.blocks);
    // The page is already in the form the writer produces, so it comes back character for
    // character, and without the byte order mark.
    EXPECT_EQ(blocks::serialize(marked.meta, marked.blocks), page);
}

}  // namespace
