// The block reader: lines into blocks, one reader per block type tried in a fixed order.
#include <algorithm>
#include <deque>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks {

namespace detail {

namespace {

// Reads lines of markup into Json blocks. A LineTable first scans all lines once for blanks,
// indentation and callout partners; read_range then walks a range of that table and offers each
// non-blank line to the block readers in turn. A reader that accepts returns a Read, the block and
// the index of the next line to look at, while an empty result passes the line on. A Range carries
// the indentation offset at which its lines are viewed, so nested content is read without copying
// lines. The functions that take a vector of strings build their own table and start with offset
// and depth zero.
bool blank_after_indent(std::string_view s, std::size_t indent) noexcept {
    if (indent == s.size()) return true;
    const auto c = static_cast<unsigned char>(s[indent]);
    if (c >= 0x80) return utf8::is_blank(s.substr(indent));
    return utf8::is_space(c) && utf8::is_blank(s.substr(indent));
}

// LF stands only between lines, so the result has no trailing one, and an empty range gives an
// empty string.
std::string join_views(const LineTable& t, std::size_t begin, std::size_t end, std::size_t offset) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += '\n';
        out.append(t.view(i, offset));
    }
    return out;
}

std::optional<Read> code_at(const LineTable& t, Range r) {
    const auto fence = match_fence(t.view(r.begin, r.offset));
    if (!fence) return std::nullopt;
    // Leading spaces do not change the closing test, so the undedented line serves.
    std::size_t close = r.begin + 1;
    while (close < r.end && (t.blank(close) || !closes_fence(t.text(close), fence->length))) ++close;
    // A fence with no closing line in this range takes the whole rest of the range as a raw block,
    // so no later line in it is read as markup.
    if (close >= r.end) return raw_tail_at(t, r);
    Json block = object(3);
    add(block, "type", "code");
    add(block, "lang", std::string(utf8::trim(fence->info)));
    add(block, "text", join_views(t, r.begin + 1, close, r.offset));
    return Read{std::move(block), close + 1};
}

std::optional<Read> heading_at(const LineTable& t, Range r) {
    const auto heading = match_heading(t.view(r.begin, r.offset));
    if (!heading) return std::nullopt;
    Json block = object(3);
    add(block, "type", "heading");
    // The model gets only two levels: one or two marks give 2, three or more give 3.
    add(block, "level", heading->marks <= 2 ? 2 : 3);
    add(block, "text", std::string(utf8::trim(heading->text)));
    return Read{std::move(block), r.begin + 1};
}

Json cells(std::string_view line) {
    Json out = Json::array();
    for (std::string& cell : split_row(line)) out.push_back(std::move(cell));
    return out;
}

// Both a row and a delimiter line right below it are needed, within the range. Otherwise nothing
// is consumed, and the same line goes on to the next reader.
std::optional<Read> table_at(const LineTable& t, Range r) {
    const std::size_t i = r.begin;
    if (!match_row(t.view(i, r.offset)) || i + 1 >= r.end || !match_table_delim(t.view(i + 1, r.offset)))
        return std::nullopt;
    Json rows = Json::array();
    std::size_t next = i + 2;
    for (; next < r.end && match_row(t.view(next, r.offset)); ++next) rows.push_back(cells(t.view(next, r.offset)));
    // The align member exists only when some delimiter cell has a colon, hence three or four
    // members.
    auto align = read_align(t.view(i + 1, r.offset));
    Json block = object(align ? 4 : 3);
    add(block, "type", "table");
    add(block, "head", cells(t.view(i, r.offset)));
    add(block, "rows", std::move(rows));
    if (align) add(block, "align", Json(std::move(*align)));
    return Read{std::move(block), next};
}

// The last resort, which accepts whatever line it is given. The first line is taken without asking
// starts_block, so at least one line is consumed and read_range moves on even when a line looks
// like a block start but every other reader refused it.
Read paragraph_at(const LineTable& t, Range r) {
    std::string text = unescape_start(utf8::trim(t.view(r.begin, r.offset)));
    std::size_t next = r.begin + 1;
    for (; next < r.end && !t.blank(next); ++next) {
        const std::string_view line = t.view(next, r.offset);
        // A block may start without an empty line before it, so the paragraph ends here and leaves
        // this line for the next round.
        if (starts_block(line)) break;
        text += ' ';
        text += unescape_start(utf8::trim(line));
    }
    // Tested on the joined text, so images spread over several lines can still make one figure.
    if (auto images = images_of(text)) {
        Json block = object(2);
        add(block, "type", "figure");
        add(block, "images", std::move(*images));
        return Read{std::move(block), next};
    }
    return Read{text_block("paragraph", std::move(text)), next};
}

