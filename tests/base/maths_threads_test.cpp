/*
 * Compares half-to-even rounding, of doubles and of integer quotients, with tables of expected
 * results, then runs a loop with two failing indices on one and on eight threads to see which
 * error comes out.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/maths.hpp"
#include "base/threads.hpp"

namespace zabrel {
namespace {

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t rounded;
    };
    for (const Case& c : std::vector<Case>{{0.5, 0}, {1.5, 2}, {2.5, 2}, {900.5, 900}, {2.4999, 2}, {2.5001, 3},
                                           {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {7.0, 7}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(maths::round_half_even(c.value), c.rounded);
    }
    struct Division {
        std::int64_t numerator, denominator, quotient;
    };
    // The first rows are exact ties: 1801 * 1600 / 3200 is 900.5 and goes down to 900, while 1803
    // * 1600 / 3200 is 901.5 and goes up to 902. Below zero, -2.5 gives -2 and -3.5 gives -4.
    for (const Division& c : std::vector<Division>{{1801 * 1600, 3200, 900}, {1803 * 1600, 3200, 902},
                                                   {101 * 1600, 1700, 95}, {5, 2, 2}, {7, 2, 4}, {-5, 2, -2},
                                                   {-7, 2, -4}, {6, 3, 2}}) {
        SCOPED_TRACE(std::to_string(c.numerator) + " / " + std::to_string(c.denominator));
        EXPECT_EQ(maths::divide_half_even(c.numerator, c.denominator), c.quotient);
    }
}

// Work on many threads fails with the error a run on one thread meets first, whichever thread
// happens to fail first, so that a build reports the same error either way.
TEST(ForEachIndex, ReportsTheFailureOfTheLowestIndex) {
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        try {
            threads::for_each_index(10, threads, [](std::size_t i) {
                // The delay lets index 7 throw first when several threads run; keeping the
                // earliest error in time would then report "page 7".
                if (i == 3) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    throw std::runtime_error("page 3");
                }
                if (i == 7) throw std::runtime_error("page 7");
            });
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "page 3");
        }
    }
}

}  // namespace
}  // namespace zabrel
