// The tokenizer and the block reader against plain reference readings written straight from
// their rules: copies instead of ranges, rescans instead of remembered searches, recursion
// instead of stacks. Generated inputs of the dialect's marks must give the same tokens and
// blocks both ways.
#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace utf8 = zabrel::utf8;

// ---- Tokenizer --------------------------------------------------------------------------------

Json node(const char* type) {
    return Json{{"type", type}};
}

Json reference_tokens(const std::string& src) {
    Json tokens = Json::array();
    std::string plain;
    const auto flush = [&] {
        if (!plain.empty()) tokens.push_back({{"type", "text"}, {"text", plain}});
        plain.clear();
    };
    std::size_t i = 0;
    while (i < src.size()) {
        if (src.compare(i, 3, "***") == 0) {
            const auto j = src.find("***", i + 3);
            if (j != std::string::npos) {
                flush();
                Json em = node("em");
                em["children"] = reference_tokens(src.substr(i + 3, j - i - 3));
                Json strong = node("strong");
                strong["children"] = Json::array({em});
                tokens.push_back(strong);
                i = j + 3;
                continue;
            }
        }
        if (src.compare(i, 2, "**") == 0) {
            const auto j = src.find("**", i + 2);
            if (j != std::string::npos) {
                flush();
                Json strong = node("strong");
                strong["children"] = reference_tokens(src.substr(i + 2, j - i - 2));
                tokens.push_back(strong);
                i = j + 2;
                continue;
            }
        }
        const char c = src[i];
        if (c == '*' || c == '_') {
            if (const auto j = blocks::find_em_close(src, i)) {
                flush();
                Json em = node("em");
                em["children"] = reference_tokens(src.substr(i + 1, *j - i - 1));
                tokens.push_back(em);
                i = *j + 1;
                continue;
            }
        }
        if (c == '`') {
            const auto j = src.find('`', i + 1);
            if (j != std::string::npos) {
                flush();
                tokens.push_back({{"type", "code"}, {"text", src.substr(i + 1, j - i - 1)}});
                i = j + 1;
                continue;
            }
        }
        if (c == '!' && i + 1 < src.size() && src[i + 1] == '[') {
            if (const auto link = blocks::read_link_at(src, i + 1)) {
                flush();
                tokens.push_back({{"type", "image"}, {"alt", link->text}, {"src", link->target}});
                i = link->end;
                continue;
            }
        }
        if (c == '[') {
            if (const auto link = blocks::read_link_at(src, i)) {
                flush();
                Json t = node("link");
                t["href"] = link->target;
                t["children"] = reference_tokens(link->text);
                tokens.push_back(t);
                i = link->end;
                continue;
            }
        }
        plain += c;
        ++i;
    }
    flush();
    return tokens;
}

TEST(Reference, TokenizerAgreesOnGeneratedTexts) {
    const std::vector<std::string> pieces = {"*",  "*",  "**", "***", "_",  "_",  "`", "`",  "[",  "[", "]",
                                             "]",  "(",  ")",  "(",   ")",  "!",  "![", "](", "\\", "\\", " ",
                                             " ",  "a",  "б",  "1",   "x_", "_y", "\n", "  ", "**a", "a*"};
    const std::uint32_t seed = 7331;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(0, 40), piece(0, pieces.size() - 1);
    for (int n = 0; n < 40000; ++n) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += pieces[piece(rng)];
        const Json expected = reference_tokens(text);
        const Json got = blocks::tokenize_inline(text);
        ASSERT_EQ(got, expected) << "seed " << seed << ", case " << n << ", text [" << text << "]\n"
                                 << got.dump() << "\n" << expected.dump();
    }
}

// ---- Block reader -----------------------------------------------------------------------------

using Lines = std::vector<std::string>;

Lines slice(const Lines& lines, std::size_t begin, std::size_t end) {
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string join(const Lines& lines, const char* glue) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? glue : "") + lines[i];
    return out;
}

Json reference_blocks(const Lines& lines);

Json raw(const Lines& lines, std::size_t i) {
    return {{"type", "raw"}, {"text", join(blocks::trim_trailing_blank(slice(lines, i, lines.size())), "\n")}};
}

std::size_t reference_region_end(const Lines& lines, std::size_t start, bool ordered) {
    std::size_t end = start + 1, j = start + 1;
    while (j < lines.size()) {
        if (!blocks::is_blank(lines[j])) {
            if (blocks::match_item(lines[j]) || blocks::indent_of(lines[j]) >= 2) {
                end = ++j;
                continue;
            }
            break;
        }
        std::size_t k = j;
        while (k < lines.size() && blocks::is_blank(lines[k])) ++k;
        if (k == lines.size()) break;
        const auto item = blocks::match_item(lines[k]);
        if (blocks::indent_of(lines[k]) >= 2 || (item && blocks::marker_is_ordered(item->marker) == ordered)) {
            j = k;
            continue;
        }
        break;
    }
    return end;
}

