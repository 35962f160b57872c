// Where the page reader sees code or raw text in a page: the block structure line by line, as
// the reader meets it (fences and callouts at the start of blocks, the lines of one paragraph or
// item joined, a heading or table row a line of its own), and the code spans inside.
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"
#include "markup/line_starts.hpp"

namespace zabrel::blocks {

namespace {

using Stretch = std::pair<std::size_t, std::size_t>;

// The lines of a text: [start, end) without the line end (LF, CRLF or a lone CR).
std::vector<Stretch> lines_of(std::string_view text, std::size_t from) {
    std::vector<Stretch> lines;
    std::size_t at = from;
    while (at <= text.size()) {
        const std::size_t stop = text.find_first_of("\r\n", at);
        if (stop == std::string_view::npos) {
            lines.emplace_back(at, text.size());
            break;
        }
        lines.emplace_back(at, stop);
        at = stop + (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1);
        if (at == text.size()) break;
    }
    return lines;
}

// Where the body begins: after the front matter's closing fence (a first line "---", after a
// byte-order mark if any, and a later one, each trimmed), else at the start.
std::size_t body_start(std::string_view text) {
    const auto lines = lines_of(text, 0);
    const auto line = [&](std::size_t i) { return text.substr(lines[i].first, lines[i].second - lines[i].first); };
    std::string_view first = lines.empty() ? std::string_view() : line(0);
    if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
    if (utf8::trim(first) != "---") return 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (utf8::trim(line(i)) != "---") continue;
        return i + 1 < lines.size() ? lines[i + 1].first : text.size();
    }
    return 0;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> code_stretches(std::string_view text) {
    std::vector<Stretch> out;
    const auto lines = lines_of(text, body_start(text));
    const auto line = [&](std::size_t i) { return text.substr(lines[i].first, lines[i].second - lines[i].first); };
    const auto blank = [&](std::size_t i) { return utf8::is_blank(line(i)); };
    // Callout lines pair up like brackets; from the first opening line that never closes, the
    // reader keeps the rest of the page as one raw block.
    std::size_t raw_from = lines.size();
    {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (detail::match_callout_open(line(i))) open.push_back(i);
            else if (detail::match_callout_close(line(i)) && !open.empty()) open.pop_back();
        }
        if (!open.empty()) raw_from = open.front();
    }
    const auto raw_tail = [&](std::size_t i) {
        if (lines[i].first < text.size()) out.emplace_back(lines[i].first, text.size());
    };
    // Code spans: each backtick opens a span that the next one of the same stretch closes.
    const auto spans = [&](std::size_t first, std::size_t last) {
        std::optional<std::size_t> opened;
        for (std::size_t at = text.find('`', lines[first].first); at != std::string_view::npos && at < lines[last].second;
             at = text.find('`', at + 1)) {
            if (!opened) {
                opened = at;
            } else {
                out.emplace_back(*opened, at + 1);
                opened.reset();
            }
        }
    };
    for (std::size_t i = 0; i < lines.size();) {
        if (i >= raw_from) {
            raw_tail(i);
            break;
        }
        const std::string_view current = line(i);
        if (blank(i) || detail::match_callout_open(current) || detail::match_callout_close(current)) {
            ++i;
            continue;
        }
        if (const auto fence = detail::match_fence(current)) {
            std::size_t close = i + 1;
            while (close < lines.size() && (blank(close) || !detail::closes_fence(line(close), fence->length))) ++close;
            if (close >= lines.size()) {
                raw_tail(i);
                break;
            }
            out.emplace_back(lines[i].first, lines[close].second);
            i = close + 1;
            continue;
        }
        std::size_t last = i;
        if (!detail::match_heading(current) && !detail::match_row(current))
            while (last + 1 < lines.size() && last + 1 < raw_from && !blank(last + 1) && !detail::starts_block(line(last + 1)))
                ++last;
        spans(i, last);
        i = last + 1;
    }
    return out;
}

}  // namespace zabrel::blocks
