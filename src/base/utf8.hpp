#pragma once
// UTF-8 text and the Unicode facts the program needs: white space, letters, digits, lower case.
// Every function accepts any bytes; where a function decodes, bytes that are not UTF-8 read as
// U+FFFD, one replacement character per maximal invalid subpart (as WHATWG decoders do).
#include <cstddef>
#include <string>
#include <string_view>

namespace zabrel::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at byte offset i and moves i past it. An invalid sequence gives
// REPLACEMENT and moves past its maximal subpart (at least one byte).
char32_t next(std::string_view text, std::size_t& i) noexcept;
// The byte offset of the code point that ends at i (i > 0), for walking backwards over valid text.
std::size_t previous(std::string_view text, std::size_t i) noexcept;

void append(std::string& out, char32_t code_point);
std::string encode(char32_t code_point);

bool is_valid(std::string_view text) noexcept;
// The text with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string repair(std::string_view text);
// Bytes read one byte per character (ISO-8859-1), as UTF-8.
std::string from_latin1(std::string_view bytes);

std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
// Number of code points.
std::size_t length(std::string_view text) noexcept;

// White space in the Unicode sense: bidi class WS, B or S, or category Zs
// (tab to CR, U+001C to U+001F, space, U+0085, no-break space and the other Zs spaces, U+2028, U+2029).
bool is_space(char32_t c) noexcept;
// Categories L* or N*.
bool is_letter_or_number(char32_t c) noexcept;
bool is_letter(char32_t c) noexcept;
// Category Nd.
bool is_decimal_digit(char32_t c) noexcept;
// The value of a decimal digit (category Nd) in 0..9, or -1.
int digit_value(char32_t c) noexcept;

// Simple one-to-one lower-case mapping of one code point.
char32_t lower(char32_t c) noexcept;
// Full lower-casing: the simple mapping, plus İ → i + U+0307 and Greek final sigma.
std::string to_lower(std::string_view text);
// The simple mapping applied code point by code point, in UTF-8 (invalid bytes become U+FFFD):
// what a search compares, so that a search is a plain byte search.
std::string lower_each(std::string_view text);
// Lower-casing code point by code point, so that offsets in code points stay where they were.
std::u32string to_lower_simple(std::u32string_view text);

bool is_blank(std::string_view text) noexcept;  // only white space (or empty)
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_left(std::string_view text) noexcept;
std::string_view trim_right(std::string_view text) noexcept;

}  // namespace zabrel::utf8
