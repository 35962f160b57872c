#include "site/svg.hpp"

#include <expat.h>

#include <algorithm>
#include <iterator>
#include <climits>
#include <memory>

#include "base/error.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"

namespace zabrel::site::svg {

namespace {

// The drawing elements an image may keep, compared case-sensitively as XML does: `Script` is no
// script element to a browser either, and it is not kept. Everything that runs, animates, embeds
// another document or reaches out is absent (script, foreignObject, iframe, embed, object,
// handler, set, animate…, metadata with its foreign content).
constexpr std::string_view ELEMENTS[] = {
    "a",
    "circle",
    "clipPath",
    "defs",
    "desc",
    "ellipse",
    "feBlend",
    "feColorMatrix",
    "feComponentTransfer",
    "feComposite",
    "feConvolveMatrix",
    "feDiffuseLighting",
    "feDisplacementMap",
    "feDistantLight",
    "feDropShadow",
    "feFlood",
    "feFuncA",
    "feFuncB",
    "feFuncG",
    "feFuncR",
    "feGaussianBlur",
    "feImage",
    "feMerge",
    "feMergeNode",
    "feMorphology",
    "feOffset",
    "fePointLight",
    "feSpecularLighting",
    "feSpotLight",
    "feTile",
    "feTurbulence",
    "filter",
    "g",
    "image",
    "line",
    "linearGradient",
    "marker",
    "mask",
    "path",
    "pattern",
    "polygon",
    "polyline",
    "radialGradient",
    "rect",
    "stop",
    "style",
    "svg",
    "switch",
    "symbol",
    "text",
    "textPath",
    "title",
    "tspan",
    "use",
    "view",
};

bool listed(std::string_view name) {
    return std::find(std::begin(ELEMENTS), std::end(ELEMENTS), name) != std::end(ELEMENTS);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool url_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_url(std::string_view text) {
    while (!text.empty() && url_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && url_blank(text.back())) text.remove_suffix(1);
    return text;
}

// What browsers ignore inside a URL or a CSS word: control characters and blanks are removed
// before looking for schemes and functions, so that "java&#9;script:" reads as what it is.
std::string squeezed_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Functions and words through which a style can fetch or run something without url().
bool reaches_out(std::string_view css) {
    if (css.find('\\') != std::string_view::npos) return true;  // escapes could spell any of them
    const std::string plain = squeezed_lower(css);
    for (std::string_view word : {"image-set(", "image(", "element(", "cross-fade(", "src(", "expression(",
                                  "javascript:", "vbscript:", "behavior:", "-moz-binding"})
        if (plain.find(word) != std::string::npos) return true;
    return false;
}

// The end of a url( … ) starting at `open` (just past the parenthesis): the offset of its closing
// parenthesis, quotes stepped over; npos when it never closes.
std::size_t url_end(std::string_view css, std::size_t open) {
    char quote = 0;
    for (std::size_t i = open; i < css.size(); ++i) {
        const char c = css[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ')') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool fragment_target(std::string_view inside) {
    std::string_view target = trim_url(inside);
    if (target.size() >= 2 && (target.front() == '"' || target.front() == '\'') && target.back() == target.front())
        target = trim_url(target.substr(1, target.size() - 2));
    return target.starts_with('#');
}

// Calls `each` for every url( … ) of the text: (start of "url(", end past ")", fragment or not);
// false when one never closes.
template <typename F>
bool for_each_url(std::string_view css, F each) {
    const std::string lower = lower_ascii(css);
    std::size_t at = 0;
    while ((at = lower.find("url(", at)) != std::string::npos) {
        const std::size_t close = url_end(css, at + 4);
        if (close == std::string_view::npos) return false;
        each(at, close + 1, fragment_target(css.substr(at + 4, close - at - 4)));
        at = close + 1;
    }
    return true;
}

std::string without_comments(std::string_view css) {
    std::string out;
    std::size_t at = 0;
    while (at < css.size()) {
        const std::size_t open = css.find("/*", at);
        if (open == std::string_view::npos) {
            out += css.substr(at);
            break;
        }
        out += css.substr(at, open - at);
        out += ' ';
        const std::size_t close = css.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        at = close + 2;
    }
    return out;
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) out += "&quot;";
            else out += c;
            break;
        // Written as references so that a reader's white-space normalisation keeps them.
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

Name split_name(const XML_Char* raw) {
    // With triplets the reader gives "uri\x01local\x01prefix", "uri\x01local" or "local".
    const std::string_view whole(raw);
    const auto first = whole.find('\x01');
    if (first == std::string_view::npos) return Name{{}, whole, {}};
    const std::string_view rest = whole.substr(first + 1);
    const auto second = rest.find('\x01');
    if (second == std::string_view::npos) return Name{whole.substr(0, first), rest, {}};
    return Name{whole.substr(0, first), rest.substr(0, second), rest.substr(second + 1)};
}

struct Reading {
    XML_Parser parser = nullptr;
    Handler* handler = nullptr;
    std::optional<std::string> refusal;

    void stop(std::string why) {
        if (!refusal) refusal = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }
};

// The callbacks never throw: the reader is C code, and an exception must not cross it.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& reading = *static_cast<Reading*>(data);
    std::vector<Attribute> list;
    for (const XML_Char** a = attributes; *a; a += 2) list.push_back(Attribute{split_name(a[0]), a[1]});
    if (!reading.handler->start(split_name(name), list)) reading.stop("stopped by the handler");
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto& reading = *static_cast<Reading*>(data);
    if (!reading.handler->end(split_name(name))) reading.stop("stopped by the handler");
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto& reading = *static_cast<Reading*>(data);
    if (!reading.handler->text(std::string_view(text, static_cast<std::size_t>(length))))
        reading.stop("stopped by the handler");
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int internal_subset) {
    if (internal_subset) static_cast<Reading*>(data)->stop("a document type with an internal subset");
}

void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    static_cast<Reading*>(data)->stop("an entity declaration");
}

void XMLCALL on_skipped(void* data, const XML_Char*, int) {
    static_cast<Reading*>(data)->stop("an unknown entity");
}

int XMLCALL no_external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

struct FreeParser {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// The rebuilt drawing, written as the reader goes: elements and attributes that pass are written
// anew, everything inside a dropped element is skipped.
class Rebuild final : public Handler {
public:
    bool start(const Name& element, const std::vector<Attribute>& attributes) override {
        if (m_bad_root) return false;
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        const bool drawing = element.ns.empty() || element.ns == SVG_NS;
        if (!m_root_seen) {
            m_root_seen = true;
            if (!drawing || element.local != "svg") return m_bad_root = true, false;
        }
        // A style sheet holds text only.
        if (!drawing || !listed(element.local) || m_in_style) {
            m_skip = 1;
            return true;
        }
        close_pending();
        m_out += '<';
        m_out += element.local;
        if (m_open.empty()) {
            m_out += " xmlns=\"";
            m_out += SVG_NS;
            m_out += '"';
            m_root_end = m_out.size();
        }
        for (const auto& attribute : attributes) write_attribute(attribute);
        m_open.push_back(std::string(element.local));
        m_pending = true;
        if (element.local == "style") {
            m_in_style = true;
            m_style.clear();
        }
        return true;
    }

    bool end(const Name&) override {
        // The reader may still report the end of a self-closed root it was told to stop at.
        if (m_bad_root || m_open.empty()) return false;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        const std::string name = std::move(m_open.back());
        m_open.pop_back();
        if (m_in_style) {
            m_in_style = false;
            const auto css = clean_css(m_style);
            if (css && !utf8::is_blank(*css)) {
                close_pending();
                escape_into(m_out, *css, false);
            }
        }
        if (m_pending) {
            m_out += "/>";
            m_pending = false;
        } else {
            m_out += "</" + name + ">";
        }
        return true;
    }

    bool text(std::string_view text) override {
        if (m_bad_root) return false;
        if (m_skip > 0 || m_open.empty()) return true;
        if (m_in_style) {
            m_style += text;
            return true;
        }
        close_pending();
        escape_into(m_out, text, false);
        return true;
    }

    bool bad_root() const { return m_bad_root || !m_root_seen; }

    std::string result() {
        if (m_xlink) m_out.insert(m_root_end, std::string(" xmlns:xlink=\"") + std::string(XLINK_NS) + "\"");
        return std::move(m_out);
    }

private:
    void close_pending() {
        if (!m_pending) return;
        m_out += '>';
        m_pending = false;
    }

    void put(std::string_view name, std::string_view value) {
        m_out += ' ';
        m_out += name;
        m_out += "=\"";
        escape_into(m_out, value, true);
        m_out += '"';
    }

    void write_attribute(const Attribute& attribute) {
        const Name& name = attribute.name;
        const std::string_view value = attribute.value;
        if (name.ns == XLINK_NS) {
            if (name.local == "href" && safe_reference(value)) {
                put("xlink:href", trim_url(value));
                m_xlink = true;
            } else if (name.local == "title" && !reaches_out(value)) {
                put("xlink:title", value);
                m_xlink = true;
            }
            return;
        }
        if (name.ns == XML_NS) {
            if (name.local == "space" || name.local == "lang") put("xml:" + std::string(name.local), value);
            return;
        }
        if (!name.ns.empty()) return;  // inkscape:, sodipodi: and every other namespace
        const std::string lower = lower_ascii(name.local);
        if (lower.starts_with("on")) return;
        if (lower == "href" || lower == "src") {
            if (lower == "href" && safe_reference(value)) put("href", trim_url(value));
            return;
        }
        if (lower == "style") {
            if (const auto css = clean_css(value); css && !utf8::is_blank(*css)) put("style", *css);
            return;
        }
        if (!local_references_only(value)) return;
        put(name.local, value);
    }

    std::string m_out;
    std::vector<std::string> m_open;  // the kept elements now open, outermost first
    std::size_t m_skip = 0;           // depth inside a dropped element
    bool m_pending = false;           // the last start tag still waits for ">" or "/>"
    bool m_root_seen = false, m_bad_root = false;
    std::size_t m_root_end = 0;       // where the root's namespace declarations end
    bool m_xlink = false;
    bool m_in_style = false;
    std::string m_style;
};

// The old text rules, kept as the first pass: what they remove never reaches the reader.
std::string text_rules(std::string_view text) {
    static const regex::Regex SCRIPT(R"(<\s*script\b.*?<\s*/\s*script\s*>|<\s*script\b[^>]*/\s*>)",
                                     regex::CASELESS | regex::DOTALL);
    static const regex::Regex TAG(
        R"(<\s*(foreignObject|iframe|embed|object|handler|set|animate\w*)\b.*?(?:<\s*/\s*\1\s*>|/\s*>))",
        regex::CASELESS | regex::DOTALL);
    static const regex::Regex ON_ATTR(R"(\son[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))", regex::CASELESS);
    static const regex::Regex REMOTE(R"(\s(?:xlink:)?href\s*=\s*("|')\s*(?!#)(?:https?:|//|data:(?!image/))[^"']*\1)",
                                     regex::CASELESS);
    try {
        std::string out = SCRIPT.replace(text, "", regex::Subject::trusted);
        out = TAG.replace(out, "", regex::Subject::trusted);
        out = ON_ATTR.replace(out, "", regex::Subject::trusted);
        return REMOTE.replace(out, "", regex::Subject::trusted);
    } catch (const Error&) {
        // The matcher's step limit: thousands of script or animation tags that never close.
        // No drawing looks like that.
        throw InvalidValue(std::string(NOT_SVG));
    }
}

}  // namespace

std::string Name::written() const {
    if (prefix.empty()) return std::string(local);
    return std::string(prefix) + ":" + std::string(local);
}

std::optional<std::string> read(std::string_view text, Handler& handler) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return "the text is too long";
    // The encoding given here wins over the one the text declares: the text is UTF-8 already.
    std::unique_ptr<XML_ParserStruct, FreeParser> parser(XML_ParserCreateNS("UTF-8", '\x01'));
    if (!parser) return "the XML reader could not start";
    Reading reading;
    reading.parser = parser.get();
    reading.handler = &handler;
    XML_SetUserData(parser.get(), &reading);
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    XML_SetSkippedEntityHandler(parser.get(), on_skipped);
    XML_SetExternalEntityRefHandler(parser.get(), no_external);
    const auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (reading.refusal) return reading.refusal;
    if (status != XML_STATUS_OK) {
        return std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser.get()));
    }
    return std::nullopt;
}

