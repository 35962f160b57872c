// The read-back guarantee as a property: for generated models, reading what serialize writes
// gives the model back after the fixed list of normalisations, and from the second round on the
// text is a fixed point.
#include <gtest/gtest.h>

#include <charconv>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"
#include "model_generator.hpp"

namespace {

using zabrel::Json;
namespace blocks = zabrel::blocks;
namespace detail = zabrel::blocks::detail;
namespace json = zabrel::json;

// ---- The normalisations, one by one -----------------------------------------------------------

// 1 and 8: front-matter values are one-line texts; only `order` reads as a number, and only in a
// form that RE_NUMBER matches.
Json meta_value(const std::string& key, const Json& value) {
    const std::string text = blocks::one_line(value);
    if (key != "order" || !detail::match_number(text)) return text;
    if (text.find('.') != std::string::npos) {
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        return d;
    }
    std::int64_t i = 0;
    std::from_chars(text.data(), text.data() + text.size(), i);
    return i;
}

// 7: a CR in code is a line break; inside a list item, lines of white space come back empty.
std::string code_text(const std::string& text, bool in_item) {
    std::string out;
    for (const std::string& line : blocks::as_lines(text)) {
        out += (in_item && detail::is_blank(line) ? std::string() : line) + "\n";
    }
    out.pop_back();
    return out;
}

std::string lang(const Json& value) {
    std::string text = blocks::one_line(value);
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return std::string(zabrel::utf8::trim(text));
}

Json cell_list(const Json& cells) {
    Json out = Json::array();
    for (const Json& c : cells) out.push_back(blocks::one_line(c));
    if (out.empty()) out.push_back("");  // 5: an empty head or row comes back with one cell
    return out;
}

bool aligned(const Json& v) {
    return v == "left" || v == "center" || v == "right";
}

Json normal_blocks(const Json& list, bool in_item);

// 6: lists take their kind from the first item and split where, after an item's blocks, a
// top-level item of the other kind follows.
void normal_list(const Json& list, bool in_item, Json& out) {
    const Json& items = list["items"];
    if (items.empty()) return;  // 3
    const bool ordered = list.value("ordered", false);
    const auto level = [&](std::size_t k) { return k > 0 && items[k].value("level", Json(0)) == 1 ? 1 : 0; };
    const auto kind = [&](std::size_t k) { return items[k].contains("ordered") ? items[k]["ordered"].get<bool>() : ordered; };
    std::vector<bool> blocks_after(items.size(), false);
    for (std::size_t k = 0; k < items.size(); ++k)
        if (items[k].contains("blocks") && !items[k]["blocks"].empty()) blocks_after[detail::blocks_owner_end(items, k)] = true;

    Json current;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k == 0 || (level(k) == 0 && blocks_after[k - 1] && kind(k) != current["ordered"].get<bool>())) {
            if (k > 0) out.push_back(current);
            current = {{"type", "list"}, {"ordered", kind(k)}, {"items", Json::array()}};
        }
        const bool first = current["items"].empty();
        Json item = {{"text", blocks::one_line(items[k]["text"])}, {"level", first ? 0 : level(k)}};
        if (kind(k) != current["ordered"].get<bool>()) item["ordered"] = kind(k);
        if (items[k].contains("blocks")) {
            Json inner = normal_blocks(items[k]["blocks"], true);
            if (!inner.empty()) item["blocks"] = inner;
        }
        current["items"].push_back(item);
    }
    out.push_back(current);
}

