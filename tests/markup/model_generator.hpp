/*
 * Draws JSON pages from one seeded random engine, whose state every draw moves on, so the order of
 * draws is part of the result. page() fills the metadata and then calls blocks(), which asks
 * block() for one entry at a time; callouts and list items call blocks() again with a smaller
 * depth, and that count ends the recursion. A Where value goes down with these calls and tells the
 * helpers what encloses them, so they can avoid content that would read back differently there.
 * Rules that depend on neighbours are applied later, by blocks() between entries and by
 * drop_shared_blocks() on a finished item list.
 */
#pragma once
// Random page models for the round-trip property: every block type, nesting, and texts full of
// the dialect's own marks. Structures the dialect cannot protect are left out (see `Generator`).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace markup_test {

using zabrel::Json;

class Generator {
public:
    // The same seed gives the same sequence of pages; a second page() on one object carries on
    // from where the first stopped.
    explicit Generator(std::uint32_t seed) : m_rng(seed) {}

    Json page() {
        Json meta = Json::object();
        static const char* keys[] = {"title", "summary", "order", "author", "ключ", "x-y"};
        for (int n = below(5); n > 0; --n) {
            // Keys may repeat, and a later draw overwrites the earlier one, so meta ends up with 0
            // to 4 members.
            const std::string key = keys[below(6)];
            meta[key] = key == "order" ? order_value() : meta_value();
        }
        return {{"meta", meta}, {"blocks", blocks({}, 3)}};
    }

private:
    // Where blocks are written: inside some callout, inside some list item.
    struct Where {
        // Both flags stay set all the way down: list() passes the callout flag on, and a callout
        // passes the item flag on.
        bool callout = false;
        bool item = false;
    };

