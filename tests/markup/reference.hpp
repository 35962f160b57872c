/*
 * Builds two Json arrays to compare with: reference_tokens for the inline marks of one text,
 * reference_blocks for a body given as lines. Both move a cursor forward, try the possible
 * readings at that place in a fixed order, and take the first that fits; the order of the branches
 * is therefore part of the rules. reference_blocks calls itself for the body of a callout and,
 * through reference_list, for the blocks an item owns, which makes those two mutually recursive.
 * Link, em and single-line matching comes from detail, so these readings spell out only how the
 * matches are combined.
 */
#pragma once
// Plain reference readings of inline markup and of blocks, written straight from their rules:
// copies instead of ranges, rescans instead of remembered searches, recursion instead of
// stacks. Slow and simple on purpose; the tests and the fuzz target hold the real tokenizer and
// reader against them.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace markup_test {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;
namespace utf8 = zabrel::utf8;

// ---- Tokenizer --------------------------------------------------------------------------------

inline Json node(const char* type) {
    return Json{{"type", type}};
}

// `depth` counts the spans around `src`. A mark that finds no close falls through to the later
// branches and ends as plain text, so no input is rejected.
inline Json reference_tokens(const std::string& src, std::size_t depth = 0) {
    Json tokens = Json::array();
    std::string plain;
    // Has to run before each non-text token is pushed, or the text before a span would land after
    // it. Nothing is pushed for an empty buffer, so adjacent spans get no empty text between them.
    const auto flush = [&] {
        if (!plain.empty()) tokens.push_back({{"type", "text"}, {"text", plain}});
        plain.clear();
    };
    std::size_t i = 0;
    while (i < src.size()) {
        // Inside MAX_SPAN_DEPTH spans only code spans and images still apply.
        const bool spans = depth < blocks::MAX_SPAN_DEPTH;
        // The longest mark goes first, since "***" also starts with "**" and "*". For "***a***" j
        // is 4, the inner text is "a" and i becomes 7. Two spans are opened at once, hence depth +
        // 2.
        if (spans && src.compare(i, 3, "***") == 0) {
            const auto j = src.find("***", i + 3);
            if (j != std::string::npos) {
                flush();
                Json em = node("em");
                em["children"] = reference_tokens(src.substr(i + 3, j - i - 3), depth + 2);
                Json strong = node("strong");
                strong["children"] = Json::array({em});
                tokens.push_back(strong);
                i = j + 3;
                continue;
            }
        }
        // Also reached by a "***" without a close: "***a**" closes at 4 and gives a strong read
        // from "*a". The search is a bare find, so a "**" between backticks closes the span as
        // well.
        if (spans && src.compare(i, 2, "**") == 0) {
            const auto j = src.find("**", i + 2);
            if (j != std::string::npos) {
                flush();
                Json strong = node("strong");
                strong["children"] = reference_tokens(src.substr(i + 2, j - i - 2), depth + 1);
                tokens.push_back(strong);
                i = j + 2;
                continue;
            }
        }
        const char c = src[i];
        if (spans && (c == '*' || c == '_')) {
            if (const auto j = detail::find_em_close(src, i)) {
                flush();
                Json em = node("em");
                em["children"] = reference_tokens(src.substr(i + 1, *j - i - 1), depth + 1);
                tokens.push_back(em);
                i = *j + 1;
                continue;
            }
        }
        // Code text is copied as it stands and not tokenized, so it adds no depth and needs no
        // `spans` check.
        if (c == '`') {
            const auto j = src.find('`', i + 1);
            if (j != std::string::npos) {
                flush();
                tokens.push_back({{"type", "code"}, {"text", src.substr(i + 1, j - i - 1)}});
                i = j + 1;
                continue;
            }
        }
        // read_link_at gets the position of the bracket, not of the exclamation mark. The alt text
        // stays a plain string, unlike a link's text, which is tokenized below.
        if (c == '!' && i + 1 < src.size() && src[i + 1] == '[') {
            if (const auto link = detail::read_link_at(src, i + 1)) {
                flush();
                tokens.push_back({{"type", "image"}, {"alt", link->text}, {"src", link->target}});
                i = link->end;
                continue;
            }
        }
        if (spans && c == '[') {
            if (const auto link = detail::read_link_at(src, i)) {
                flush();
                Json t = node("link");
                t["href"] = link->target;
                t["children"] = reference_tokens(link->text, depth + 1);
                tokens.push_back(t);
                i = link->end;
                continue;
            }
        }
        // One byte at a time is enough: the marks are ASCII and cannot match inside a multi-byte
        // UTF-8 character, whose bytes are put together again in `plain`.
        plain += c;
        ++i;
    }
    flush();
    return tokens;
}