Json callout_block(std::string_view kind, Json blocks) {
    Json block = object(3);
    add(block, "type", "callout");
    add(block, "kind", std::string(kind));
    add(block, "blocks", std::move(blocks));
    return block;
}

// A callout whose lines are [open + 1, close): the range its blocks are read from.
Range callout_inside(const LineTable& t, Range r, std::size_t close) {
    const std::uint32_t smallest = t.callout_min(r.begin);
    // Indentations are counted from the true start of the line, so the smallest one replaces the
    // outer offset and is not added to it. Inner lines indented by 4 and 2 give offset 2, and the
    // first keeps two spaces. With only blank lines inside, the outer offset stays.
    const std::size_t offset = smallest == NONE ? r.offset : smallest;
    return Range{r.begin + 1, close, offset, r.depth + 1};
}

}  // namespace

LineTable::LineTable(std::span<const std::string_view> lines)
    : m_text(lines),
      m_blank(lines.size()),
      m_indent(lines.size()),
      m_callout_close(lines.size(), NONE),
      m_callout_min(lines.size(), NONE) {
    // Callout lines pair up like brackets; the reader's depth scan from any opening line ends at
    // its partner. Each open callout also gathers the smallest indentation of what lies inside.
    struct Open {
        std::uint32_t line, smallest;
    };
    std::vector<Open> open;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view s = lines[i];
        const auto indent = static_cast<std::uint32_t>(indent_of(s));
        m_indent[i] = indent;
        if (blank_after_indent(s, indent)) {
            // Blank lines skip the rest, so a short empty line inside a callout does not pull its
            // smallest indentation to zero.
            m_blank[i] = 1;
            continue;
        }
        if (s[indent] == ':') {
            if (match_callout_open(s)) {
                // The opening line counts as content of the callout around it, not of its own,
                // which starts at NONE. For std::min to work, NONE must be greater than any
                // indentation.
                if (!open.empty()) open.back().smallest = std::min(open.back().smallest, indent);
                open.push_back({static_cast<std::uint32_t>(i), NONE});
                continue;
            }
            // A closing line with nothing open falls through and is treated as an ordinary line.
            if (match_callout_close(s) && !open.empty()) {
                const Open done = open.back();
                open.pop_back();
                m_callout_close[done.line] = static_cast<std::uint32_t>(i);
                m_callout_min[done.line] = done.smallest;
                // The outer callout takes over the inner minimum and the closing line's own
                // indentation, so its value covers everything between its two lines. An inner
                // callout that never closes passes nothing on, but then the ones around it do not
                // close either and their minimum is never stored.
                if (!open.empty()) open.back().smallest = std::min({open.back().smallest, done.smallest, indent});
                continue;
            }
        }
        if (!open.empty()) open.back().smallest = std::min(open.back().smallest, indent);
    }
}

// Gives NONE when the range is empty or holds only blank lines.
std::uint32_t smallest_indent(const LineTable& t, std::size_t begin, std::size_t end) noexcept {
    std::uint32_t smallest = NONE;
    for (std::size_t i = begin; i < end; ++i)
        if (!t.blank(i)) smallest = std::min(smallest, static_cast<std::uint32_t>(t.indent(i)));
    return smallest;
}

// Trailing blank lines are left out of the text but still consumed, as the next index is the end
// of the range.
Read raw_tail_at(const LineTable& t, Range r) {
    std::size_t last = r.end;
    while (last > r.begin && t.blank(last - 1)) --last;
    return Read{raw_block(join_views(t, r.begin, last, r.offset)), r.end};
}

