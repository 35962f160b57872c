/*
 * Decides from the characters of a single line whether it is a heading, a fence, a callout, a list
 * item, a table line or a front fence, and whether a text is a number. The matchers walk an index
 * from left to right through small skip helpers and reject as soon as a character does not fit.
 * What they hand back are views into the caller's text, so that text must outlive the result. They
 * share no state and may be called in any order.
 */
#include "markup/line_starts.hpp"

#include "base/utf8.hpp"

namespace zabrel::blocks::detail {

namespace {

// Starting within s, the result is at most s.size(), so a later substr at that index gives an
// empty view instead of throwing, which would end the program inside a noexcept matcher.
std::size_t skip_spaces(std::string_view s, std::size_t i) noexcept {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

std::size_t skip_run(std::string_view s, std::size_t i, char c) noexcept {
    while (i < s.size() && s[i] == c) ++i;
    return i;
}

// After position i there are only spaces.
bool only_spaces_from(std::string_view s, std::size_t i) noexcept {
    return skip_spaces(s, i) == s.size();
}

// Unicode decimal digits from i; returns the end of the run.
std::size_t skip_digits(std::string_view s, std::size_t i) noexcept {
    while (i < s.size()) {
        std::size_t j = i;
        // Decoding moves the copy j, so i stays in front of a character that is no digit, however
        // many bytes it takes.
        if (!utf8::is_decimal_digit(utf8::next(s, j))) break;
        i = j;
    }
    return i;
}

}  // namespace

std::optional<HeadingLine> match_heading(std::string_view line) noexcept {
    // #{1,6} cannot give back a '#' to the spaces, so the whole run must be 1..6 long.
    const std::size_t marks = skip_run(line, 0, '#');
    // The size test guards line[marks]: "##" alone is no heading, while "## " is one with empty
    // text.
    if (marks == 0 || marks > 6 || marks >= line.size() || line[marks] != ' ') return std::nullopt;
    return HeadingLine{marks, line.substr(skip_spaces(line, marks))};
}

std::optional<FenceLine> match_fence(std::string_view line) noexcept {
    const std::size_t start = skip_spaces(line, 0);
    const std::size_t end = skip_run(line, start, '`');
    if (end - start < 3) return std::nullopt;
    return FenceLine{end - start, line.substr(end)};
}

bool closes_fence(std::string_view line, std::size_t length) noexcept {
    const std::size_t start = skip_spaces(line, 0);
    const std::size_t end = skip_run(line, start, '`');
    // A longer run closes too: with length 3, five backticks pass but "```cpp" does not. A length
    // of 0 would accept a line of nothing but spaces.
    return end - start >= length && only_spaces_from(line, end);
}

std::size_t longest_backtick_run(std::string_view text) noexcept {
    std::size_t longest = 0;
    for (std::size_t i = text.find('`'); i != std::string_view::npos; i = text.find('`', i)) {
        const std::size_t end = skip_run(text, i, '`');
        if (end - i > longest) longest = end - i;
        // The next search starts behind the whole run, so each run is measured once: "a``b```"
        // gives 2, then 3.
        i = end;
    }
    return longest;
}

std::optional<std::string_view> match_callout_open(std::string_view line) noexcept {
    std::size_t i = skip_spaces(line, 0);
    if (line.substr(i, 3) != ":::") return std::nullopt;
    i = skip_spaces(line, i + 3);
    for (std::string_view kind : {std::string_view("note"), std::string_view("warning"), std::string_view("tip")}) {
        // The rest must be spaces, so "::: notes" and "::: note x" open nothing.
        if (line.substr(i, kind.size()) == kind && only_spaces_from(line, i + kind.size()))
            return line.substr(i, kind.size());
    }
    return std::nullopt;
}

bool match_callout_close(std::string_view line) noexcept {
    const std::size_t i = skip_spaces(line, 0);
    return line.substr(i, 3) == ":::" && only_spaces_from(line, i + 3);
}

std::optional<ItemLine> match_item(std::string_view line) noexcept {
    const std::size_t indent = skip_spaces(line, 0);
    if (indent >= line.size()) return std::nullopt;
    std::size_t end;
    const char c = line[indent];
    if (c == '-' || c == '*' || c == '+') {
        end = indent + 1;
    } else {
        end = skip_digits(line, indent);
        if (end == indent || end >= line.size() || (line[end] != '.' && line[end] != ')')) return std::nullopt;
        ++end;
    }
    // The space is required, so "---" and "*a*" are not items, but "- " is an item with empty
    // text.
    if (end >= line.size() || line[end] != ' ') return std::nullopt;
    return ItemLine{indent, line.substr(indent, end - indent), line.substr(skip_spaces(line, end))};
}

bool match_row(std::string_view line) noexcept {
    const std::size_t i = skip_spaces(line, 0);
    return i < line.size() && line[i] == '|';
}

bool match_table_delim(std::string_view line) noexcept {
    // A bar, characters from " :|-" with at least one dash, a bar, trailing spaces: after the
    // leading and trailing spaces go, the rest starts and ends with a bar and holds a dash.
    const std::size_t start = skip_spaces(line, 0);
    std::size_t end = line.size();
    while (end > start && line[end - 1] == ' ') --end;
    // The length test comes first because a line of only spaces leaves start at line.size(), where
    // there is nothing to index.
    if (end - start < 3 || line[start] != '|' || line[end - 1] != '|') return false;
    bool dash = false;
    for (std::size_t i = start; i < end; ++i) {
        const char c = line[i];
        if (c == '-')
            dash = true;
        else if (c != ' ' && c != ':' && c != '|')
            return false;
    }
    return dash;
}

bool match_number(std::string_view text) noexcept {
    std::size_t i = text.substr(0, 1) == "-" ? 1 : 0;
    std::size_t end = skip_digits(text, i);
    if (end == i) return false;
    if (end == text.size()) return true;
    if (text[end] != '.') return false;
    i = end + 1;
    end = skip_digits(text, i);
    // Digits are needed on both sides of the point: "-12.5" ends at 5, its full size, while "5."
    // leaves end equal to i and fails.
    return end > i && end == text.size();
}

bool match_front_fence(std::string_view line) noexcept {
    // Leading spaces are not skipped, so an indented "---" does not match.
    return line.substr(0, 3) == "---" && utf8::is_blank(line.substr(3));
}

}  // namespace zabrel::blocks::detail
