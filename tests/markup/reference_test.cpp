// The tokenizer and the block reader against their plain reference readings: generated inputs
// of the dialect's marks must give the same tokens and blocks both ways.
#include <gtest/gtest.h>

#include <random>

#include "reference.hpp"
#include "token_json.hpp"

namespace {

using markup_test::Json;
using markup_test::Lines;
namespace blocks = zabrel::blocks;

// Draws short pieces rather than single characters, so that marks often meet, nest and stay
// unclosed. Pieces listed twice come up twice as often.
TEST(Reference, TokenizerAgreesOnGeneratedTexts) {
    const std::vector<std::string> pieces = {"*",  "*",  "**", "***", "_",  "_",  "`", "`",  "[",  "[", "]",
                                             "]",  "(",  ")",  "(",   ")",  "!",  "![", "](", "\\", "\\", " ",
                                             " ",  "a",  "б",  "1",   "x_", "_y", "\n", "  ", "**a", "a*"};
    const std::uint32_t seed = 7331;
    std::mt19937 rng(seed);
    // Both bounds are inclusive, hence size() - 1. The length counts pieces, not bytes, and 0
    // gives the empty text.
    std::uniform_int_distribution<std::size_t> length(0, 40), piece(0, pieces.size() - 1);
    for (int n = 0; n < 40000; ++n) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += pieces[piece(rng)];
        const Json expected = markup_test::reference_tokens(text);
        const Json got = markup_test::tokens_of(text);
        ASSERT_EQ(got, expected) << "seed " << seed << ", case " << n << ", text [" << text << "]\n"
                                 << got.dump() << "\n" << expected.dump();
    }
}

// The vocabulary mixes openers, closers and near misses such as "-x"; the repeated empty string
// makes blank lines frequent, which decide where lists end and which item owns a chunk.
TEST(Reference, ReaderAgreesOnGeneratedLines) {
    const Lines vocabulary = {":::note", ":::tip", ":::", "```", "````", "``` x", "- a", "1. b", "* c", "10. d",
                              "- ", "| a | b |", "|---|:-:|", "| \\| x\\", "## h", "#### h", "текст", "\\- x",
                              "---", "![i](img/i.png)", "", "", "", "   ", "\t", "\u00a0", "text ![j](j)", "-x"};
    const std::uint32_t seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> count(0, 30), word(0, vocabulary.size() - 1), indent(0, 9);
    for (int n = 0; n < 30000; ++n) {
        Lines lines;
        for (std::size_t k = count(rng); k > 0; --k) {
            const std::size_t spaces = indent(rng);
            // Draws 0 to 4 give no indent and 5 to 9 give 1 to 5 spaces, so half the lines start
            // at the margin and the rest fall on both sides of the two-column limit of lists.
            lines.push_back(std::string(spaces < 5 ? 0 : spaces - 4, ' ') + vocabulary[word(rng)]);
        }
        const Json expected = markup_test::reference_blocks(lines);
        const Json got = blocks::parse_blocks(lines);
        // Stops at the first difference. The fixed seed and the case number identify the input,
        // which is printed in full as well.
        ASSERT_EQ(got, expected) << "seed " << seed << ", case " << n << ", lines:\n" << markup_test::join(lines, "\n") << "\n--\n"
                                 << got.dump() << "\n" << expected.dump();
    }
}

}  // namespace
