// The inline helpers around the tokenizer: the bracket and emphasis scans as single calls, the
// paragraph escape, the bracket escapes, and the walks over token trees.
#include <utility>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/internals.hpp"

namespace zabrel::blocks {

namespace detail {

// An underscore counts as a word character, so a '_' with another right before it cannot open
// emphasis, and one with another right after it cannot close it.
bool is_word(char32_t c) noexcept {
    return c == U'_' || utf8::is_letter_or_number(c);
}

// Returns the index of the mark that closes the '*' or '_' at i, or nothing when that mark cannot
// open. In "*a**b*" from 0, the star at 2 is passed over because another follows it, and 3 is
// returned.
std::optional<std::size_t> find_em_close(std::string_view src, std::size_t i) {
    if (i >= src.size()) return std::nullopt;
    const char m = src[i];
    if (m != '*' && m != '_') return std::nullopt;
    if (i + 1 >= src.size() || src[i + 1] == ' ' || src[i + 1] == m) return std::nullopt;
    if (m == '_' && i > 0) {
        // The character before is decoded whole, since the byte before i may be the tail of a
        // multi-byte letter. This test keeps the underscores in "a_b_c" plain.
        std::size_t p = utf8::previous(src, i);
        if (is_word(utf8::next(src, p))) return std::nullopt;
    }
    for (std::size_t j = i + 1; j < src.size(); ++j) {
        if (src[j] != m || src[j - 1] == ' ') continue;
        if (j + 1 < src.size()) {
            if (m == '*' && src[j + 1] == '*') continue;
            // next advances the index it is given, so it gets a copy and j stays on the mark.
            std::size_t k = j + 1;
            if (m == '_' && is_word(utf8::next(src, k))) continue;
        }
        return j;
    }
    return std::nullopt;
}

// The result ends one past the ')'. For "[a\]b](u)" at 0, the escaped ']' at 3 is skipped, close
// becomes 5, the target is "u" and the end is 9.
std::optional<LinkAt> read_link_at(std::string_view src, std::size_t start) {
    if (start >= src.size() || src[start] != '[') return std::nullopt;
    // The scan begins on the '[' itself, so depth is at least 1 when a ']' is met and the
    // decrement cannot wrap.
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
    // Parentheses nest too, but a backslash has no effect on them.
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

// Leading backslashes are ignored, so a text that already looks escaped gets one more. Without
// that, unescape_start would strip a backslash that belonged to the text.
bool needs_escape(std::string_view text) noexcept {
    const std::size_t start = text.find_first_not_of('\\');
    const std::string_view rest = start == std::string_view::npos ? std::string_view() : text.substr(start);
    return starts_block(rest) || match_front_fence(rest);
}

std::string escape_start(std::string_view text) {
    if (needs_escape(text)) return "\\" + std::string(text);
    return std::string(text);
}

// Exact inverse of escape_start: both ask needs_escape, whose answer does not depend on how many
// backslashes lead. One backslash is removed at most.
std::string unescape_start(std::string_view line) {
    if (!line.empty() && line[0] == '\\' && needs_escape(line.substr(1))) return std::string(line.substr(1));
    return std::string(line);
}

std::string unescape_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after a removed backslash is copied without being tested itself, so it
        // cannot start another escape.
        if (text[i] == '\\' && detail::escapes_next(text, i)) ++i;
        out += text[i];
    }
    return out;
}

std::optional<Json> images_of(std::string_view text) {
    // Only a text whose first visible character opens an image can be made of images: any other
    // first character lands in a text token or a token of another kind. This spares the
    // tokenizer for nearly every paragraph.
    const std::string_view visible = utf8::trim_left(text);
    if (visible.substr(0, 2) != "![") return std::nullopt;
    const Tokens tokens = tokenize_inline(text);
    Json images = Json::array();
    for (const Token& t : tokens.top()) {
        if (t.kind() == TokenKind::image) {
            Json image = object(2);
            add(image, "src", std::string(tokens.src(t)));
            add(image, "alt", std::string(tokens.alt(t)));
            images.push_back(std::move(image));
        } else if (t.kind() != TokenKind::text || !utf8::is_blank(tokens.text(t))) {
            // Blank text between images is allowed, anything else rejects the whole text: "![a](u)
            // ![b](v)" gives two images, "![a](u) x" gives nothing.
            return std::nullopt;
        }
    }
    if (images.empty()) return std::nullopt;
    return images;
}

Json tokens_json(const Tokens& tokens) {
    // Each run is built after its children: a stack of runs being filled.
    struct Run {
        std::span<const Token> rest;
        Json list = Json::array();
        // Null only for the bottom run, which returns its list before owner would be read.
        const Token* owner = nullptr;
    };
    const auto leaf = [&](const Token& t) {
        Json j = object(3);
        switch (t.kind()) {
            case TokenKind::text: add(j, "type", "text"); add(j, "text", std::string(tokens.text(t))); break;
            case TokenKind::code: add(j, "type", "code"); add(j, "text", std::string(tokens.text(t))); break;
            default: add(j, "type", "image"); add(j, "alt", std::string(tokens.alt(t))); add(j, "src", std::string(tokens.src(t))); break;
        }
        return j;
    };
    const auto span = [&](const Token& t, Json children) {
        Json j = object(3);
        add(j, "type", t.kind() == TokenKind::strong ? "strong" : t.kind() == TokenKind::em ? "em" : "link");
        if (t.kind() == TokenKind::link) add(j, "href", std::string(tokens.href(t)));
        add(j, "children", std::move(children));
        return j;
    };
    std::vector<Run> stack;
    stack.push_back(Run{tokens.top()});
    while (true) {
        // This reference dies when the stack grows or shrinks, so the finished list is moved out
        // before the pop.
        Run& run = stack.back();
        if (run.rest.empty()) {
            if (stack.size() == 1) return std::move(run.list);
            Json done = span(*run.owner, std::move(run.list));
            stack.pop_back();
            stack.back().list.push_back(std::move(done));
            continue;
        }
        const Token& t = run.rest.front();
        // Step past the token before its children are pushed, or the parent run would meet it
        // again on return.
        run.rest = run.rest.subspan(1);
        if (t.kind() == TokenKind::text || t.kind() == TokenKind::code || t.kind() == TokenKind::image)
            run.list.push_back(leaf(t));
        else
            stack.push_back(Run{tokens.children(t), Json::array(), &t});
    }
}

}  // namespace detail

// Code counts as text, while an image adds nothing, not even its alt: "a **b** ![c](d)" gives "a b
// ".
std::string plain_text(const Tokens& tokens) {
    // Depth first, left to right, without recursion: token trees may be deep.
    std::string out;
    std::vector<std::span<const Token>> stack{tokens.top()};
    while (!stack.empty()) {
        std::span<const Token>& run = stack.back();
        if (run.empty()) {
            stack.pop_back();
            continue;
        }
        const Token& t = run.front();
        // t still refers to the token, because shrinking the span leaves the token storage alone.
        run = run.subspan(1);
        if (t.kind() == TokenKind::text || t.kind() == TokenKind::code)
            out += tokens.text(t);
        else if (const auto children = tokens.children(t); !children.empty())
            stack.push_back(children);
    }
    return out;
}

}  // namespace zabrel::blocks
