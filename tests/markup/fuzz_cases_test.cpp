// Inputs the fuzz target found, kept as regressions: each must now pass the target's checks.
// Those under settle_late hold a raw block in the middle of an item's blocks (two chunks of one
// item, the first with an unclosed fence): written back, its lines join the blocks after it, and
// what they make settles one round later than other texts do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text_checks.hpp"

namespace {

// Every file of the folder must pass with the given fixed-point round; returns how many there were.
std::size_t check_folder(const std::filesystem::path& folder, int rounds) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto problem = markup_test::text_problem(text.str(), rounds);
        EXPECT_FALSE(problem) << entry.path().filename() << ": " << *problem;
        ++count;
    }
    return count;
}

const std::filesystem::path FOLDER = std::filesystem::path(ZABREL_FIXTURES) / "markup" / "fuzz_cases";

TEST(FuzzCases, EveryKeptInputPasses) {
    EXPECT_GT(check_folder(FOLDER, 2), 0u);
}

TEST(FuzzCases, InputsWithARawBlockInsideAnItemSettleOneRoundLater) {
    EXPECT_GT(check_folder(FOLDER / "settle_late", 3), 0u);
}

}  // namespace
