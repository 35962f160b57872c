#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace zabrel::json {

namespace {

// Objects up to this size are searched member by member; a larger one gets a hash of its keys.
constexpr std::size_t LINEAR_MEMBERS = 16;

// Builds the value from the parser's events. The containers being filled are a stack (the
// parser itself keeps no recursion either); a finished container is moved into its parent.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit Builder(const Limits& limits) : m_limits(limits) {}

    Json take() { return std::move(m_root); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    bool number_float(number_float_t value, const string_t&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(m_stack.back().object.take()); }
    bool end_array() { return close(std::move(m_stack.back().array)); }

    bool key(string_t& key) {
        m_stack.back().key = std::move(key);
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    struct Frame {
        bool is_object;
        ObjectBuilder object;
        Json array = Json::array();
        std::string key;  // the member that the next value fills
    };

    bool put(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
        } else if (Frame& frame = m_stack.back(); frame.is_object) {
            frame.object.set(std::move(frame.key), std::move(value));
            // A repeated key is one member: the bound counts members, not keys written.
            if (frame.object.size() > m_limits.members) throw TooComplex(TooComplex::Limit::members, m_limits.members);
        } else {
            frame.array.get_ref<Json::array_t&>().push_back(std::move(value));
        }
        return true;
    }

    bool open(bool is_object) {
        if (m_stack.size() >= m_limits.depth) throw TooComplex(TooComplex::Limit::depth, m_limits.depth);
        m_stack.push_back(Frame{is_object, {}, Json::array(), {}});
        return true;
    }

    bool close(Json done) {
        m_stack.pop_back();
        return put(std::move(done));
    }

    Limits m_limits;
    Json m_root;
    std::vector<Frame> m_stack;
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

void ObjectBuilder::set(std::string key, Json value) {
    if (auto at = find(key)) {
        m_members[*at].second = std::move(value);
        return;
    }
    if (!m_index.empty() || m_members.size() >= LINEAR_MEMBERS) {
        if (m_index.empty())
            for (std::size_t i = 0; i < m_members.size(); ++i)
                if (!m_removed[i]) m_index.emplace(m_members[i].first, i);
        m_index.emplace(key, m_members.size());
    }
    m_members.emplace_back(std::move(key), std::move(value));
    m_removed.push_back(false);
    ++m_live;
}

void ObjectBuilder::remove(const std::string& key) {
    const auto at = find(key);
    if (!at) return;
    m_removed[*at] = true;
    m_index.erase(key);
    --m_live;
}

std::optional<std::size_t> ObjectBuilder::find(const std::string& key) {
    if (!m_index.empty()) {
        const auto it = m_index.find(key);
        return it == m_index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (!m_removed[i] && m_members[i].first == key) return i;
    return std::nullopt;
}

Json ObjectBuilder::take() {
    Json out = Json::object();
    // The member list under ordered_json's map: appending to it directly skips the map's own
    // search of every member.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(out.get_ref<Json::object_t&>());
    members.reserve(m_live);
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (!m_removed[i]) members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
    m_members.clear();
    m_removed.clear();
    m_index.clear();
    m_live = 0;
    return out;
}

TooComplex::TooComplex(Limit limit, std::size_t bound)
    : Error(limit == Limit::depth ? "JSON nested deeper than " + std::to_string(bound) + " levels"
                                  : "JSON object with more than " + std::to_string(bound) + " members"),
      m_limit(limit) {}

std::string dump_file(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// The library's own form of one value (for what the fast path leaves to it).
void append_by_library(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether any of eight bytes needs escaping in a JSON string: a control character, a quote or a
// backslash (the usual word-at-a-time tests for a byte below 0x20 and for a zero byte).
bool needs_escape(std::uint64_t bytes) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const auto zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    const std::uint64_t control = (bytes - ONES * 0x20) & ~bytes & HIGH;
    return (control | zero_byte(bytes ^ (ONES * '"')) | zero_byte(bytes ^ (ONES * '\\'))) != 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    // Text that is not UTF-8 gets the library's replacement characters.
    if (!utf8::is_valid(text)) return append_by_library(out, Json(std::string(text)));
    out += '"';
    std::size_t done = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain stretches are passed over eight bytes at a time.
        for (std::uint64_t bytes; i + 8 <= text.size(); i += 8) {
            std::memcpy(&bytes, text.data() + i, 8);
            if (needs_escape(bytes)) break;
        }
        if (i == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, done, i - done);
        done = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
        }
    }
    out.append(text, done);
    out += '"';
}

namespace {

void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_compact(out, member);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append_compact(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: return append_string(out, value.get_ref<const std::string&>());
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            char digits[24];
            const auto [end, ec] = value.is_number_unsigned()
                                       ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                                       : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
            out.append(digits, end);
            return;
        }
        default: return append_by_library(out, value);  // decimals, binary: the library's own forms
    }
}

}  // namespace

std::string dump_compact(const Json& value) {
    // The library's writer takes every byte of text through a decoder (66 MB/s); most text needs
    // no escape at all, so it is checked once and copied whole.
    std::string out;
    append_compact(out, value);
    return out;
}

Json parse(std::string_view text, const Limits& limits) {
    auto aside = set_aside(text);
    const std::string_view read = aside ? std::string_view(aside->text) : text;
    Builder builder(limits);
    Json::sax_parse(read.begin(), read.end(), &builder);
    Json value = builder.take();
    if (aside) put_back(value, *aside);
    return value;
}

std::optional<Json> try_parse(std::string_view text, const Limits& limits) {
    try {
        return parse(text, limits);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const TooComplex&) {
        return std::nullopt;
    }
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
