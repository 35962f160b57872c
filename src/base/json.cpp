#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>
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

}  // namespace

void append_string(std::string& out, std::string_view text) {
    // Text that is not UTF-8 gets the library's replacement characters.
    if (!utf8::is_valid(text)) return append_by_library(out, Json(std::string(text)));
    out += '"';
    std::size_t done = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    Builder builder(limits);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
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
