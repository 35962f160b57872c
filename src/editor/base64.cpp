/*
 * Turns Base64 text into bytes through a table that maps each character to its six-bit value, or
 * to -1. A fast loop takes clean groups of four; from the first group that isn't clean, a slower
 * loop goes on character by character, writing through the same output pointer. The data URL entry
 * point only strips the prefix before decoding.
 */
#include "editor/base64.hpp"

#include <array>
#include <cstdint>

namespace zabrel::editor {

std::optional<std::string> decode_base64(std::string_view text) {
    static const auto values = [] {
        std::array<std::int8_t, 256> table{};
        table.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t k = 0; k < alphabet.size(); ++k) table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
        return table;
    }();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Sized for the longest possible result, so neither loop checks for room; the final resize
    // trims it.
    std::string out(size / 4 * 3 + 3, '\0');
    char* to = out.data();
    // Groups of four characters of the alphabet, the whole text but its end in the usual case,
    // decode at once; the first group with anything else in it goes to the careful loop below.
    std::size_t at = 0;
    for (; at + 4 <= size; at += 4) {
        const int a = values[in[at]], b = values[in[at + 1]], c = values[in[at + 2]], d = values[in[at + 3]];
        // A single -1 makes the whole OR negative, so one test covers four characters.
        if ((a | b | c | d) < 0) break;
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        to[0] = static_cast<char>(group >> 16);
        to[1] = static_cast<char>((group >> 8) & 0xff);
        to[2] = static_cast<char>(group & 0xff);
        to += 3;
    }
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = at, padding = 0;
    for (; at < size; ++at) {
        const char c = static_cast<char>(in[at]);
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = values[in[at]];
        // Comes before the padding test, so a line break after the closing "=" is accepted.
        if (value < 0) continue;
        if (padding > 0) return std::nullopt;  // text after the padding
        buffer = ((buffer << 6) | static_cast<std::uint32_t>(value)) & 0xffffff;
        ++symbols;
        bits += 6;
        // For "TQ==", 19 and 16 give twelve bits: 77 ("M") is written and four bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            *to++ = static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    if (padding > 2 || (symbols + padding) % 4 != 0 || (padding > 0 && symbols % 4 + padding != 4)) return std::nullopt;
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::optional<std::string> file_bytes(std::string_view data) {
    if (data.starts_with("data:"))
        if (const auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
    // Empty text after the comma gives an empty string, not nullopt.
    return decode_base64(data);
}

}  // namespace zabrel::editor
