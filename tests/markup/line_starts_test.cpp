// The hand-written line-start matchers against the expressions they stand for, on a table of
// lines and on many generated ones.
#include <gtest/gtest.h>

#include <random>

#include "base/regex.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace {

namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;
using zabrel::regex::Regex;

// Pieces that lines are made of: every mark the expressions look at, digits of two scripts,
// spaces of several kinds (none of those where PCRE's \s and Unicode white space disagree), and
// characters that other conventions take for line ends, which "." must still match here.
const std::vector<std::string> PIECES = {
    " ", " ", " ", "#", "#", "`", "`", "```", ":", ":::", "|", "-", "-", "---", "*", "+", ".", ")", "1", "0",
    "٣", "a", "note", "warning", "tip", "NOTE", "\t", "\u00a0", "\u3000", "Я", "\\", "_", "e", "10.", "1)",
    "\u2028", "\u0085", "\x0b", "\x0c"};

// The length counts pieces, from 0 to 8, so an empty line can come out. Pieces are joined without
// a separator and therefore run together into longer marks: "`" followed by "```" gives a run of
// four. An entry listed several times in PIECES is drawn that much more often.
std::string random_line(std::mt19937& rng) {
    // Both bounds of the distribution are inclusive, hence size() - 1 for the last index.
    std::uniform_int_distribution<std::size_t> length(0, 8), piece(0, PIECES.size() - 1);
    std::string line;
    for (std::size_t n = length(rng); n > 0; --n) line += PIECES[piece(rng)];
    return line;
}

std::vector<std::string> sample_lines() {
    std::vector<std::string> lines = {"",        "# A",     "###### A", "####### A", "#A",       "## ",
                                      "```",     "``",      " ````py ", "``` `",     ":::note",  " ::: tip ",
                                      "::: NOTE", ":::notes", ":::",    " ::: ",     "::::",     "- a",
                                      "-a",      "1. a",    "1.a",      "١٢) x",     "  * b",    "+ ",
                                      "|",       " | a",    "|-|",      "| --- | :-: |", "|:|",  "|-| |",
                                      "| - | x", "-3.50",   "10",       "1e3",       "-",        "---",
                                      "--- \t",  "----",    " ---",     "---\u00a0", "1.",       "٣.٥"};
    // The seed is fixed so that a line which fails in one run comes up again in the next.
    std::mt19937 rng(20240531);
    for (int i = 0; i < 60000; ++i) lines.push_back(random_line(rng));
    return lines;
}

