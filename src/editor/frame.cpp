/*
 * Turns the raw parts of an HTTP request into decisions, without touching a socket or keeping
 * state between calls. A target is made into text, split at its delimiters and only then
 * percent-decoded; the resulting path selects the body ceiling and the guard by exact comparison
 * with fixed lists. Host and Origin are compared with the two loopback names the editor answers
 * to, including the port. The content type is looked up from a file name's extension.
 */
#include "editor/frame.hpp"

#include <algorithm>
#include <map>

#include "base/utf8.hpp"

namespace zabrel::editor {

namespace {

// Returns -1 for a character that is not a hex digit, which percent_decode uses to leave a
// malformed escape as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim_ascii(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through untouched.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The whole path must match, letter case included: "/api/update/check/" is not
// "/api/update/check".
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& paths, std::string_view path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

std::string url_for(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::array<std::string, 2> own_origins(int port) {
    const std::string suffix = ":" + std::to_string(port);
    return {"http://127.0.0.1" + suffix, "http://localhost" + suffix};
}

std::string target_text(std::string_view raw) {
    return utf8::is_valid(raw) ? std::string(raw) : utf8::from_latin1(raw);
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: in "a%2" the "%" is at 1 and 1 + 2 is not below 3,
        // so it is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // Skips the two digits, and the loop steps past the "%". In "%252e" the first
                // three characters give "%", then "2e" is copied, so the new "%" is never decoded
                // again.
                i += 2;
                continue;
            }
        }
        bytes += (plus_is_space && c == '+') ? ' ' : c;
    }
    // Repair waits until all bytes are collected, because one character may be spread over several
    // escapes: "%D0%94" is valid only as a pair.
    return utf8::repair(bytes);
}

Query parse_query(std::string_view text) {
    Query query;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        // The last field has no "&" after it, so the rest becomes empty and ends the loop.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        const auto eq = field.find('=');
        if (eq == std::string_view::npos || eq + 1 == field.size()) continue;
        std::string value = percent_decode(field.substr(eq + 1), true);
        // Tested again after decoding, so an empty value is never stored.
        if (value.empty()) continue;
        // try_emplace keeps an existing entry: "a=1&a=2" yields "1". Names are compared decoded,
        // so "%61=2" would also count as "a".
        query.try_emplace(percent_decode(field.substr(0, eq), true), std::move(value));
    }
    return query;
}

std::optional<Target> split_target(std::string_view raw) {
    if (raw.empty() || raw.front() != '/') return std::nullopt;
    const std::string text = target_text(raw);
    const std::string_view view(text);
    // The fragment is cut first, so a "?" after "#" does not start a query. Splitting comes before
    // decoding so that an escaped delimiter stays data: "/a%3Fb?x=1" gives the path "/a?b" and the
    // query x = 1.
    const auto hash = view.find('#');
    const std::string_view before_hash = view.substr(0, hash);
    const auto question = before_hash.find('?');
    Target target;
    target.path = percent_decode(before_hash.substr(0, question));
    if (question != std::string_view::npos) target.query = parse_query(before_hash.substr(question + 1));
    // Checked after decoding, since "%00" becomes a NUL byte only then.
    const auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    if (has_nul(target.path)) return std::nullopt;
    for (const auto& [name, value] : target.query)
        if (has_nul(name) || has_nul(value)) return std::nullopt;
    return target;
}

// A foreign site whose name resolves to this computer still sends its own name in Host, so it
// fails here. The port is required: plain "localhost" does not match.
bool own_host(std::optional<std::string_view> host, int port) {
    const std::string_view given = trim_ascii(host.value_or(""));
    const std::string suffix = ":" + std::to_string(port);
    return given == "127.0.0.1" + suffix || given == "localhost" + suffix;
}

bool own_page(std::optional<std::string_view> origin, std::optional<std::string_view> fetch_site, int port) {
    if (!origin) return false;
    // Compared without trimming, so an Origin of "null" or one with another port fails.
    const auto origins = own_origins(port);
    if (*origin != origins[0] && *origin != origins[1]) return false;
    return !fetch_site || *fetch_site == "same-origin" || *fetch_site == "none";
}

BodyLimit body_limit(std::string_view path) {
    // The import ceiling works out at 90527064 bytes: 89478488 for the largest file in Base64 plus
    // 1048576 for the rest of the body.
    if (path == IMPORT_PATH) return {MAX_IMPORT_BODY, IMPORT_TOO_BIG};
    if (path == UPLOAD_PATH) return {MAX_UPLOAD, UPLOAD_TOO_BIG};
    return {MAX_BODY, PAGE_TOO_BIG};
}

Guard guard_of(std::string_view path) {
    // NO_LOCK must be asked first: its paths are also in UNSCOPED and would otherwise take the
    // lock. A path in neither list gets the fullest guard, so a new path is scoped unless it is
    // listed.
    if (listed(NO_LOCK, path)) return Guard::none;
    if (listed(UNSCOPED, path)) return Guard::lock;
    return Guard::scope;
}

std::string content_type(std::string_view file_name) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"mjs", "application/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain"},
        {"md", "text/markdown"},
        {"csv", "text/csv"},
        {"xml", "text/xml"},
        {"yaml", "text/yaml"},
        {"yml", "text/yaml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/vnd.microsoft.icon"},
        {"bmp", "image/bmp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"wasm", "application/wasm"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    };
    // The folder part is removed first, so a dot in a folder name is not taken for an extension:
    // "v1.2/README" has none.
    const auto slash = file_name.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Only the part after the last dot counts, so "a.min.JS" is looked up as "js".
    const auto it = types.find(lower_ascii(name.substr(dot + 1)));
    if (it == types.end()) return "application/octet-stream";
    const std::string& type = it->second;
    if (type.starts_with("text/") || type == "application/javascript" || type == "application/json")
        return type + "; charset=utf-8";
    return type;
}

}  // namespace zabrel::editor