bool safe_reference(std::string_view value) {
    const std::string_view target = trim_url(value);
    if (target.starts_with('#')) return true;
    const std::string lower = lower_ascii(target);
    for (std::string_view type : {"png", "jpeg", "gif", "webp"}) {
        const std::string prefix = "data:image/" + std::string(type) + ";base64,";
        if (!lower.starts_with(prefix)) continue;
        return std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(prefix.size()), lower.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' || url_blank(c);
        });
    }
    return false;
}

bool local_references_only(std::string_view css) {
    if (reaches_out(css)) return false;
    bool local = true;
    const bool closed = for_each_url(css, [&](std::size_t, std::size_t, bool fragment) { local = local && fragment; });
    return closed && local;
}

std::optional<std::string> clean_css(std::string_view css) {
    if (reaches_out(css)) return std::nullopt;
    const std::string plain = without_comments(css);
    // @import rules go whole, to their semicolon (or the end of the text).
    const std::string lower = lower_ascii(plain);
    std::string text;
    for (std::size_t at = 0; at < plain.size();) {
        const std::size_t rule = lower.find("@import", at);
        text.append(plain, at, rule == std::string::npos ? std::string::npos : rule - at);
        if (rule == std::string::npos) break;
        const std::size_t semicolon = plain.find(';', rule);
        at = semicolon == std::string::npos ? plain.size() : semicolon + 1;
    }
    std::string out;
    std::size_t copied = 0;
    const bool closed = for_each_url(text, [&](std::size_t start, std::size_t end, bool fragment) {
        if (fragment) return;
        out.append(text, copied, start - copied);
        out += "none";
        copied = end;
    });
    if (!closed) return std::nullopt;
    out.append(text, copied, std::string::npos);
    return out;
}

std::string clean(std::string_view text) {
    const std::string valid = utf8::repair(text);
    const std::string first = text_rules(valid);
    if (lower_ascii(first).find("<svg") == std::string::npos) throw InvalidValue(std::string(NOT_SVG));
    Rebuild rebuild;
    const auto refusal = read(utf8::trim(first), rebuild);
    if (refusal || rebuild.bad_root()) throw InvalidValue(std::string(NOT_SVG));
    return std::string(utf8::trim(rebuild.result()));
}

}  // namespace zabrel::site::svg
