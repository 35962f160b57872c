/*
 * Both roundings take the floor first and let the remainder decide whether to go one up, so
 * negative values follow the same rule as positive ones.
 */
#include "base/maths.hpp"

#include <cmath>

namespace zabrel::maths {

std::int64_t round_half_even(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    auto whole = static_cast<std::int64_t>(floor);
    if (fraction > 0.5) return whole + 1;
    if (fraction < 0.5) return whole;
    return (whole % 2 == 0) ? whole : whole + 1;
}

std::int64_t divide_half_even(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t quotient = numerator / denominator;
    std::int64_t rest = numerator % denominator;
    // Integer division truncates toward zero: -7 / 2 gives -3 rest -1, turned here into -4 rest 1,
    // a tie that stays at the even -4.
    if (rest < 0) {
        rest += denominator;
        quotient -= 1;
    }
    if (2 * rest > denominator) return quotient + 1;
    if (2 * rest < denominator) return quotient;
    return (quotient % 2 == 0) ? quotient : quotient + 1;
}

}  // namespace zabrel::maths
