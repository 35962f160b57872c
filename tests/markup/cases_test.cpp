// The data-driven markup cases: every case of every fixture file is one test.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "markup/blocks.hpp"
#include "token_json.hpp"

namespace {

using markup_test::Case;
using zabrel::Json;
namespace blocks = zabrel::blocks;

// Turns each case of the four fixture files into a test of its own. The cases are loaded while the
// tests are being registered, and GivesExpected then chooses by file name what to run: parsing,
// writing, parsing followed by writing, or inline tokenizing. A new fixture file needs a branch
// there, since the last one takes any other name as inline.
std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const char* file : {"reader.txt", "writer.txt", "format.txt", "inline.txt"}) {
        auto cases = markup_test::load_cases(file);
        out.insert(out.end(), cases.begin(), cases.end());
    }
    return out;
}

class MarkupCase : public ::testing::TestWithParam<Case> {};

TEST_P(MarkupCase, GivesExpected) {
    const Case& c = GetParam();
    const std::string expected_text = markup_test::joined(c.expected, false);
    if (c.file == "reader.txt") {
        const auto page = blocks::parse(markup_test::joined(c.input, true));
        const Json expected = Json::parse(expected_text);
        // A bare array is short for a page without metadata, so meta must then be an empty object;
        // otherwise the case names both parts.
        if (expected.is_array()) {
            EXPECT_EQ(page.meta, Json::object());
            EXPECT_EQ(page.blocks, expected) << page.blocks.dump();
        } else {
            EXPECT_EQ(page.meta, expected["meta"]) << page.meta.dump();
            EXPECT_EQ(page.blocks, expected["blocks"]) << page.blocks.dump();
        }
    } else if (c.file == "writer.txt") {
        const Json model = Json::parse(markup_test::joined(c.input, false));
        // The same short form for input: an array has no metadata, and a null Json is passed in
        // its place.
        const std::string text = model.is_array() ? blocks::serialize(Json(), model)
                                                  : blocks::serialize(model["meta"], model["blocks"]);
        EXPECT_EQ(text, markup_test::joined(c.expected, true));
    } else if (c.file == "format.txt") {
        const auto page = blocks::parse(markup_test::joined(c.input, true));
        EXPECT_EQ(blocks::serialize(page.meta, page.blocks), markup_test::joined(c.expected, true));
    } else {
        // Joined without a final line end, which would otherwise become part of the inline text.
        const Json tokens = markup_test::tokens_of(markup_test::joined(c.input, false));
        EXPECT_EQ(tokens, Json::parse(expected_text)) << tokens.dump();
    }
}

// Names must be unique within the suite: "a-b" and "a b" in reader.txt would both become
// reader_a_b.
INSTANTIATE_TEST_SUITE_P(Fixtures, MarkupCase, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return markup_test::test_name(info.param); });

}  // namespace