Json read_range(const LineTable& t, Range whole) {
    Json out = Json::array();
    // Callouts nest without recursion: a frame per open callout, each with its own range.
    struct Frame {
        std::size_t pos, end, offset, depth;
        Json* blocks;
    };
    std::vector<Frame> stack{{whole.begin, whole.end, whole.offset, whole.depth, &out}};
    while (!stack.empty()) {
        // This reference dies when the stack grows, so everything needed from the frame is read or
        // set before push_back.
        Frame& f = stack.back();
        if (f.pos >= f.end) {
            stack.pop_back();
            continue;
        }
        if (t.blank(f.pos)) {
            ++f.pos;
            continue;
        }
        const Range r{f.pos, f.end, f.offset, f.depth};
        if (auto kind = match_callout_open(t.view(f.pos, f.offset))) {
            // The partner index counts lines of the whole table, so it must also lie before the
            // end of this frame's range.
            const std::uint32_t close = t.callout_close(f.pos);
            // Past the depth limit a callout is read like one that never closes.
            if (close == NONE || close >= f.end || f.depth >= MAX_CALLOUT_DEPTH) {
                f.blocks->push_back(raw_tail_at(t, r).block);
                f.pos = f.end;
                continue;
            }
            f.blocks->push_back(callout_block(*kind, Json::array()));
            const Range inside = callout_inside(t, r, close);
            // Relies on callout_block adding "blocks" last. The pointer stays good because the
            // parent array gets no further block until the inner frame, which lies above it on the
            // stack, is popped.
            Json* inner = &f.blocks->back().get_ref<Json::object_t&>().back().second;
            // Set before the push, so the parent resumes after the closing line once the inner
            // frame is done.
            f.pos = close + 1;
            stack.push_back({inside.begin, inside.end, inside.offset, inside.depth, inner});
            continue;
        }
        std::optional<Read> read = code_at(t, r);
        if (!read) read = heading_at(t, r);
        if (!read) read = table_at(t, r);
        // The item test comes first because read_list_at is called only on a line that is an item.
        if (!read && match_item(t.view(f.pos, f.offset))) read = read_list_at(t, r);
        if (!read) read = paragraph_at(t, r);
        f.blocks->push_back(std::move(read->block));
        f.pos = read->next;
    }
    return out;
}

namespace {

// The reader's view of caller-given lines: valid UTF-8 throughout.
struct Lines {
    std::deque<std::string> repaired;  // a deque keeps its strings in place as it grows
    // One view per given line, at the same index. Views of valid lines point into the caller's
    // strings, so that vector must outlive this struct.
    std::vector<std::string_view> views;
    explicit Lines(const std::vector<std::string>& lines) {
        views.reserve(lines.size());
        for (const std::string& line : lines) {
            if (utf8::is_valid(line)) {
                views.push_back(line);
            } else {
                repaired.push_back(utf8::repair(line));
                views.push_back(repaired.back());
            }
        }
    }
};

// Scans all the lines on each call, whatever the start index. The views and the table end with the
// call, so the reader must return a block that owns its data. An index past the last line gives an
// empty result.
template <class Reader>
std::optional<Read> read_with(const std::vector<std::string>& lines, std::size_t i, Reader reader) {
    const Lines l(lines);
    const detail::LineTable t(l.views);
    if (i >= t.size()) return std::nullopt;
    return reader(t, {i, t.size(), 0});
}

}  // namespace

// Empty when the line opens no callout. One that never closes gives the raw rest of the lines.
// Depth is not tested here, since the range starts at zero.
std::optional<Read> read_callout(const std::vector<std::string>& lines, std::size_t i) {
    return read_with(lines, i, [](const detail::LineTable& t, detail::Range r) -> std::optional<Read> {
        const auto kind = match_callout_open(t.text(r.begin));
        if (!kind) return std::nullopt;
        const std::uint32_t close = t.callout_close(r.begin);
        if (close == detail::NONE) return detail::raw_tail_at(t, r);
        return Read{detail::callout_block(*kind, detail::read_range(t, detail::callout_inside(t, r, close))), close + 1};
    });
}

std::optional<Read> read_code(const std::vector<std::string>& lines, std::size_t i) {
    return read_with(lines, i, detail::code_at);
}

std::optional<Read> read_heading(const std::vector<std::string>& lines, std::size_t i) {
    return read_with(lines, i, detail::heading_at);
}

std::optional<Read> read_table(const std::vector<std::string>& lines, std::size_t i) {
    return read_with(lines, i, detail::table_at);
}

