// Front matter: the fenced header of a page file, read and written.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks {

namespace {

bool is_fence(std::string_view line) {
    return utf8::trim(line) == "---";
}

// An `order` text that matches RE_NUMBER as a number: the digits may be any decimal digits.
// A value that does not fit (an integer beyond 64 bits, a decimal beyond the double range) stays
// text, because it could not be written back as the same number.
Json order_value(const std::string& text) {
    std::string ascii;
    ascii.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = utf8::next(text, i);
        if (c == U'-' || c == U'.')
            ascii += static_cast<char>(c);
        else
            ascii += static_cast<char>('0' + utf8::digit_value(c));
    }
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    if (ascii.find('.') != std::string::npos) {
        double value = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec == std::errc() && ptr == end && std::isfinite(value)) return value;
        return text;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc() && ptr == end) return value;
    return text;
}

}  // namespace

namespace detail {

std::string quote_meta(const Json& value) {
    const std::string text = one_line(value);
    if (text.find(':') == std::string::npos && (text.empty() || (text[0] != '"' && text[0] != '\'')))
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string unquote_meta(std::string_view text) {
    if (text.size() < 2 || text.front() != text.back() || (text.front() != '"' && text.front() != '\''))
        return std::string(text);
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (text.front() == '\'') return std::string(inner);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
        out += inner[i];
    }
    return out;
}

std::pair<Json, std::size_t> read_front_lines(std::span<const std::string_view> lines) {
    Json meta = object();
    if (lines.empty() || !is_fence(lines[0])) return {std::move(meta), 0};
    std::size_t close = 1;
    while (close < lines.size() && !is_fence(lines[close])) ++close;
    if (close == lines.size()) return {std::move(meta), 0};
    // Keys are found through a hash: a header of many keys reads in one pass.
    json::ObjectBuilder members;
    for (std::size_t i = 1; i < close; ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || utf8::is_blank(line)) continue;
        std::string key(utf8::trim(line.substr(0, colon)));
        std::string value = unquote_meta(utf8::trim(line.substr(colon + 1)));
        if (key == "order" && match_number(value))
            members.set(std::move(key), order_value(value));
        else
            members.set(std::move(key), std::move(value));
    }
    return {members.take(), close + 1};
}

void write_front(Sink& sink, const Json& meta) {
    if (!meta.is_object() || meta.empty()) return;
    sink.line("---");
    for (const auto& [key, value] : meta.items()) sink.line(key + ": " + quote_meta(value));
    sink.line("---");
    sink.line("");
}

std::pair<Json, std::string> split_front(std::string_view text) {
    std::string repaired, unified;
    const auto lines = split_lines(readable(text, repaired), unified);
    auto [meta, first] = read_front_lines(lines);
    std::string body;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) body += '\n';
        body.append(lines[i]);
    }
    return {std::move(meta), std::move(body)};
}

}  // namespace detail

std::string header_text(std::string_view value) {
    if (detail::unquote_meta(value) == value) return std::string(value);
    return detail::quote_meta(Json(std::string(value)));
}

std::pair<Json, std::size_t> read_front(const std::vector<std::string>& lines) {
    // The text entry points drop the byte-order mark before splitting; lines split by the caller
    // may still carry it.
    std::vector<std::string_view> views(lines.begin(), lines.end());
    if (!views.empty() && views[0].substr(0, detail::BOM.size()) == detail::BOM) views[0].remove_prefix(detail::BOM.size());
    return detail::read_front_lines(views);
}

FrontAndBody read_front_and_body(std::string_view text) {
    std::string unified;
    const auto lines = detail::split_lines(text, unified);
    // The lines are views into the text, or into its copy with line ends unified.
    const std::string_view whole = text.find('\r') == std::string_view::npos ? text : std::string_view(unified);
    std::vector<std::string_view> views = lines;
    if (views[0].substr(0, detail::BOM.size()) == detail::BOM) views[0].remove_prefix(detail::BOM.size());
    auto [meta, first] = detail::read_front_lines(views);
    FrontAndBody out{std::move(meta), first != 0, {}};
    if (first < lines.size()) out.body = whole.substr(static_cast<std::size_t>(lines[first].data() - whole.data()));
    return out;
}

Json read_meta(std::string_view text) {
    std::string repaired, unified;
    return detail::read_front_lines(detail::split_lines(detail::readable(text, repaired), unified)).first;
}

}  // namespace zabrel::blocks
