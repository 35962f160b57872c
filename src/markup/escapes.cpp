// The inline helpers around the tokenizer: the bracket and emphasis scans as single calls, the
// paragraph escape, the bracket escapes, and the walks over token trees.
#include <utility>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace zabrel::blocks {

bool is_word(char32_t c) noexcept {
    return c == U'_' || utf8::is_letter_or_number(c);
}

std::optional<std::size_t> find_em_close(std::string_view src, std::size_t i) {
    if (i >= src.size()) return std::nullopt;
    const char m = src[i];
    if (m != '*' && m != '_') return std::nullopt;
    if (i + 1 >= src.size() || src[i + 1] == ' ' || src[i + 1] == m) return std::nullopt;
    if (m == '_' && i > 0) {
        std::size_t p = utf8::previous(src, i);
        if (is_word(utf8::next(src, p))) return std::nullopt;
    }
    for (std::size_t j = i + 1; j < src.size(); ++j) {
        if (src[j] != m || src[j - 1] == ' ') continue;
        if (j + 1 < src.size()) {
            if (m == '*' && src[j + 1] == '*') continue;
            std::size_t k = j + 1;
            if (m == '_' && is_word(utf8::next(src, k))) continue;
        }
        return j;
    }
    return std::nullopt;
}

std::optional<LinkAt> read_link_at(std::string_view src, std::size_t start) {
    if (start >= src.size() || src[start] != '[') return std::nullopt;
    std::size_t depth = 0, close = std::string_view::npos;
    for (std::size_t p = start; p < src.size(); ++p) {
        const char c = src[p];
        if (c == '\\') {
            ++p;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            close = p;
            break;
        }
    }
    if (close == std::string_view::npos || close + 1 >= src.size() || src[close + 1] != '(') return std::nullopt;
    std::size_t parens = 0;
    for (std::size_t p = close + 1; p < src.size(); ++p) {
        if (src[p] == '(') {
            ++parens;
        } else if (src[p] == ')' && --parens == 0) {
            return LinkAt{unescape_brackets(src.substr(start + 1, close - start - 1)),
                          std::string(src.substr(close + 2, p - close - 2)), p + 1};
        }
    }
    return std::nullopt;
}

bool starts_block(std::string_view line) noexcept {
    return match_heading(line) || match_fence(line) || match_callout_open(line) || match_callout_close(line) ||
           match_item(line) || match_row(line);
}

bool needs_escape(std::string_view text) noexcept {
    const std::size_t start = text.find_first_not_of('\\');
    const std::string_view rest = start == std::string_view::npos ? std::string_view() : text.substr(start);
    return starts_block(rest) || match_front_fence(rest);
}

std::string escape_start(std::string_view text) {
    if (needs_escape(text)) return "\\" + std::string(text);
    return std::string(text);
}

std::string unescape_start(std::string_view line) {
    if (!line.empty() && line[0] == '\\' && needs_escape(line.substr(1))) return std::string(line.substr(1));
    return std::string(line);
}

std::string unescape_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && detail::escapes_next(text, i)) ++i;
        out += text[i];
    }
    return out;
}

std::string plain_text(const Json& tokens) {
    // Depth first, left to right, without recursion: token trees may be deep.
    std::string out;
    if (!tokens.is_array()) return out;
    std::vector<std::pair<const Json*, std::size_t>> stack{{&tokens, 0}};
    while (!stack.empty()) {
        auto& [list, index] = stack.back();
        if (index >= list->size()) {
            stack.pop_back();
            continue;
        }
        const Json& t = (*list)[index++];
        const std::string type = json::text_field(t, "type");
        if (type == "text" || type == "code") {
            out += json::text_field(t, "text");
        } else if (type == "strong" || type == "em" || type == "link") {
            const Json& children = detail::list_member(t, "children");
            if (!children.empty()) stack.emplace_back(&children, 0);
        }
    }
    return out;
}

std::optional<Json> images_of(std::string_view text) {
    // Only a text whose first visible character opens an image can be made of images: any other
    // first character lands in a text token or a token of another kind. This spares the
    // tokenizer for nearly every paragraph.
    const std::string_view visible = utf8::trim_left(text);
    if (visible.substr(0, 2) != "![") return std::nullopt;
    Json images = Json::array();
    for (const Json& t : tokenize_inline(text)) {
        const std::string& type = t["type"].get_ref<const std::string&>();
        if (type == "image") {
            Json image = detail::object();
            detail::add(image, "src", t["src"]);
            detail::add(image, "alt", t["alt"]);
            images.push_back(std::move(image));
        } else if (type != "text" || !utf8::is_blank(t["text"].get_ref<const std::string&>())) {
            return std::nullopt;
        }
    }
    if (images.empty()) return std::nullopt;
    return images;
}

}  // namespace zabrel::blocks
