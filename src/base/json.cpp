#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace zabrel::json {

std::string dump_file(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The JSON library reads a string a character at a time (15 MB of Base64 in a request body take
// 0.17 s), so long strings without escapes are set aside before the text is parsed: each is
// replaced by a mark that no sender can know, and put back afterwards. Only whole string values
// that are plainly valid go aside, so the parse accepts and refuses exactly what it would.
constexpr std::size_t LONG_STRING = 65536;

struct SetAside {
    std::string text;
    std::string mark;  // "\0zabrel:{random}:", then the string's number
    std::vector<std::string> strings;
};

bool plain(std::string_view content) {
    for (const char c : content)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return utf8::is_valid(content);
}

std::optional<SetAside> set_aside(std::string_view text) {
    if (text.size() < LONG_STRING) return std::nullopt;
    SetAside out;
    std::size_t copied = 0;
    for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
        // The closing quote is the first one after an even number of backslashes.
        std::size_t close = open;
        do {
            close = text.find('"', close + 1);
            if (close == std::string_view::npos) return std::nullopt;
        } while ([&] {
            std::size_t slashes = 0;
            while (text[close - 1 - slashes] == '\\') ++slashes;
            return slashes % 2 == 1;
        }());
        const std::string_view content = text.substr(open + 1, close - open - 1);
        std::size_t after = close + 1;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r')) ++after;
        const bool key = after < text.size() && text[after] == ':';
        if (!key && content.size() >= LONG_STRING && content.find('\\') == std::string_view::npos && plain(content)) {
            if (out.mark.empty()) {
                std::random_device random;
                out.mark = std::string("\0zabrel:", 8) + std::to_string((static_cast<std::uint64_t>(random()) << 32) | random()) + ":";
            }
            out.text.append(text.substr(copied, open - copied));
            out.text += "\"\\u0000" + out.mark.substr(1) + std::to_string(out.strings.size()) + "\"";
            out.strings.emplace_back(content);
            copied = close + 1;
        }
        open = text.find('"', close + 1);
    }
    if (out.strings.empty()) return std::nullopt;
    out.text.append(text.substr(copied));
    return out;
}

void put_back(Json& value, SetAside& aside) {
    std::vector<Json*> stack{&value};
    while (!stack.empty()) {
        Json* at = stack.back();
        stack.pop_back();
        if (at->is_structured()) {
            for (auto& child : *at) stack.push_back(&child);
        } else if (at->is_string()) {
            const std::string& text = at->get_ref<const std::string&>();
            if (!text.starts_with(aside.mark)) continue;
            const std::size_t index = std::stoul(text.substr(aside.mark.size()));
            if (index < aside.strings.size()) *at = std::move(aside.strings[index]);
        }
    }
}

}  // namespace

Json parse(std::string_view text) {
    auto aside = set_aside(text);
    if (!aside) return Json::parse(text.begin(), text.end());
    Json value = Json::parse(aside->text.begin(), aside->text.end());
    put_back(value, *aside);
    return value;
}

std::optional<Json> try_parse(std::string_view text) {
    auto aside = set_aside(text);
    const std::string_view read = aside ? std::string_view(aside->text) : text;
    Json value = Json::parse(read.begin(), read.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    if (aside) put_back(value, *aside);
    return value;
}

void write_file(const std::filesystem::path& path, const Json& value) {
    files::write_atomic(path, dump_file(value));
}

std::optional<Json> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    try {
        return try_parse(files::read(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest digits that read back, in scientific form, then laid out by the exponent.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, end);
    const auto e_at = sci.find('e');
    std::string mantissa = sci.substr(0, e_at);
    const int exponent = std::stoi(sci.substr(e_at + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto whole = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return negative ? "-" + out : out;
}

std::string text_form(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return value.get_ref<const std::string&>();
        case Json::value_t::null: return "";
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return format_double(value.get<double>());
        default: return dump_compact(value);
    }
}

std::string text_field(const Json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string(fallback);
    return text_form(*it);
}

bool has(const Json& object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

}  // namespace zabrel::json
