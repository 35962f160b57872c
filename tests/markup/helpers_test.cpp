// The reader's and writer's named helpers, and list layouts too long for a fixture.
#include <gtest/gtest.h>

#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;

// Calls the building blocks of the page reader and writer one by one: line and row splitting, list
// ownership, the block readers and the functions that turn blocks back into lines. Line indexes
// count from 0. A reader takes the lines and a start index and gives an empty result where its
// block does not begin, or else the block and, in next, the index after it; read_paragraph and
// raw_tail give a result directly. The last test joins both halves by writing long lists and
// parsing them back.
TEST(Helpers, LineHelpers) {
    EXPECT_TRUE(detail::is_blank(""));
    EXPECT_TRUE(detail::is_blank(" \t\u00a0\u2003"));
    EXPECT_FALSE(detail::is_blank(" \u200b"));  // a zero-width space is not white space
    EXPECT_EQ(detail::indent_of("   x"), 3u);
    // Only leading spaces count, so a tab in front stops the count at 0.
    EXPECT_EQ(detail::indent_of("\t x"), 0u);
    EXPECT_EQ(detail::indent_of("  "), 2u);

    using Lines = std::vector<std::string>;
    // The common indentation is taken from the non-blank lines, here 2, and the blank line comes
    // out empty. When it is 0, or all lines are blank, the lines stay untouched, spaces included.
    EXPECT_EQ(detail::dedent({"  a", "   ", "    b"}), (Lines{"a", "", "  b"}));
    EXPECT_EQ(detail::dedent({"a", "   ", "  b"}), (Lines{"a", "   ", "  b"}));
    EXPECT_EQ(detail::dedent({"  ", " \t"}), (Lines{"  ", " \t"}));
    EXPECT_EQ(detail::trim_trailing_blank({"a", "", " ", "b", "\t", ""}), (Lines{"a", "", " ", "b"}));
    EXPECT_EQ(detail::trim_trailing_blank({" "}), Lines{});
}

TEST(Helpers, RowsAndAlignment) {
    using Cells = std::vector<std::string>;
    EXPECT_EQ(detail::split_row("| a | b |"), (Cells{"a", "b"}));
    EXPECT_EQ(detail::split_row("a|b"), (Cells{"a", "b"}));
    // A row has at least one cell, even when there is nothing between or around the bars.
    EXPECT_EQ(detail::split_row("|"), Cells{""});
    EXPECT_EQ(detail::split_row(""), Cells{""});
    // An escaped bar neither splits the row nor counts as its closing border.
    EXPECT_EQ(detail::split_row("| a \\| b \\|"), Cells{"a | b |"});
    // The source row is |\\|x|. A backslash does not escape another one: the second still belongs
    // to the bar, so the first is kept and the row has one cell.
    EXPECT_EQ(detail::split_row("|\\\\|x|"), Cells{"\\|x"});
    // No colon at all means no alignment, not a list of empty ones; with a colon in some column,
    // the plain columns are given as empty strings.
    EXPECT_EQ(detail::read_align("|---|---|"), std::nullopt);
    EXPECT_EQ(detail::read_align("|:---|:---:|---:|---|"), (Cells{"left", "center", "right", ""}));
    // The single colon is both the first and the last character of its cell, which reads as
    // center.
    EXPECT_EQ(detail::read_align("|:|"), Cells{"center"});
}

TEST(Helpers, ListHelpers) {
    EXPECT_TRUE(detail::marker_is_ordered("1."));
    // A non-ASCII digit is accepted in front of an ASCII one but does not make an ordered marker
    // alone, as the next check shows.
    EXPECT_TRUE(detail::marker_is_ordered("١2)"));
    EXPECT_FALSE(detail::marker_is_ordered("١."));
    EXPECT_FALSE(detail::marker_is_ordered("-"));

    // Items with the content indentations 2, 6, 3, 7: a chunk goes to the last item whose
    // content indentation is at most its own, else to the last item.
    detail::Owners owners;
    owners.add(2, 0);
    owners.add(6, 1);
    // The second argument is the index of the last item so far, the answer when no indentation
    // fits. At 4 the item at 6 is too deep, so the chunk goes to item 0.
    EXPECT_EQ(owners.owner(4, 1), 0u);
    EXPECT_EQ(owners.owner(6, 1), 1u);
    owners.add(3, 2);
    EXPECT_EQ(owners.owner(6, 2), 2u);  // the item at 6 is hidden by the later one at 3
    owners.add(7, 3);
    EXPECT_EQ(owners.owner(4, 3), 2u);
    EXPECT_EQ(owners.owner(8, 3), 3u);
    EXPECT_EQ(owners.owner(2, 3), 0u);
    EXPECT_EQ(owners.owner(1, 3), 3u);  // none qualifies: the last item

    const std::vector<std::string> lines = {"- a", "  b", "", "- c", "", "1. d", "", "  e", "x"};
    // The blank line at 2 is inside the list because another bullet follows; the one at 4 is not,
    // because a numbered marker follows. The end is exclusive, hence 4.
    EXPECT_EQ(detail::list_region_end(lines, 0, false), 4u);
    EXPECT_EQ(detail::list_region_end(lines, 5, true), 8u);
    EXPECT_EQ(detail::list_region_end({"1. a", "", "", "2. b", "", ""}, 0, true), 4u);

    const Json items = Json::parse(R"([{"level":0},{"level":1},{"level":1},{"level":0},{"level":1}])");
    // The result is the index of the last item below the given one, inclusive: items 1 and 2 are
    // deeper than item 0, and item 3 is not.
    EXPECT_EQ(detail::blocks_owner_end(items, 0), 2u);
    EXPECT_EQ(detail::blocks_owner_end(items, 1), 1u);
    EXPECT_EQ(detail::blocks_owner_end(items, 3), 4u);
    // The first item of a list takes in the next one although both say level 1; items 1 and 2
    // above share a level too, yet stay apart.
    EXPECT_EQ(detail::blocks_owner_end(Json::parse(R"([{"level":1},{"level":1}])"), 0), 1u);
}

