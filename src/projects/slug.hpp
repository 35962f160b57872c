#pragma once
// Every identifier the program derives from a title: folder and file names (slugs) and heading
// anchors. One transliteration table serves both.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zabrel::slug {

inline constexpr std::size_t MAX_SLUG = 58;
// One to 59 characters of a-z, 0-9 and "-", beginning and ending with a letter or digit.
inline constexpr std::string_view SLUG_OK = "^[a-z0-9](?:[a-z0-9-]{0,57}[a-z0-9])?$";

// Lower-case Cyrillic letter → Latin form; ъ and ь map to nothing.
extern const std::array<std::pair<char32_t, std::string_view>, 33> TRANSLIT;

// Whether the text passes SLUG_OK.
bool slug_ok(std::string_view text);

// The words joined by "-", cut to MAX_SLUG characters, hyphens stripped from both ends; the
// fallback when nothing is left.
std::string slugify(std::string_view value, std::string_view fallback = "page");

// HTML character references decoded, then the words joined by the separator, never shortened;
// "section" when there are no words.
std::string anchor(std::string_view heading, std::string_view separator = "-");

}  // namespace zabrel::slug