    // Gives 0 to n - 1. n must be at least 1, because the distribution needs a lower bound that is
    // not above the upper one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        // The vector must not be empty. The reference points into the argument, so when a caller
        // passes a temporary vector it has to copy the element within the same full expression.
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }

    std::string piece() {
        static const std::vector<std::string> pieces = {
            "слово", "текст", "Ёжик", "word", " ", " ", " ", "  ", "\\", "\\\\", "[", "]", "[x]", "`", "``", "|", "*",
            "**", "_", "#", "-", "1.", "2)", ":", "!", "(", ")", "\"", "'", ":::", "```", "---", "<b>", "&amp;",
            "\u00a0", "\t", "![a](img/a.png)", "[ссылка](x)", "١", "\u2028"};
        return pick(pieces);
    }

    // A text for a one-line field: marks, spaces at the edges, line breaks now and then, and
    // beginnings that look like blocks.
    std::string one_line_text() {
        static const std::vector<std::string> starts = {"# ", "## ", "- ", "* ", "+ ", "1. ", "1986. ", "```", ":::note",
                                                        ":::", "::: tip", "| ", "---", "\\- ", "\\\\# ", "\\", "  "};
        // A quarter of the texts open with something that looks like a block. With no opening and
        // no pieces the text is empty, which is a case worth having.
        std::string text = chance(25) ? pick(starts) : "";
        for (int n = below(7); n > 0; --n) {
            text += piece();
            if (chance(4)) text += pick(std::vector<std::string>{"\n", "\r\n", "\r", "\n\n"});
        }
        if (chance(10)) text = " " + text + " \n";
        return text;
    }

    Json meta_value() {
        switch (below(6)) {
            case 0: return nullptr;
            case 1: return below(2000) - 1000;
            case 2: return below(100) / 4.0;
            default: return one_line_text();
        }
    }

    Json order_value() {
        switch (below(7)) {
            case 0: return nullptr;
            // The engine gives at most 4294967295, and times 1000000000 that is about 4.29e18,
            // still under the 64-bit limit of about 9.22e18, so the product cannot overflow.
            case 1: return static_cast<std::int64_t>(m_rng()) * (chance(50) ? 1 : -1) * (chance(20) ? 1000000000LL : 1);
            case 2: return below(40) - 20;
            case 3: return pick(std::vector<double>{10.0, 0.1, -2.5, 1e20, 1e-7, 123456.789, -0.0, 1e15});
            case 4: return below(1000) / 8.0 - 60;
            case 5: return pick(std::vector<std::string>{"ten", "1e3", "десять", "", "1.", "--1", " x "});
            default: return nullptr;
        }
    }

    // A line of code that may look like anything the dialect knows, except the lines that the
    // writer cannot protect where they stand.
    std::string code_line(Where where) {
        static const std::vector<std::string> lines = {
            "int x = 0;", "", "    indented", "```", "`````", ":::note", ":::", " ::: tip ", "- item", "1. item",
            "  * item", "| a |", "|---|", "## h", "---", "\t", "   ", "\u00a0", "текст `code`", "a\rb", "\\"};
        // Draws again until the line fits its surroundings. The loop ends because the table holds
        // plain lines, such as "int x = 0;", that pass both checks.
        while (true) {
            std::string line = pick(lines);
            if (chance(30)) line += piece();
            // Checked after the random piece is added, since that piece can turn a harmless line
            // into a mark or the other way round.
            if (where.callout && (zabrel::blocks::detail::match_callout_open(line) || zabrel::blocks::detail::match_callout_close(line)))
                continue;
            if (where.item && zabrel::blocks::detail::match_item(line)) continue;
            return line;
        }
    }

    std::string code_text(Where where) {
        std::string text;
        for (int n = below(5); n > 0; --n) {
            // Text that has begun gets a break before its next line; the 20 percent case also
            // allows a break at the very front, so code can start with an empty line.
            if (!text.empty() || chance(20)) text += '\n';
            text += code_line(where);
        }
        if (chance(15)) text += '\n';
        return text;
    }

    // Image addresses keep their parentheses balanced and stay on one line.
    std::string src() {
        return pick(std::vector<std::string>{"img/a.png", "img/схема 1.png", "img/b(1).png", "", "img/[x].png",
                                             "http://x/y?a=b#c", "img/a\\b.png", "img/((x)).png", " img/c.png "});
    }

    Json image() {
        return {{"src", src()}, {"alt", one_line_text()}};
    }

    Json cell() {
        switch (below(8)) {
            case 0: return below(100);
            case 1: return below(100) / 8.0;
            default: return one_line_text();
        }
    }

    Json cells(int most) {
        Json out = Json::array();
        for (int n = below(most + 1); n > 0; --n) out.push_back(cell());
        return out;
    }

    Json table() {
        Json t = {{"type", "table"}, {"head", cells(4)}, {"rows", Json::array()}};
        // Rows take up to 5 cells and the head up to 4, drawn separately, so rows may be shorter
        // or longer than the head.
        for (int n = below(4); n > 0; --n) t["rows"].push_back(cells(5));
        if (chance(50)) {
            Json align = Json::array();
            // The number of entries is independent of the head, and some words are not one of
            // left, center and right.
            for (int n = below(5); n > 0; --n) align.push_back(pick(std::vector<std::string>{"left", "center", "right", "", "middle"}));
            t["align"] = align;
        }
        return t;
    }

    Json list(Where where, int depth) {
        Json items = Json::array();
        for (int n = below(6); n > 0; --n) {
            Json item = {{"text", one_line_text()}};
            // Levels other than 0 and 1 are drawn on purpose, and the member is left out about one
            // time in seven.
            if (chance(85)) item["level"] = pick(std::vector<int>{0, 0, 1, 1, 1, 2, -1});
            if (chance(25)) item["ordered"] = chance(50);
            // Lists do not nest through here: with the item flag set, block() gives a paragraph in
            // place of a list.
            if (chance(30) && depth > 0) item["blocks"] = blocks({where.callout, true}, depth - 1);
            items.push_back(item);
        }
        drop_shared_blocks(items);
        return {{"type", "list"}, {"ordered", chance(50)}, {"items", items}};
    }

    // Blocks under the last sub-item of an item that has blocks come back as the parent's:
    // keep only the parent's.
    static void drop_shared_blocks(Json& items) {
        // Only a level of exactly 1 makes a sub-item, and the first item is never one, having no
        // parent before it. Missing levels, 2 and -1 all count as 0.
        const auto level = [&](std::size_t k) { return k > 0 && items[k].value("level", Json(0)) == 1 ? 1 : 0; };
        const auto has_blocks = [&](std::size_t k) { return items[k].contains("blocks") && !items[k]["blocks"].empty(); };
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (level(k) != 0 || !has_blocks(k)) continue;
            std::size_t last = k;
            while (last + 1 < items.size() && level(last + 1) == 1) ++last;
            // With levels 0, 1, 1 and blocks on all three, last is 2: the third item loses its
            // blocks, while the first and second keep theirs.
            if (last > k && has_blocks(last)) items[last].erase("blocks");
        }
    }

    // A raw block the reader makes: the rest of a text from an unclosed fence, or from an
    // unclosed callout where no callout encloses it.
    Json raw(Where where) {
        std::string text = where.callout || chance(50) ? "```" + std::string(chance(50) ? "py" : "") : ":::note";
        for (int n = below(4); n > 0; --n) text += "\n" + pick(std::vector<std::string>{"строка", "", "a `b`", "## не заголовок", "| x |"});
        // The last drawn line may be empty; a closing word then keeps the text from ending in a
        // line break.
        if (text.back() == '\n') text += "конец";
        return {{"type", "raw"}, {"text", text}};
    }

    Json block(Where where, int depth) {
        // At depth 0 the draw stops at 7, which keeps callouts out and so ends the nesting.
        switch (below(depth > 0 ? 10 : 8)) {
            case 0: {
                Json h = {{"type", "heading"}, {"text", one_line_text()}};
                if (chance(85)) h["level"] = below(7);
                return h;
            }
            case 1:
            case 2: return {{"type", "paragraph"}, {"text", one_line_text()}};
            case 3: {
                if (chance(30)) {  // a paragraph made of images reads as a figure
                    std::string text = "![" + std::string(chance(50) ? "a" : "") + "](img/x.png)";
                    if (chance(50)) text += "  ![b](img/y.png) ";
                    return {{"type", "paragraph"}, {"text", text}};
                }
                Json f = {{"type", "figure"}, {"images", Json::array()}};
                for (int n = below(4); n > 0; --n) f["images"].push_back(image());
                return f;
            }
            case 4:
            case 5: {
                Json c = {{"type", "code"}, {"lang", chance(50) ? one_line_text() : std::string("js")}, {"text", code_text(where)}};
                return c;
            }
            case 6: return table();
            case 7: return where.item ? Json{{"type", "paragraph"}, {"text", one_line_text()}} : list(where, depth);
            default:
                return {{"type", "callout"},
                        {"kind", pick(std::vector<std::string>{"note", "warning", "tip"})},
                        {"blocks", blocks({true, where.item}, depth - 1)}};
        }
    }

    Json blocks(Where where, int depth) {
        Json out = Json::array();
        bool after_list = false;  // a list right after a list reads as one list
        for (int n = below(6); n > 0; --n) {
            Json b = block(where, depth);
            const std::string type = b["type"];
            // These blocks leave nothing to read back, so they must not reset after_list. In list,
            // empty paragraph, list, the flag is still set at the second list and the separating
            // paragraph goes in.
            const bool vanishes = (type == "paragraph" && zabrel::blocks::one_line(b["text"]).empty()) ||
                                  (type == "figure" && b["images"].empty()) || (type == "list" && b["items"].empty());
            if (type == "list" && after_list) out.push_back({{"type", "paragraph"}, {"text", "между списками"}});
            if (!vanishes) after_list = type == "list";
            out.push_back(b);
        }
        // A raw block takes in the text that follows it, so it can only stand last.
        if (chance(8)) out.push_back(raw(where));
        return out;
    }

    std::mt19937 m_rng;
};

}  // namespace markup_test