std::optional<Read> read_list(const std::vector<std::string>& lines, std::size_t i) {
    return read_with(lines, i, [](const detail::LineTable& t, detail::Range r) -> std::optional<Read> {
        if (!match_item(t.text(r.begin))) return std::nullopt;
        return detail::read_list_at(t, r);
    });
}

Read read_paragraph(const std::vector<std::string>& lines, std::size_t i) {
    const Lines l(lines);
    const detail::LineTable t(l.views);
    // Past the end the block is an empty paragraph and the next index is i itself, so a caller's
    // loop must have its own end test.
    if (i >= t.size()) return Read{detail::text_block("paragraph", ""), i};
    return detail::paragraph_at(t, {i, t.size(), 0});
}

Read raw_tail(const std::vector<std::string>& lines, std::size_t i) {
    const Lines l(lines);
    const detail::LineTable t(l.views);
    // The start is clamped, so an index past the end gives an empty raw block.
    return detail::raw_tail_at(t, {std::min(i, t.size()), t.size(), 0});
}

bool is_blank(std::string_view line) noexcept {
    return utf8::is_blank(line);
}

// Only spaces count, so a tab ends the indentation. A line of nothing but spaces gives its full
// length.
std::size_t indent_of(std::string_view line) noexcept {
    const std::size_t i = line.find_first_not_of(' ');
    return i == std::string_view::npos ? line.size() : i;
}

// Lines indented by 4 and 2 lose two characters each. Blank lines do not affect the measure and
// become empty, as they may be shorter than the cut. When there is nothing to cut, the lines come
// back unchanged, blank ones with their spaces.
std::vector<std::string> dedent(const std::vector<std::string>& lines) {
    std::size_t smallest = std::string::npos;
    for (const std::string& line : lines)
        if (!is_blank(line)) smallest = std::min(smallest, indent_of(line));
    if (smallest == std::string::npos || smallest == 0) return lines;
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string& line : lines) out.push_back(is_blank(line) ? std::string() : line.substr(smallest));
    return out;
}

std::vector<std::string> trim_trailing_blank(std::vector<std::string> lines) {
    while (!lines.empty() && is_blank(lines.back())) lines.pop_back();
    return lines;
}

// The outer bars are optional. "| a | b\| c |" gives "a" and "b| c": a backslash is dropped only
// right before a bar and is otherwise kept as text.
std::vector<std::string> split_row(std::string_view line) {
    std::string_view s = utf8::trim(line);
    if (!s.empty() && s.front() == '|') s.remove_prefix(1);
    // A last bar behind a backslash belongs to the cell, so it is not taken off as the border.
    if (!s.empty() && s.back() == '|' && (s.size() < 2 || s[s.size() - 2] != '\\')) s.remove_suffix(1);
    std::vector<std::string> out;
    std::string cell;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (s[i] == '|') {
            out.emplace_back(utf8::trim(cell));
            cell.clear();
        } else {
            cell += s[i];
        }
    }
    // The last cell has no bar after it and is added here, so even an empty line gives one empty
    // cell.
    out.emplace_back(utf8::trim(cell));
    return out;
}

// ":---" gives left, "---:" right, ":---:" center and "---" an empty string that holds the
// column's place. With no colon in any cell the result is empty, which tells the caller to store
// no alignment.
std::optional<std::vector<std::string>> read_align(std::string_view line) {
    std::vector<std::string> out;
    bool any = false;
    for (const std::string& cell : split_row(line)) {
        const bool starts = !cell.empty() && cell.front() == ':';
        const bool ends = !cell.empty() && cell.back() == ':';
        out.emplace_back(starts && ends ? "center" : ends ? "right" : starts ? "left" : "");
        any = any || starts || ends;
    }
    if (!any) return std::nullopt;
    return out;
}

FenceClose fence_close(std::size_t length) noexcept {
    return FenceClose{length};
}

}  // namespace detail

// Each string is taken as one line, so a line break inside one is not split here.
Json parse_blocks(const std::vector<std::string>& lines) {
    const detail::Lines l(lines);
    const detail::LineTable t(l.views);
    return detail::read_range(t, {0, t.size(), 0});
}

}  // namespace zabrel::blocks