TEST(LineStarts, HandMatchersAgreeWithTheExpressions) {
    const Regex heading(detail::RE_HEADING), fence(detail::RE_FENCE), open(detail::RE_CALLOUT_OPEN),
        close(detail::RE_CALLOUT_CLOSE), item(detail::RE_ITEM), row(detail::RE_ROW), delim(detail::RE_TABLE_DELIM),
        number(detail::RE_NUMBER), front(detail::RE_FRONT_FENCE);
    std::vector<Regex> closing;
    // closing[n] asks for at least n backticks with nothing but spaces around them, so the index
    // doubles as the minimum length. With n = 3 the expression is "^ *`{3,} *$"; with n = 0 a
    // blank line matches as well, and closes_fence must agree even there.
    for (int n = 0; n <= 6; ++n) closing.emplace_back("^ *`{" + std::to_string(n) + ",} *$");

    for (const std::string& line : sample_lines()) {
        SCOPED_TRACE("line: [" + line + "]");
        {
            const auto m = heading.match_at(line);
            const auto h = detail::match_heading(line);
            // This has to be an ASSERT: it leaves the test when only one side matched, and the
            // lines below dereference both results after looking at m alone. The other matchers
            // that return captures are compared the same way.
            ASSERT_EQ(bool(m), bool(h));
            if (m) {
                // The expression yields the marks themselves and the matcher only their number, so
                // sizes are compared here and texts on the next line.
                EXPECT_EQ(m->view(1).size(), h->marks);
                EXPECT_EQ(m->view(2), h->text);
            }
        }
        {
            const auto m = fence.match_at(line);
            const auto f = detail::match_fence(line);
            ASSERT_EQ(bool(m), bool(f));
            if (m) {
                EXPECT_EQ(m->view(1).size(), f->length);
                EXPECT_EQ(m->view(2), f->info);
            }
        }
        {
            const auto m = open.match_at(line);
            const auto k = detail::match_callout_open(line);
            ASSERT_EQ(bool(m), bool(k));
            if (m) {
                EXPECT_EQ(m->view(1), *k);
            }
        }
        EXPECT_EQ(close.search(line), detail::match_callout_close(line));
        {
            const auto m = item.match_at(line);
            const auto i = detail::match_item(line);
            ASSERT_EQ(bool(m), bool(i));
            if (m) {
                EXPECT_EQ(m->view(1).size(), i->indent);
                EXPECT_EQ(m->view(2), i->marker);
                EXPECT_EQ(m->view(3), i->text);
            }
        }
        EXPECT_EQ(row.search(line), detail::match_row(line));
        EXPECT_EQ(delim.search(line), detail::match_table_delim(line));
        EXPECT_EQ(number.search(line), detail::match_number(line));
        EXPECT_EQ(front.search(line), detail::match_front_fence(line));
        for (std::size_t n = 0; n < closing.size(); ++n) EXPECT_EQ(closing[n].search(line), detail::closes_fence(line, n));
        // fence_close(4) returns a callable with the length bound in; it must decide as the direct
        // call with 4 does.
        EXPECT_EQ(detail::fence_close(4)(line), detail::closes_fence(line, 4));
    }
}

TEST(LineStarts, FrontFenceTakesUnicodeWhiteSpace) {
    // Where PCRE's \s and Unicode white space disagree, the program follows Unicode.
    EXPECT_TRUE(detail::match_front_fence("---\x1c"));
    // U+180E does not count as white space here, so it is text after the dashes and the line is no
    // fence.
    EXPECT_FALSE(detail::match_front_fence("---\u180e"));
    EXPECT_TRUE(detail::match_front_fence("---\u2029\u0085"));
}

TEST(LineStarts, LongestBacktickRun) {
    EXPECT_EQ(detail::longest_backtick_run(""), 0u);
    // Three backticks in all, but the longest unbroken run is two.
    EXPECT_EQ(detail::longest_backtick_run("a`b``c"), 2u);
    EXPECT_EQ(detail::longest_backtick_run("```````"), 7u);
    // A line break ends a run: the runs of 3 and 4 are not added up.
    EXPECT_EQ(detail::longest_backtick_run("x\n```\ny ````"), 4u);
}

TEST(LineStarts, BlockStartsAndEscapes) {
    // starts tells whether the line opens a block, escape whether it needs a backslash to be read
    // as plain text. The two can differ: "---" opens no block but is escaped, and "\- x" needs a
    // second backslash because reading would otherwise take its own one away.
    struct Case {
        std::string text;
        bool starts, escape;
    };
    const Case cases[] = {
        {"# x", true, true},        {"  # x", false, false},   {"```", true, true},     {"  ```x", true, true},
        {":::tip", true, true},     {" :::", true, true},      {"- x", true, true},     {"1986. Год", true, true},
        {"| a |", true, true},      {"---", false, true},      {"---  ", false, true},  {"----", false, false},
        {"\\- x", false, true},     {"\\\\\\---", false, true}, {"\\привет", false, false}, {"", false, false},
        {"-x", false, false},       {"::: note", true, true},  {"\\", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::starts_block(c.text), c.starts);
        EXPECT_EQ(detail::needs_escape(c.text), c.escape);
        const std::string written = detail::escape_start(c.text);
        EXPECT_EQ(written, c.escape ? "\\" + c.text : c.text);
        // Lines written without an escape go through unescape_start too and must stay whole:
        // "\привет" keeps its backslash, since what follows it is not a mark.
        EXPECT_EQ(detail::unescape_start(written), c.text);
    }
}

}  // namespace