std::pair<Json, std::size_t> reference_list(const Lines& lines, std::size_t i) {
    const auto first = blocks::match_item(lines[i]);
    const bool ordered = blocks::marker_is_ordered(first->marker);
    const std::size_t end = reference_region_end(lines, i, ordered);
    Json items = Json::array();
    std::vector<std::size_t> content;
    bool blank = false;
    for (std::size_t j = i; j < end;) {
        if (blocks::is_blank(lines[j])) {
            blank = true;
            ++j;
        } else if (const auto item = blocks::match_item(lines[j])) {
            const bool kind = blocks::marker_is_ordered(item->marker);
            Json entry = {{"text", std::string(utf8::trim(item->text))}, {"level", item->indent >= first->indent + 2 ? 1 : 0}};
            if (kind != ordered) entry["ordered"] = kind;
            items.push_back(entry);
            content.push_back(item->indent + utf8::length(item->marker) + 1);
            blank = false;
            ++j;
        } else if (!blank) {
            items.back()["text"] = items.back()["text"].get<std::string>() + " " + std::string(utf8::trim(lines[j]));
            ++j;
        } else {
            std::size_t k = j + 1;
            while (k < end && !blocks::match_item(lines[k])) ++k;
            const auto owner = *blocks::attach_target(content, blocks::indent_of(lines[j]));
            const Json got = reference_blocks(blocks::dedent(blocks::trim_trailing_blank(slice(lines, j, k))));
            for (const Json& b : got) items[owner]["blocks"].push_back(b);
            blank = false;
            j = k;
        }
    }
    return {{{"type", "list"}, {"ordered", ordered}, {"items", items}}, end};
}

Json reference_blocks(const Lines& lines) {
    Json out = Json::array();
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (blocks::is_blank(line)) {
            ++i;
            continue;
        }
        if (const auto kind = blocks::match_callout_open(line)) {
            std::size_t depth = 1, j = i + 1;
            for (; j < lines.size(); ++j) {
                if (blocks::match_callout_open(lines[j]))
                    ++depth;
                else if (blocks::match_callout_close(lines[j]) && --depth == 0)
                    break;
            }
            if (j >= lines.size()) {
                out.push_back(raw(lines, i));
                break;
            }
            out.push_back({{"type", "callout"}, {"kind", *kind}, {"blocks", reference_blocks(blocks::dedent(slice(lines, i + 1, j)))}});
            i = j + 1;
        } else if (const auto fence = blocks::match_fence(line)) {
            std::size_t j = i + 1;
            while (j < lines.size() && !blocks::closes_fence(lines[j], fence->length)) ++j;
            if (j >= lines.size()) {
                out.push_back(raw(lines, i));
                break;
            }
            out.push_back({{"type", "code"}, {"lang", std::string(utf8::trim(fence->info))}, {"text", join(slice(lines, i + 1, j), "\n")}});
            i = j + 1;
        } else if (const auto heading = blocks::match_heading(line)) {
            out.push_back({{"type", "heading"}, {"level", heading->marks <= 2 ? 2 : 3}, {"text", std::string(utf8::trim(heading->text))}});
            ++i;
        } else if (blocks::match_row(line) && i + 1 < lines.size() && blocks::match_table_delim(lines[i + 1])) {
            Json table = {{"type", "table"}, {"head", blocks::split_row(line)}, {"rows", Json::array()}};
            const auto align = blocks::read_align(lines[i + 1]);
            for (i += 2; i < lines.size() && blocks::match_row(lines[i]); ++i) table["rows"].push_back(blocks::split_row(lines[i]));
            if (align) table["align"] = *align;
            out.push_back(table);
        } else if (blocks::match_item(line)) {
            auto [list, next] = reference_list(lines, i);
            out.push_back(list);
            i = next;
        } else {
            std::string text = blocks::unescape_start(utf8::trim(line));
            for (++i; i < lines.size() && !blocks::is_blank(lines[i]) && !blocks::starts_block(lines[i]); ++i)
                text += " " + blocks::unescape_start(utf8::trim(lines[i]));
            if (auto images = blocks::images_of(text))
                out.push_back({{"type", "figure"}, {"images", *images}});
            else
                out.push_back({{"type", "paragraph"}, {"text", text}});
        }
    }
    return out;
}

TEST(Reference, ReaderAgreesOnGeneratedLines) {
    const Lines vocabulary = {":::note", ":::tip", ":::", "```", "````", "``` x", "- a", "1. b", "* c", "10. d",
                              "- ", "| a | b |", "|---|:-:|", "| \\| x\\", "## h", "#### h", "текст", "\\- x",
                              "---", "![i](img/i.png)", "", "", "", "   ", "\t", "\u00a0", "text ![j](j)", "-x"};
    const std::uint32_t seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> count(0, 30), word(0, vocabulary.size() - 1), indent(0, 9);
    for (int n = 0; n < 30000; ++n) {
        Lines lines;
        for (std::size_t k = count(rng); k > 0; --k) {
            const std::size_t spaces = indent(rng);
            lines.push_back(std::string(spaces < 5 ? 0 : spaces - 4, ' ') + vocabulary[word(rng)]);
        }
        const Json expected = reference_blocks(lines);
        const Json got = blocks::parse_blocks(lines);
        ASSERT_EQ(got, expected) << "seed " << seed << ", case " << n << ", lines:\n" << join(lines, "\n") << "\n--\n"
                                 << got.dump() << "\n" << expected.dump();
    }
}

}  // namespace
