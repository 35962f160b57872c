#pragma once
// Rounding of scaled sizes and colour channels: to the nearest integer, halves to the even one.
#include <cstdint>

namespace zabrel::maths {

// The nearest integer, halves to the even one (2.5 → 2, 3.5 → 4).
std::int64_t round_half_even(double value);
// numerator / denominator rounded the same way, exactly, for sizes (denominator > 0).
std::int64_t divide_half_even(std::int64_t numerator, std::int64_t denominator);

}  // namespace zabrel::maths