Json normal_blocks(const Json& list, bool in_item) {
    Json out = Json::array();
    for (const Json& b : list) {
        const std::string type = b["type"];
        if (type == "heading") {  // 2
            const int level = b.value("level", 0);
            out.push_back({{"type", "heading"}, {"level", level <= 2 ? 2 : 3}, {"text", blocks::one_line(b["text"])}});
        } else if (type == "paragraph") {
            const std::string text = blocks::one_line(b["text"]);
            if (text.empty()) continue;  // 3
            if (auto images = detail::images_of(text))
                out.push_back({{"type", "figure"}, {"images", *images}});  // 4
            else
                out.push_back({{"type", "paragraph"}, {"text", text}});
        } else if (type == "figure") {
            if (b["images"].empty()) continue;  // 3
            Json images = Json::array();
            for (const Json& i : b["images"]) images.push_back({{"src", i["src"]}, {"alt", blocks::one_line(i["alt"])}});
            out.push_back({{"type", "figure"}, {"images", images}});
        } else if (type == "code") {
            out.push_back({{"type", "code"}, {"lang", lang(b["lang"])}, {"text", code_text(b["text"], in_item)}});
        } else if (type == "table") {
            Json t = {{"type", "table"}, {"head", cell_list(b["head"])}, {"rows", Json::array()}};
            for (const Json& row : b["rows"]) t["rows"].push_back(cell_list(row));
            // Only the values of the written columns count: a surplus value is dropped before
            // the delimiter row is written, so it cannot make `align` come back.
            const Json align = b.value("align", Json::array());
            Json a = Json::array();
            for (std::size_t k = 0; k < t["head"].size(); ++k) a.push_back(k < align.size() && aligned(align[k]) ? align[k] : "");
            if (std::any_of(a.begin(), a.end(), aligned)) t["align"] = a;
            out.push_back(t);
        } else if (type == "callout") {
            out.push_back({{"type", "callout"}, {"kind", b["kind"]}, {"blocks", normal_blocks(b["blocks"], in_item)}});
        } else if (type == "list") {
            normal_list(b, in_item, out);
        } else {
            out.push_back(b);  // 9: the generator makes only raw blocks that stay unreadable
        }
    }
    return out;
}

Json normal_page(const Json& page) {
    Json meta = Json::object();
    for (const auto& [key, value] : page["meta"].items()) meta[key] = meta_value(key, value);
    return {{"meta", meta}, {"blocks", normal_blocks(page["blocks"], false)}};
}

// ---- The property -----------------------------------------------------------------------------

TEST(RoundTrip, ModelsReadBackAfterTheNormalisations) {
    const std::uint32_t seed = 20250101;
    markup_test::Generator generate(seed);
    for (int n = 0; n < 20000; ++n) {
        const Json model = generate.page();
        const std::string text = blocks::serialize(model["meta"], model["blocks"]);
        const auto read = blocks::parse(text);
        const Json got = {{"meta", read.meta}, {"blocks", read.blocks}};
        const Json expected = normal_page(model);
        ASSERT_EQ(got, expected) << "seed " << seed << ", model " << n << "\nmodel: " << model.dump()
                                 << "\ntext:\n" << text << "\ngot:      " << got.dump() << "\nexpected: " << expected.dump();

        const std::string second = blocks::serialize(read.meta, read.blocks);
        const auto again = blocks::parse(second);
        ASSERT_EQ(blocks::serialize(again.meta, again.blocks), second)
            << "seed " << seed << ", model " << n << ": the second round is no fixed point\n" << second;
    }
}

// A body read from its text is the body read from its lines, whatever the line ends, bytes that
// are not UTF-8 or a leading U+FEFF (which belongs to the body, not to the file).
TEST(RoundTrip, BodyTextsReadAsTheirLines) {
    const std::uint32_t seed = 20250102;
    markup_test::Generator generate(seed);
    const std::vector<std::string> odd = {"", "\n", "a\r\nb\rc\n", "\xEF\xBB\xBF## H", "x\xFF\n\xE2\x82\n- a\r\n"};
    for (int n = 0; n < 3000; ++n) {
        const Json model = generate.page();
        std::string text = n < static_cast<int>(odd.size()) ? odd[n] : blocks::serialize(nullptr, model["blocks"]);
        if (n % 3 == 1) {  // the same body with CRLF line ends
            std::string crlf;
            for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            text = crlf;
        }
        ASSERT_EQ(blocks::parse_body(text), blocks::parse_blocks(blocks::as_lines(text)))
            << "seed " << seed << ", body " << n << ":\n" << text;
    }
}

}  // namespace