TEST(Helpers, ReadersReportWhetherTheyApply) {
    const std::vector<std::string> lines = {"## h", "| a |", "|---|", "```", "x", "```", ":::tip", "y", ":::", "- i", "p"};
    EXPECT_EQ(detail::read_heading(lines, 0)->next, 1u);
    EXPECT_FALSE(detail::read_heading(lines, 1));
    EXPECT_EQ(detail::read_table(lines, 1)->next, 3u);
    // A delimiter row cannot serve as a table's head, as no delimiter row follows it.
    EXPECT_FALSE(detail::read_table(lines, 2));
    EXPECT_EQ(detail::read_code(lines, 3)->block, Json::parse(R"({"type":"code","lang":"","text":"x"})"));
    EXPECT_EQ(detail::read_callout(lines, 6)->next, 9u);
    EXPECT_EQ(detail::read_list(lines, 9)->next, 10u);
    EXPECT_FALSE(detail::read_list(lines, 10));
    EXPECT_EQ(detail::read_paragraph(lines, 10).block, Json::parse(R"({"type":"paragraph","text":"p"})"));
    EXPECT_EQ(detail::raw_tail(lines, 6).block["text"], ":::tip\ny\n:::\n- i\np");
    // A callout that is never closed becomes a raw block with its text unchanged, so nothing is
    // lost.
    EXPECT_EQ(detail::read_callout({":::note", "a"}, 0)->block, Json::parse(R"({"type":"raw","text":":::note\na"})"));
    EXPECT_FALSE(detail::read_code(lines, 99));
}

TEST(Helpers, WriterHelpers) {
    EXPECT_EQ(detail::escape_alt("a [b] \\c\n"), "a \\[b\\] \\\\c");
    // Each bar gets a backslash and existing backslashes are left alone, which is what split_row
    // undoes: \\| reads back as \|.
    EXPECT_EQ(detail::escape_cell("a|b\\|c"), "a\\|b\\\\|c");
    EXPECT_EQ(detail::row_to_line(Json::array()), "|  |");
    EXPECT_EQ(detail::row_to_line(Json::parse(R"(["a", 1, null])")), "| a | 1 |  |");
    EXPECT_EQ(detail::align_to_cell("center"), ":---:");
    EXPECT_EQ(detail::align_to_cell(nullptr), "---");
    // The short row is not padded to the width of the head, and a column without an alignment gets
    // a plain delimiter.
    EXPECT_EQ(detail::table_to_lines(Json::parse(R"({"type":"table","head":["a","b"],"rows":[["1"]],"align":["right"]})")),
              (std::vector<std::string>{"| a | b |", "|---:|---|", "| 1 |"}));
    EXPECT_EQ(detail::block_to_lines(Json::parse(R"({"type":"callout","kind":"tip","blocks":[{"type":"paragraph","text":"a"}]})")),
              (std::vector<std::string>{":::tip", "a", ":::"}));
    // The second item has no ordered of its own and follows the list; numbering starts again at 1
    // on the deeper level.
    EXPECT_EQ(detail::list_to_lines(Json::parse(R"({"ordered":true,"items":[{"text":"a"},{"text":"b","level":1}]})")),
              (std::vector<std::string>{"1. a", "    1. b"}));
    EXPECT_EQ(detail::blocks_to_lines(Json::parse(R"([{"type":"paragraph","text":"a"},{"type":"raw","text":"b"}])")),
              (std::vector<std::string>{"a", "", "b"}));
}

// Markers of three digits are wider than the block indentation; the blocks of such items are
// indented at least as deep as the item's text so that they come back to the same item.
TEST(Helpers, WideMarkersKeepTheirBlocks) {
    Json items = Json::array();
    for (int k = 1; k <= 120; ++k) {
        Json item = {{"text", "шаг " + std::to_string(k)}, {"level", 0}};
        // Step 9 has a marker three characters wide with its space, the others one of five, which
        // is more than the four spaces of a nested level. Step 115 also gets nested items after
        // its block.
        if (k == 9 || k == 100 || k == 101 || k == 115)
            item["blocks"] = Json::array({{{"type", "paragraph"}, {"text", "к шагу " + std::to_string(k)}}});
        items.push_back(item);
        if (k == 115)
            for (int s = 1; s <= 2; ++s) items.push_back({{"text", "под " + std::to_string(s)}, {"level", 1}});
    }
    // The same at level 1: the outer list has bullets, so each nested item says itself that it is
    // ordered, and item 102 has a block under a wide marker.
    Json sub = Json::array({{{"text", "раздел"}, {"level", 0}}});
    for (int k = 1; k <= 105; ++k) {
        Json item = {{"text", "п" + std::to_string(k)}, {"level", 1}, {"ordered", true}};
        if (k == 102) item["blocks"] = Json::array({{{"type", "paragraph"}, {"text", "к п102"}}});
        sub.push_back(item);
    }
    // The model is in the form the reader gives, so it must come back unchanged.
    const Json model = Json::array({{{"type", "list"}, {"ordered", true}, {"items", items}},
                                    {{"type", "paragraph"}, {"text", "между"}},
                                    {{"type", "list"}, {"ordered", false}, {"items", sub}}});
    EXPECT_EQ(blocks::parse(blocks::serialize(Json::object(), model)).blocks, model);
}

}  // namespace
