#pragma once
// How a line of the body dialect begins. The expressions are kept as PCRE2 patterns (compiled with
// UTF and UCP, so \d is any Unicode decimal digit); the reader itself uses the hand-written matchers
// below, which give the same answers without a regex engine and are tested against the patterns.
//
// Lines carry no LF. Indentation is U+0020 only; a tab is an ordinary character.
#include <cstddef>
#include <optional>
#include <string_view>

namespace zabrel::blocks::detail {

inline constexpr std::string_view RE_HEADING = R"(^(#{1,6}) +(.*)$)";
inline constexpr std::string_view RE_FENCE = R"(^ *(`{3,})(.*)$)";
inline constexpr std::string_view RE_CALLOUT_OPEN = R"(^ *::: *(note|warning|tip) *$)";
inline constexpr std::string_view RE_CALLOUT_CLOSE = R"(^ *::: *$)";
inline constexpr std::string_view RE_ITEM = R"(^( *)([-*+]|\d+[.)]) +(.*)$)";
inline constexpr std::string_view RE_ROW = R"(^ *\|)";
inline constexpr std::string_view RE_TABLE_DELIM = R"(^ *\|[ :|-]*-[ :|-]*\| *$)";
inline constexpr std::string_view RE_NUMBER = R"(^-?\d+(\.\d+)?$)";
// \s here is Unicode white space as utf8::is_space has it; PCRE's \s differs on U+180E and
// U+001C..U+001F, so the matcher, not the pattern, is the rule.
inline constexpr std::string_view RE_FRONT_FENCE = R"(^-{3}\s*$)";

struct HeadingLine {
    std::size_t marks;      // the number of leading '#', 1 to 6
    std::string_view text;  // the rest after the spaces
};
std::optional<HeadingLine> match_heading(std::string_view line) noexcept;

struct FenceLine {
    std::size_t length;     // the run of backticks, at least 3
    std::string_view info;  // everything after the run, untrimmed
};
std::optional<FenceLine> match_fence(std::string_view line) noexcept;
// Optional spaces, at least `length` backticks, optional spaces, nothing else.
bool closes_fence(std::string_view line, std::size_t length) noexcept;
// The longest run of backticks anywhere in the text (0 when there is none).
std::size_t longest_backtick_run(std::string_view text) noexcept;

// The kind word (note, warning or tip) of a callout opening line.
std::optional<std::string_view> match_callout_open(std::string_view line) noexcept;
bool match_callout_close(std::string_view line) noexcept;

struct ItemLine {
    std::size_t indent;       // leading spaces
    std::string_view marker;  // -, *, + or digits followed by . or )
    std::string_view text;    // the rest after the spaces behind the marker
};
std::optional<ItemLine> match_item(std::string_view line) noexcept;

bool match_row(std::string_view line) noexcept;
bool match_table_delim(std::string_view line) noexcept;
bool match_number(std::string_view text) noexcept;
bool match_front_fence(std::string_view line) noexcept;

}  // namespace zabrel::blocks::detail
