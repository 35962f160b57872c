#include "projects/settings_file.hpp"

#include <yaml.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace zabrel::project::settings_file {

namespace {

// The most nesting and the most nodes (aliases counted each time they are expanded) a settings
// file may have; beyond them the text is not taken as YAML and the flat reader reads it.
constexpr int MAX_DEPTH = 64;
constexpr std::size_t MAX_NODES = 100000;

struct Failed {};  // the text is not a YAML mapping this reader accepts

class Events {
public:
    explicit Events(std::string_view text) {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Events() {
        if (m_has_event) yaml_event_delete(&m_event);
        yaml_parser_delete(&m_parser);
    }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // The next event; Failed on a syntax error.
    const yaml_event_t& next() {
        if (m_has_event) yaml_event_delete(&m_event);
        m_has_event = false;
        if (!yaml_parser_parse(&m_parser, &m_event)) throw Failed{};
        m_has_event = true;
        return m_event;
    }

private:
    yaml_parser_t m_parser{};
    yaml_event_t m_event{};
    bool m_has_event = false;
};

std::string text_of(const yaml_event_t& scalar) {
    return std::string(reinterpret_cast<const char*>(scalar.data.scalar.value), scalar.data.scalar.length);
}

// A decimal number as the settings file writes one: an optional minus, digits, and optionally
// a point with more digits. Anything else (1e3, +5, 0x10, .5) stays text.
bool is_decimal(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits_from) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    const std::size_t fraction_from = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > fraction_from && i == text.size();
}

Json number_of(const std::string& text) {
    if (text.find('.') == std::string::npos) {
        std::int64_t whole = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (ec == std::errc() && end == text.data() + text.size()) return whole;
    }
    return std::strtod(text.c_str(), nullptr);
}

class YamlReader {
public:
    explicit YamlReader(std::string_view text) : m_events(text) {}

    Json document() {
        if (m_events.next().type != YAML_STREAM_START_EVENT) throw Failed{};
        if (m_events.next().type != YAML_DOCUMENT_START_EVENT) throw Failed{};  // an empty file
        const yaml_event_t& root = m_events.next();
        if (root.type != YAML_MAPPING_START_EVENT) throw Failed{};
        Json out = top_mapping();  // nothing inside can refer to the root itself
        if (m_events.next().type != YAML_DOCUMENT_END_EVENT) throw Failed{};
        // A second document makes the file ambiguous; a safe reader refuses such a stream.
        if (m_events.next().type != YAML_STREAM_END_EVENT) throw Failed{};
        return out;
    }

private:
    void count_node() {
        if (++m_nodes > MAX_NODES) throw Failed{};
    }

    std::string key_of(const yaml_event_t& event) {
        if (event.type == YAML_SCALAR_EVENT) {
            count_node();
            std::string key = text_of(event);
            if (event.data.scalar.anchor) m_anchors[reinterpret_cast<const char*>(event.data.scalar.anchor)] = {key, 1};
            return key;
        }
        if (event.type == YAML_ALIAS_EVENT) {
            const Json value = alias(event);
            if (value.is_string()) return value.get<std::string>();
        }
        throw Failed{};  // a sequence or mapping as a key
    }

    Json top_mapping() {
        json::ObjectBuilder out;
        for (;;) {
            const yaml_event_t& key_event = m_events.next();
            if (key_event.type == YAML_MAPPING_END_EVENT) break;
            const std::string key = key_of(key_event);
            const yaml_event_t& value_event = m_events.next();
            const bool plain = value_event.type == YAML_SCALAR_EVENT &&
                               value_event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            Json value = node(value_event, 1);
            if (value.is_null()) {
                out.remove(key);  // an empty value counts as absent, also over an earlier one
                continue;
            }
            if (key == "order" && plain && value.is_string() && is_decimal(value.get_ref<const std::string&>()))
                value = number_of(value.get<std::string>());
            out.set(key, std::move(value));
        }
        return out.take();
    }

    // An alias counts as every node of what it repeats, so that nested aliases cannot blow up.
    Json alias(const yaml_event_t& event) {
        const auto found = m_anchors.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (found == m_anchors.end()) throw Failed{};
        m_nodes += found->second.weight;
        if (m_nodes > MAX_NODES) throw Failed{};
        return found->second.value;
    }

    // One value node whose first event is given: a scalar as its text (an empty plain scalar
    // as null), a sequence or mapping as JSON of such texts.
    Json node(const yaml_event_t& event, int depth) {
        if (depth > MAX_DEPTH) throw Failed{};
        const std::size_t nodes_before = m_nodes;
        // The event is the reader's current one and is replaced by the next read, so its anchor
        // is taken now, before the items of a sequence or mapping are read.
        const std::optional<std::string> anchor = anchor_of(event);
        auto remember = [&](const Json& value) {
            if (anchor) m_anchors[*anchor] = {value, m_nodes - nodes_before};
        };
        switch (event.type) {
            case YAML_SCALAR_EVENT: {
                count_node();
                Json value = event.data.scalar.length == 0 && event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE
                                 ? Json(nullptr)
                                 : Json(text_of(event));
                remember(value);
                return value;
            }
            case YAML_ALIAS_EVENT: return alias(event);
            case YAML_SEQUENCE_START_EVENT: {
                count_node();
                Json out = Json::array();
                for (;;) {
                    const yaml_event_t& item = m_events.next();
                    if (item.type == YAML_SEQUENCE_END_EVENT) break;
                    out.push_back(node(item, depth + 1));
                }
                remember(out);
                return out;
            }
            case YAML_MAPPING_START_EVENT: {
                count_node();
                json::ObjectBuilder members;
                for (;;) {
                    const yaml_event_t& key_event = m_events.next();
                    if (key_event.type == YAML_MAPPING_END_EVENT) break;
                    std::string key = key_of(key_event);
                    members.set(std::move(key), node(m_events.next(), depth + 1));
                }
                Json out = members.take();
                remember(out);
                return out;
            }
            default: throw Failed{};
        }
    }

