#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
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

// Builds the value of a JSON text as nlohmann's own parser does, without ever copying a value.
// That parser adds each member to its object as soon as it reads the key, so a member after a
// large one makes the object's vector grow, and the grown vector copies the large member (the
// pairs of an ordered object cannot be moved); in a value nested deep enough that copy recurses
// past the thread's stack. Here an object's members are gathered first and moved into it once,
// so reading costs time and memory linear in the text at any depth.
class Builder {
public:
    explicit Builder(bool throws) : m_throws(throws) {}

    bool null() { return put(Json()); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }
    bool start_object(std::size_t) {
        m_open.push_back(Open{true, Json(), {}, 0});
        return true;
    }
    bool key(std::string& name) {
        // A repeated key keeps its first place and takes the last value, as in nlohmann's
        // ordered objects.
        auto& members = m_open.back().members;
        std::size_t at = 0;
        while (at < members.size() && members[at].first != name) ++at;
        if (at == members.size()) members.emplace_back(std::move(name), Json());
        m_open.back().target = at;
        return true;
    }
    bool end_object() {
        Open done = std::move(m_open.back());
        m_open.pop_back();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(done.members.size());
        for (auto& [name, value] : done.members) members.emplace_back(std::move(name), std::move(value));
        return put(std::move(object));
    }
    bool start_array(std::size_t) {
        m_open.push_back(Open{false, Json::array(), {}, 0});
        return true;
    }
    bool end_array() {
        Json array = std::move(m_open.back().array);
        m_open.pop_back();
        return put(std::move(array));
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (m_throws) throw error;
        m_failed = true;
        return false;
    }

    bool failed() const noexcept { return m_failed; }
    Json& result() noexcept { return m_result; }

private:
    struct Open {
        bool object;
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        std::size_t target;  // the member the next value belongs to
    };

    bool put(Json value) {
        if (m_open.empty())
            m_result = std::move(value);
        else if (m_open.back().object)
            m_open.back().members[m_open.back().target].second = std::move(value);
        else
            m_open.back().array.push_back(std::move(value));
        return true;
    }

    bool m_throws;
    bool m_failed = false;
    std::vector<Open> m_open;
    Json m_result;
};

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
    const std::string_view read = aside ? std::string_view(aside->text) : text;
    Builder builder(true);
    Json::sax_parse(read.begin(), read.end(), &builder);
    if (aside) put_back(builder.result(), *aside);
    return std::move(builder.result());
}

std::optional<Json> try_parse(std::string_view text) {
    auto aside = set_aside(text);
    const std::string_view read = aside ? std::string_view(aside->text) : text;
    Builder builder(false);
    if (!Json::sax_parse(read.begin(), read.end(), &builder) || builder.failed()) return std::nullopt;
    if (aside) put_back(builder.result(), *aside);
    return std::move(builder.result());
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
