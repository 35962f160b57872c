/*
 * Decodes character references in one left-to-right pass. Text between ampersands is copied
 * unchanged, and each "&" leads either to the numeric branch, which computes a code point and
 * corrects it, or to the name branch, which searches a sorted table. Every branch moves the read
 * position past the "&", so the loop ends, and decoded output is not scanned again: "&amp;lt;"
 * gives "&lt;".
 */
#include <algorithm>
#include <cstring>

#include "base/html_entities.hpp"
#include "base/html_entities_table.hpp"
#include "base/utf8.hpp"

namespace zabrel {

namespace {

using namespace html_entities;

const char* named(std::string_view name) {
    auto* end = NAMED + NAMED_COUNT;
    // Binary search, so NAMED must stay sorted by the same byte order that string_view compares
    // with.
    auto* it = std::lower_bound(NAMED, end, name, [](const Entity& e, std::string_view n) {
        return std::string_view(e.name) < n;
    });
    if (it != end && std::string_view(it->name) == name) return it->value;
    return nullptr;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

void append_numeric(std::string& out, std::string_view digits, int base) {
    // Values beyond the Unicode range only need to be known as "too big".
    unsigned long long value = 0;
    for (char c : digits) {
        const int d = is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * base + static_cast<unsigned>(d);
        // Clamping after each digit keeps the value from overflowing however many digits follow:
        // 0x110000 times the base is still too big and is clamped again.
        if (value > 0x10FFFF) value = 0x110000;
    }
    const auto code = static_cast<char32_t>(value);
    auto* fixes_end = NUMERIC_FIXES + NUMERIC_FIX_COUNT;
    auto* fix = std::lower_bound(NUMERIC_FIXES, fixes_end, code,
                                 [](const NumericFix& f, char32_t c) { return f.code < c; });
    // The fix table comes first, so a code listed there gets its replacement whatever the later
    // checks would do with it.
    if (fix != fixes_end && fix->code == code) {
        out += fix->value;
        return;
    }
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        utf8::append(out, utf8::REPLACEMENT);
        return;
    }
    if (std::binary_search(DROPPED, DROPPED + DROPPED_COUNT, code)) return;
    utf8::append(out, code);
}

}  // namespace

std::string decode_html(std::string_view s) {
    if (s.find('&') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        std::size_t j = amp + 1;
        if (j < s.size() && s[j] == '#') {
            std::size_t k = j + 1;
            int base = 10;
            if (k < s.size() && (s[k] == 'x' || s[k] == 'X')) {
                base = 16;
                ++k;
            }
            const std::size_t digits_at = k;
            while (k < s.size() && (base == 16 ? is_hex(s[k]) : is_dec(s[k]))) ++k;
            if (k == digits_at) {  // "&#" without digits is text
                out += '&';
                // Resuming at "#" keeps all that was read as text, so "&#x;" comes out unchanged.
                i = j;
                continue;
            }
            append_numeric(out, s.substr(digits_at, k - digits_at), base);
            if (k < s.size() && s[k] == ';') ++k;
            i = k;
            continue;
        }
        // A name is up to 32 characters that are none of tab, LF, FF, space, "<", "&", "#", ";",
        // optionally followed by ";". The longest known prefix wins, as in the standard.
        std::size_t k = j;
        while (k < s.size() && k - j < 32 && !std::strchr("\t\n\f <&#;", s[k])) ++k;
        // strchr also matches its terminator, so a NUL byte ends a name too.
        if (k == j) {
            out += '&';
            i = j;
            continue;
        }
        std::size_t name_end = k;
        // The ";" belongs to the candidate because table names include it.
        if (k < s.size() && s[k] == ';') ++name_end;
        const std::string_view candidate = s.substr(j, name_end - j);
        if (const char* value = named(candidate)) {
            out += value;
            i = name_end;
            continue;
        }
        bool found = false;
        // The candidate has at least one character, so size() - 1 cannot wrap. For "ampx" length 3
        // matches "amp" and "x" stays as text; one-letter prefixes are not tried.
        for (std::size_t len = candidate.size() - 1; len > 1; --len) {
            if (const char* value = named(candidate.substr(0, len))) {
                out += value;
                i = j + len;
                found = true;
                break;
            }
        }
        if (!found) {
            out += '&';
            i = j;
        }
    }
    return out;
}

}  // namespace zabrel
