#include "base/utf8.hpp"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <utf8proc.h>

namespace zabrel::utf8 {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The ranges of the well-formed sequences follow the Unicode table of well-formed byte sequences:
// the second byte's range depends on the first, so overlong forms and surrogates are refused.
char32_t next(std::string_view s, std::size_t& i) noexcept {
    const auto n = s.size();
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return REPLACEMENT;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= n) {
            i = j;
            return REPLACEMENT;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            i = j;  // the maximal subpart ends before the byte that does not fit
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

std::size_t previous(std::string_view s, std::size_t i) noexcept {
    std::size_t j = i - 1;
    while (j > 0 && i - j < 4 && continuation(static_cast<unsigned char>(s[j]))) --j;
    return j;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

namespace {

bool valid_bytes(std::string_view s) noexcept {
    // Checked byte by byte rather than through next(): page texts are mostly ASCII and two-byte
    // Cyrillic, and this loop runs on every page the program reads.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto tail = [&](std::size_t at) { return (p[at] & 0xC0) == 0x80; };
    while (i < n) {
        // ASCII runs are skipped eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            __builtin_memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (i + 1 >= n || !tail(i + 1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 2 >= n) return false;
            const unsigned char second = p[i + 1];
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (second < lo || second > hi || !tail(i + 2)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 3 >= n) return false;
            const unsigned char second = p[i + 1];
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            if (second < lo || second > hi || !tail(i + 2) || !tail(i + 3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZABREL_UTF8_AVX2 1

// The check 32 bytes at a time (the lookup method of Keiser and Lemire, "Validating UTF-8 in less
// than one instruction per byte"). Each byte is classified together with the byte before it by
// three table lookups, whose AND has a bit set for every kind of error that pair shows; the
// bytes two and three places before decide where a continuation byte must stand. Text ends
// padded with zeros, so a sequence cut off by the end shows as one followed by ASCII.
#define ZABREL_AVX2 __attribute__((target("avx2")))

constexpr std::uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                       SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                       TWO_CONTS = 1 << 7;
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
constexpr std::uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
constexpr std::uint8_t CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;

// By the high half of the first byte of a pair, by its low half, and by the high half of the second.
alignas(32) constexpr std::uint8_t FIRST_HIGH[16] = {
    TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG, TOO_LONG, TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
alignas(32) constexpr std::uint8_t FIRST_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
    LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE | SURROGATE, LARGE, LARGE};
alignas(32) constexpr std::uint8_t SECOND_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4, CONT | OVERLONG_3 | TOO_LARGE,
    CONT | SURROGATE | TOO_LARGE, CONT | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};
// A lead byte this close to the end of a block needs bytes of the next one.
alignas(32) constexpr std::uint8_t INCOMPLETE[32] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

struct Check {
    __m256i first_high, first_low, second_high, incomplete, nibble;
    __m256i error, previous, pending;
};

ZABREL_AVX2 inline __m256i both_lanes(const std::uint8_t (&table)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

ZABREL_AVX2 inline void check_block(Check& c, __m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
        // All ASCII: only a sequence left open by the block before can be wrong.
        c.error = _mm256_or_si256(c.error, c.pending);
        c.pending = _mm256_setzero_si256();
        c.previous = input;
        return;
    }
    const __m256i joined = _mm256_permute2x128_si256(c.previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, joined, 13);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), c.nibble);
    const __m256i low1 = _mm256_and_si256(prev1, c.nibble);
    const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(input, 4), c.nibble);
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(c.first_high, high1), _mm256_shuffle_epi8(c.first_low, low1)),
                         _mm256_shuffle_epi8(c.second_high, high2));
    // Only after a lead of three or four bytes may two continuation bytes stand in a row.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    c.error = _mm256_or_si256(c.error, _mm256_xor_si256(must, special));
    c.pending = _mm256_subs_epu8(input, c.incomplete);
    c.previous = input;
}

ZABREL_AVX2 bool valid_avx2(const unsigned char* p, std::size_t n) noexcept {
    Check c;
    c.first_high = both_lanes(FIRST_HIGH);
    c.first_low = both_lanes(FIRST_LOW);
    c.second_high = both_lanes(SECOND_HIGH);
    c.incomplete = _mm256_load_si256(reinterpret_cast<const __m256i*>(INCOMPLETE));
    c.nibble = _mm256_set1_epi8(0x0F);
    c.error = c.previous = c.pending = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) check_block(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    if (i < n) {
        alignas(32) unsigned char last[32] = {};
        __builtin_memcpy(last, p + i, n - i);
        check_block(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
    }
    c.error = _mm256_or_si256(c.error, c.pending);
    return _mm256_testz_si256(c.error, c.error) != 0;
}
#endif

}  // namespace

bool is_valid(std::string_view s) noexcept {
#ifdef ZABREL_UTF8_AVX2
    // Short texts are not worth the vector set-up.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && s.size() >= 32) return valid_avx2(reinterpret_cast<const unsigned char*>(s.data()), s.size());
#endif
    return valid_bytes(s);
}

std::string repair(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next(s, i);
        if (c == REPLACEMENT)
            append(out, REPLACEMENT);
        else
            out.append(s.substr(at, i - at));
    }
    return out;
}

std::string from_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) append(out, b);
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out += next(s, i);
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append(out, c);
    return out;
}

