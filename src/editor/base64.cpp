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
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t symbols = 0, padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0) continue;
        if (padding > 0) return std::nullopt;  // text after the padding
        buffer = ((buffer << 6) | static_cast<std::uint32_t>(value)) & 0xffffff;
        ++symbols;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    if (padding > 2 || (symbols + padding) % 4 != 0 || (padding > 0 && symbols % 4 + padding != 4)) return std::nullopt;
    return out;
}

std::optional<std::string> file_bytes(std::string_view data) {
    if (data.starts_with("data:"))
        if (const auto comma = data.find(','); comma != std::string_view::npos) data.remove_prefix(comma + 1);
    return decode_base64(data);
}

}  // namespace zabrel::editor