// ---- Block reader -----------------------------------------------------------------------------

using Lines = std::vector<std::string>;

inline Lines slice(const Lines& lines, std::size_t begin, std::size_t end) {
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
}

inline std::string join(const Lines& lines, const char* glue) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? glue : "") + lines[i];
    return out;
}

// Declared ahead because reference_list calls it; the default depth may stand only here, not again
// at the definition.
inline Json reference_blocks(const Lines& lines, std::size_t depth = 0);

// Takes everything from line i to the end, so callers must stop reading after it.
inline Json raw(const Lines& lines, std::size_t i) {
    return {{"type", "raw"}, {"text", join(detail::trim_trailing_blank(slice(lines, i, lines.size())), "\n")}};
}

// Returns the index after the last line of the list that starts at `start`. `end` moves only on
// non-blank lines, which leaves trailing blanks outside: "- a", "", "  b", "", "c" gives 3.
inline std::size_t reference_region_end(const Lines& lines, std::size_t start, bool ordered) {
    std::size_t end = start + 1, j = start + 1;
    while (j < lines.size()) {
        if (!detail::is_blank(lines[j])) {
            if (detail::match_item(lines[j]) || detail::indent_of(lines[j]) >= 2) {
                end = ++j;
                continue;
            }
            break;
        }
        std::size_t k = j;
        while (k < lines.size() && detail::is_blank(lines[k])) ++k;
        if (k == lines.size()) break;
        const auto item = detail::match_item(lines[k]);
        // After a blank line an item indented by less than 2 must be of the list's kind to
        // continue it; directly after another line, an item of either kind does.
        if (detail::indent_of(lines[k]) >= 2 || (item && detail::marker_is_ordered(item->marker) == ordered)) {
            j = k;
            continue;
        }
        break;
    }
    return end;
}

// The item that takes a chunk indented by `indent`, given each item's content indentation: the
// last one whose content indentation is at most `indent`, else the last item.
inline std::size_t attach_target(const std::vector<std::size_t>& content_indents, std::size_t indent) {
    // Needs at least one item, as size() - 1 would wrap on an empty vector. With content at 2 and
    // 4, an indent of 3 goes to item 0, and an indent of 0 fits none and goes to item 1.
    for (std::size_t k = content_indents.size(); k-- > 0;)
        if (content_indents[k] <= indent) return k;
    return content_indents.size() - 1;
}

// lines[i] must be an item, since the match is used unchecked. Returns the list and the index of
// the first line after it.
inline std::pair<Json, std::size_t> reference_list(const Lines& lines, std::size_t i, std::size_t depth) {
    const auto first = detail::match_item(lines[i]);
    const bool ordered = detail::marker_is_ordered(first->marker);
    const std::size_t end = reference_region_end(lines, i, ordered);
    Json items = Json::array();
    std::vector<std::size_t> content;
    bool blank = false;
    for (std::size_t j = i; j < end;) {
        if (detail::is_blank(lines[j])) {
            blank = true;
            ++j;
        } else if (const auto item = detail::match_item(lines[j])) {
            const bool kind = detail::marker_is_ordered(item->marker);
            // There are just two levels, measured from the first item: two or more columns further
            // in is 1, anything less is 0.
            Json entry = {{"text", std::string(utf8::trim(item->text))}, {"level", item->indent >= first->indent + 2 ? 1 : 0}};
            if (kind != ordered) entry["ordered"] = kind;
            items.push_back(entry);
            // A one-character marker at indent 2 puts the content at 2 + 1 + 1 = 4.
            content.push_back(item->indent + utf8::length(item->marker) + 1);
            blank = false;
            ++j;
        } else if (!blank) {
            // Without a blank line before it, a line continues the text of the last item. That
            // item exists because a region starts with one.
            items.back()["text"] = items.back()["text"].get<std::string>() + " " + std::string(utf8::trim(lines[j]));
            ++j;
        } else {
            // The chunk runs over blank lines up to the next item, and its first line's indent
            // alone picks the owner.
            std::size_t k = j + 1;
            while (k < end && !detail::match_item(lines[k])) ++k;
            const auto owner = attach_target(content, detail::indent_of(lines[j]));
            // The depth is passed on unchanged: it counts callouts, and lists do not use it up.
            const Json got = reference_blocks(detail::dedent(detail::trim_trailing_blank(slice(lines, j, k))), depth);
            // The first push creates the array, so an item whose chunks yield no block has no
            // "blocks" key; later chunks of the same owner append.
            for (const Json& b : got) items[owner]["blocks"].push_back(b);
            blank = false;
            j = k;
        }
    }
    return {{{"type", "list"}, {"ordered", ordered}, {"items", items}}, end};
}