std::size_t length(std::string_view s) noexcept {
    std::size_t count = 0, i = 0;
    while (i < s.size()) {
        next(s, i);
        ++count;
    }
    return count;
}

bool is_space(char32_t c) noexcept {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    // Between U+0080 and U+167F, where Cyrillic lies, only U+0085 and U+00A0 are white space: the
    // common characters of a Russian text never reach the character table.
    if (c < 0x1680) return c == 0x85 || c == 0xA0;
    const auto* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    return p->bidi_class == UTF8PROC_BIDI_CLASS_WS || p->bidi_class == UTF8PROC_BIDI_CLASS_B ||
           p->bidi_class == UTF8PROC_BIDI_CLASS_S || p->category == UTF8PROC_CATEGORY_ZS;
}

bool is_letter(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool is_letter_or_number(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

bool is_decimal_digit(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9';
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

int digit_value(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
    if (!is_decimal_digit(c)) return -1;
    // Decimal digits come in contiguous runs of ten that start at a code point whose value is 0;
    // walk back to the start of the run.
    char32_t zero = c;
    while (zero > 0 && is_decimal_digit(zero - 1) && c - (zero - 1) < 10) --zero;
    return static_cast<int>((c - zero) % 10);
}

char32_t lower(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string lower_each(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        // The basic Cyrillic letters (U+0400 to U+045F, two bytes each) are mapped here, the rest
        // by the character table.
        if ((byte == 0xD0 || byte == 0xD1) && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            char32_t c = (static_cast<char32_t>(byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            if (c < 0x460) {
                if (c < 0x410) c += 0x50;       // Ѐ…Џ → ѐ…џ
                else if (c < 0x430) c += 0x20;  // А…Я → а…я
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
                i += 2;
                continue;
            }
        }
        append(out, lower(next(text, i)));
    }
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next(s, i);
        if (c == 0x130) {  // İ lower-cases to i with a combining dot above
            out += 'i';
            append(out, 0x307);
        } else if (c == 0x3A3) {
            // Capital sigma is final (ς) when a letter precedes it and no letter follows it.
            bool before = false, after = false;
            if (at > 0) {
                std::size_t p = previous(s, at);
                before = is_letter(next(s, p));
            }
            if (i < s.size()) {
                std::size_t j = i;
                after = is_letter(next(s, j));
            }
            append(out, before && !after ? 0x3C2 : 0x3C3);
        } else {
            append(out, lower(c));
        }
    }
    return out;
}

std::u32string to_lower_simple(std::u32string_view s) {
    std::u32string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

bool is_blank(std::string_view s) noexcept {
    return trim_left(s).empty();
}

std::string_view trim_left(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (!is_space(next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_right(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!is_space(b)) break;
            --end;
            continue;
        }
        const std::size_t start = previous(s, end);
        std::size_t j = start;
        const char32_t c = next(s, j);
        if (j != end || !is_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept {
    return trim_right(trim_left(s));
}

}  // namespace zabrel::utf8
