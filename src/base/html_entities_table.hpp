#pragma once
// The generated tables behind decode_html (html_entities.cpp). Internal to base.
#include <cstddef>

namespace zabrel::html_entities {

struct Entity {
    const char* name;   // with its ";" where the standard has one; some legacy names have none
    const char* value;  // UTF-8
};
struct NumericFix {
    char32_t code;
    const char* value;
};

extern const Entity NAMED[];  // sorted by name bytes
extern const std::size_t NAMED_COUNT;
extern const NumericFix NUMERIC_FIXES[];  // sorted by code
extern const std::size_t NUMERIC_FIX_COUNT;
extern const char32_t DROPPED[];  // sorted
extern const std::size_t DROPPED_COUNT;

}  // namespace zabrel::html_entities