inline Json reference_blocks(const Lines& lines, std::size_t depth) {
    Json out = Json::array();
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (detail::is_blank(line)) {
            ++i;
            continue;
        }
        if (const auto kind = detail::match_callout_open(line)) {
            // Counts nested callouts: for two opening lines and two closing ones, `open` goes 1,
            // 2, 1, 0 and j stops at 3. Fences are not considered, so a matching line inside code
            // counts too.
            std::size_t open = 1, j = i + 1;
            for (; j < lines.size(); ++j) {
                if (detail::match_callout_open(lines[j]))
                    ++open;
                else if (detail::match_callout_close(lines[j]) && --open == 0)
                    break;
            }
            // Without a close, or at the depth limit even with one, the rest of these lines
            // becomes one raw block.
            if (j >= lines.size() || depth >= blocks::MAX_CALLOUT_DEPTH) {
                out.push_back(raw(lines, i));
                break;
            }
            out.push_back({{"type", "callout"}, {"kind", *kind}, {"blocks", reference_blocks(detail::dedent(slice(lines, i + 1, j)), depth + 1)}});
            i = j + 1;
        } else if (const auto fence = detail::match_fence(line)) {
            std::size_t j = i + 1;
            while (j < lines.size() && !detail::closes_fence(lines[j], fence->length)) ++j;
            if (j >= lines.size()) {
                out.push_back(raw(lines, i));
                break;
            }
            out.push_back({{"type", "code"}, {"lang", std::string(utf8::trim(fence->info))}, {"text", join(slice(lines, i + 1, j), "\n")}});
            i = j + 1;
        } else if (const auto heading = detail::match_heading(line)) {
            out.push_back({{"type", "heading"}, {"level", heading->marks <= 2 ? 2 : 3}, {"text", std::string(utf8::trim(heading->text))}});
            ++i;
        } else if (detail::match_row(line) && i + 1 < lines.size() && detail::match_table_delim(lines[i + 1])) {
            Json table = {{"type", "table"}, {"head", detail::split_row(line)}, {"rows", Json::array()}};
            // Must be read before the loop below moves i past the head and the delimiter row.
            const auto align = detail::read_align(lines[i + 1]);
            for (i += 2; i < lines.size() && detail::match_row(lines[i]); ++i) table["rows"].push_back(detail::split_row(lines[i]));
            if (align) table["align"] = *align;
            out.push_back(table);
        } else if (detail::match_item(line)) {
            auto [list, next] = reference_list(lines, i, depth);
            out.push_back(list);
            i = next;
        } else {
            // The first line is taken without asking starts_block, so a line that no branch above
            // accepted, such as a row without a delimiter row, still moves i forward.
            std::string text = detail::unescape_start(utf8::trim(line));
            for (++i; i < lines.size() && !detail::is_blank(lines[i]) && !detail::starts_block(lines[i]); ++i)
                text += " " + detail::unescape_start(utf8::trim(lines[i]));
            if (auto images = detail::images_of(text))
                out.push_back({{"type", "figure"}, {"images", *images}});
            else
                out.push_back({{"type", "paragraph"}, {"text", text}});
        }
    }
    return out;
}

}  // namespace markup_test
