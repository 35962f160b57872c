// Inputs the fuzz target found, kept as regressions: each must now pass the target's checks.
// Some hold lines that come together anew when written and read as a new code block, whose
// language then settles one round late (see holds_backtick_language).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text_checks.hpp"

namespace {

TEST(FuzzCases, EveryKeptInputPasses) {
    const std::filesystem::path folder = std::filesystem::path(ZABREL_FIXTURES) / "markup" / "fuzz_cases";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto problem = markup_test::text_problem(text.str());
        EXPECT_FALSE(problem) << entry.path().filename() << ": " << *problem;
        ++count;
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