    static std::optional<std::string> anchor_of(const yaml_event_t& event) {
        const yaml_char_t* anchor = nullptr;
        if (event.type == YAML_SCALAR_EVENT) anchor = event.data.scalar.anchor;
        if (event.type == YAML_SEQUENCE_START_EVENT) anchor = event.data.sequence_start.anchor;
        if (event.type == YAML_MAPPING_START_EVENT) anchor = event.data.mapping_start.anchor;
        if (!anchor) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(anchor));
    }

    struct Anchored {
        Json value;
        std::size_t weight = 0;  // nodes it stands for
    };
    Events m_events;
    std::map<std::string, Anchored> m_anchors;
    std::size_t m_nodes = 0;
};

bool is_quote(char c) { return c == '"' || c == '\''; }

// Characters the YAML reader refuses in a file, and so must be written as escapes.
bool unprintable(char32_t c) {
    if (c == U'\t') return false;
    if (c < 0x20 || c == 0x7F) return true;
    if (c >= 0x80 && c <= 0x9F && c != 0x85) return true;
    return c == 0xFFFE || c == 0xFFFF;
}

// Line breaks in YAML's sense; a bare or quoted value would be folded at them.
bool line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool needs_quotes(std::string_view text) {
    if (text.empty()) return true;
    if (text.find(':') != std::string_view::npos) return true;
    if (text.find(" #") != std::string_view::npos || text.find("\t#") != std::string_view::npos) return true;
    // Indicators that start something other than a plain text.
    if (std::string_view("\"'>|&*#[{!%@`,]}").find(text.front()) != std::string_view::npos) return true;
    // "-" and "?" are indicators when a blank or the end follows them.
    if ((text.front() == '-' || text.front() == '?') && (text.size() == 1 || text[1] == ' ' || text[1] == '\t'))
        return true;
    std::size_t i = 0;
    const char32_t first = utf8::next(text, i);
    if (utf8::is_space(first) || first == 0xFEFF) return true;
    i = utf8::previous(text, text.size());
    std::size_t at = i;
    if (utf8::is_space(utf8::next(text, at))) return true;
    for (i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i);
        if (line_break(c) || unprintable(c)) return true;
    }
    return false;
}

void append_escape(std::string& out, char32_t c) {
    switch (c) {
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case 0x85: out += "\\N"; return;
        case 0x2028: out += "\\L"; return;
        case 0x2029: out += "\\P"; return;
        default: break;
    }
    char buffer[16];
    if (c < 0x100) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
    } else {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
    }
    out += buffer;
}

}  // namespace

std::optional<Json> parse_yaml(std::string_view text) {
    try {
        return YamlReader(text).document();
    } catch (const Failed&) {
        return std::nullopt;
    }
}

Json parse_flat(std::string_view text) {
    // Editors on Windows put a byte-order mark first; it is no part of the first key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    json::ObjectBuilder out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        line = utf8::trim_right(line.substr(0, line.find('#')));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        const std::string key(utf8::trim(line.substr(0, colon)));
        std::string_view value = utf8::trim(line.substr(colon + 1));
        while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
        while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
        out.set(key, std::string(value));
    }
    return out.take();
}

Json parse(std::string_view text) {
    // Bytes that are not UTF-8 would make the YAML reader give up on the whole file.
    const std::string valid = utf8::repair(text);
    // No settings file of the program's grows this long: such a file is damaged and read as one.
    if (valid.size() <= MAX_SETTINGS)
        if (auto mapping = parse_yaml(valid)) return *mapping;
    return parse_flat(valid);
}

Json read(const std::filesystem::path& file) { return parse(files::read(file)); }

std::string quote(std::string_view raw) {
    const std::string value = utf8::repair(raw);
    if (!needs_quotes(value)) return value;
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t from = i;
        const char32_t c = utf8::next(value, i);
        if (c == U'\\') {
            out += "\\\\";
        } else if (c == U'"') {
            out += "\\\"";
        } else if (line_break(c) || unprintable(c)) {
            append_escape(out, c);
        } else {
            out.append(value, from, i - from);
        }
    }
    return out + "\"";
}

std::string format(std::string_view note, const Json& entries) {
    std::string out = "# " + std::string(note) + "\n\n";
    for (const auto& [key, value] : entries.items()) out += quote(key) + ": " + quote(json::text_form(value)) + "\n";
    return out;
}

void write(const std::filesystem::path& file, std::string_view note, const Json& entries) {
    files::write_atomic(file, format(note, entries));
}

}  // namespace zabrel::project::settings_file
