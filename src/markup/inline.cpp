// The inline tokenizer. It keeps the rules of a left-to-right scan that tokenizes the inside of
// every span again, but answers the forward searches of those rules without rescanning: each
// search remembers its last answer (the scan position only grows, so every byte is looked at
// once per kind of search), and brackets and parentheses are matched once per text. Spans are
// tokenized from an explicit stack, so nesting depth costs heap, not call stack.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace zabrel::blocks {

namespace {

constexpr std::size_t NPOS = std::string_view::npos;

std::size_t find_char(std::string_view s, char c, std::size_t from) noexcept {
    if (from >= s.size()) return NPOS;
    const void* hit = std::memchr(s.data() + from, c, s.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : NPOS;
}

std::size_t scan_two_stars(std::string_view s, std::size_t from) noexcept {
    for (std::size_t q = find_char(s, '*', from); q != NPOS; q = find_char(s, '*', q + 1))
        if (q + 1 < s.size() && s[q + 1] == '*') return q;
    return NPOS;
}

std::size_t scan_three_stars(std::string_view s, std::size_t from) noexcept {
    for (std::size_t q = find_char(s, '*', from); q != NPOS; q = find_char(s, '*', q + 1))
        if (q + 2 < s.size() && s[q + 1] == '*' && s[q + 2] == '*') return q;
    return NPOS;
}

bool word_at(std::string_view s, std::size_t i) noexcept {
    std::size_t j = i;
    return is_word(utf8::next(s, j));
}

// Closing marks as the whole text would accept them: a mark not after a space, for '*' not
// before another '*', for '_' not before a word character. Searches start after an opening mark,
// so there is always a character before.
std::size_t scan_star_close(std::string_view s, std::size_t from) noexcept {
    for (std::size_t q = find_char(s, '*', from); q != NPOS; q = find_char(s, '*', q + 1))
        if (q > 0 && s[q - 1] != ' ' && (q + 1 >= s.size() || s[q + 1] != '*')) return q;
    return NPOS;
}

std::size_t scan_under_close(std::string_view s, std::size_t from) noexcept {
    for (std::size_t q = find_char(s, '_', from); q != NPOS; q = find_char(s, '_', q + 1))
        if (q > 0 && s[q - 1] != ' ' && (q + 1 >= s.size() || !word_at(s, q + 1))) return q;
    return NPOS;
}

std::size_t scan_backtick(std::string_view s, std::size_t from) noexcept {
    return find_char(s, '`', from);
}

// A forward search that remembers its last answer: when the next query starts between the last
// start and the last answer, the answer is the same.
class Memo {
public:
    using Scan = std::size_t (*)(std::string_view, std::size_t) noexcept;
    explicit Memo(Scan scan) : m_scan(scan) {}
    std::size_t next(std::string_view s, std::size_t from) {
        if (m_used && from >= m_from && from <= m_found) return m_found;
        m_used = true;
        m_from = from;
        m_found = m_scan(s, from);
        return m_found;
    }

private:
    Scan m_scan;
    bool m_used = false;
    std::size_t m_from = 0, m_found = 0;
};

struct ByteSet {
    bool table[256] = {};
    explicit ByteSet(std::string_view bytes) {
        for (unsigned char c : bytes) table[c] = true;
    }
};
const ByteSet BRACKET_MARKS("[]\\");

// Whether any byte of the word lies strictly between low and high (both at most 128); bytes of
// 0x80 and above never count. The classic SWAR test, without a branch per byte.
constexpr bool has_byte_between(std::uint64_t x, std::uint64_t low, std::uint64_t high) noexcept {
    constexpr std::uint64_t ones = ~std::uint64_t(0) / 255;
    return ((ones * (127 + high) - (x & ones * 127)) & ~x & ((x & ones * 127) + ones * (127 - low)) & ones * 128) != 0;
}
static_assert(has_byte_between(0x4141415C41414141ULL, 0x5A, 0x5E));
static_assert(!has_byte_between(0x41D0BFD15A5E6141ULL, 0x5A, 0x5E));

// Where a sorted list of positions holds `at`, the value kept for it.
std::size_t lookup(const std::vector<std::size_t>& at, const std::vector<std::size_t>& value, std::size_t p) {
    auto it = std::lower_bound(at.begin(), at.end(), p);
    if (it == at.end() || *it != p) return NPOS;
    return value[static_cast<std::size_t>(it - at.begin())];
}

// One text being tokenized: the top-level source or the unescaped text of a link.
class Text {
public:
    explicit Text(std::string_view s) : m_s(s) {}
    explicit Text(std::string owned) : m_owned(std::move(owned)), m_s(m_owned) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    std::string_view s() const noexcept { return m_s; }
    Memo two{scan_two_stars}, three{scan_three_stars}, star{scan_star_close}, under{scan_under_close},
        tick{scan_backtick};

    // Where the bracket scan that starts at the '[' at p stops, or NPOS.
    std::size_t bracket_close(std::size_t p) {
        if (!m_brackets_ready) match_brackets();
        return lookup(m_open_at, m_close_of, p);
    }
    std::size_t paren_close(std::size_t p) {
        if (!m_parens_ready) match_parens();
        return lookup(m_paren_at, m_paren_close, p);
    }
    // Whether [begin, end) holds a backslash that unescape_brackets would remove.
    bool has_escape(std::size_t begin, std::size_t end) {
        if (!m_escapes_ready) find_escapes();
        if (end == begin) return false;
        // The last position never counts: a backslash there has nothing after it.
        auto lo = std::lower_bound(m_escapes.begin(), m_escapes.end(), begin);
        return lo != m_escapes.end() && *lo < end - 1;
    }

private:
    // The scan from a '[' skips every character behind a backslash that it steps on. It enters
    // every run of backslashes after its start at the run's first backslash, so a character is
    // skipped exactly when an odd run stands right before it, whatever '[' the scan started from.
    // An unskipped '[' then closes at its matching ']'; a skipped '[' (where a scan may still
    // start) closes where its innermost enclosing '[' closes, or at the next unmatched ']'.
    void match_brackets() {
        m_brackets_ready = true;
        struct Open {
            std::size_t index;
            std::vector<std::size_t> waiting;  // skipped '[' that close with this one
        };
        std::vector<Open> stack;
        std::vector<std::size_t> waiting_unmatched;
        std::size_t run = 0;
        for (std::size_t p = 0; p < m_s.size(); ++p) {
            // '[', '\\' and ']' are the bytes 5B, 5C and 5D: skip eight bytes at a time while
            // none of them is in that range.
            if (run == 0) {
                while (p + 8 <= m_s.size()) {
                    std::uint64_t word;
                    std::memcpy(&word, m_s.data() + p, 8);
                    if (has_byte_between(word, 0x5A, 0x5E)) break;
                    p += 8;
                }
                if (p >= m_s.size()) break;
            }
            const char c = m_s[p];
            if (!BRACKET_MARKS.table[static_cast<unsigned char>(c)]) {
                run = 0;
                continue;
            }
            if (c == '\\') {
                ++run;
                continue;
            }
            const bool skipped = run % 2 == 1;
            run = 0;
            if (c == '[') {
                const std::size_t index = m_open_at.size();
                m_open_at.push_back(p);
                m_close_of.push_back(NPOS);
                if (!skipped)
                    stack.push_back({index, {}});
                else if (!stack.empty())
                    stack.back().waiting.push_back(index);
                else
                    waiting_unmatched.push_back(index);
            } else if (c == ']' && !skipped) {
                if (!stack.empty()) {
                    Open& top = stack.back();
                    m_close_of[top.index] = p;
                    for (std::size_t w : top.waiting) m_close_of[w] = p;
                    stack.pop_back();
                } else {
                    for (std::size_t w : waiting_unmatched) m_close_of[w] = p;
                    waiting_unmatched.clear();
                }
            }
        }
    }

    void match_parens() {
        m_parens_ready = true;
        std::vector<std::size_t> stack;
        for (std::size_t p = 0; p < m_s.size(); ++p) {
            while (p + 8 <= m_s.size()) {  // '(' and ')' are 28 and 29
                std::uint64_t word;
                std::memcpy(&word, m_s.data() + p, 8);
                if (has_byte_between(word, 0x27, 0x2A)) break;
                p += 8;
            }
            if (p >= m_s.size()) break;
            if (m_s[p] == '(') {
                stack.push_back(m_paren_at.size());
                m_paren_at.push_back(p);
                m_paren_close.push_back(NPOS);
            } else if (m_s[p] == ')' && !stack.empty()) {
                m_paren_close[stack.back()] = p;
                stack.pop_back();
            }
        }
    }

    void find_escapes() {
        m_escapes_ready = true;
        for (std::size_t p = find_char(m_s, '\\', 0); p != NPOS; p = find_char(m_s, '\\', p + 1))
            if (detail::escapes_next(m_s, p)) m_escapes.push_back(p);
    }

    std::string m_owned;
    std::string_view m_s;
    bool m_brackets_ready = false, m_parens_ready = false, m_escapes_ready = false;
    std::vector<std::size_t> m_open_at, m_close_of, m_paren_at, m_paren_close, m_escapes;
};

enum class Wrap { none, strong, strong_em, em, link };

// One span being tokenized: positions [begin, end) of its text; `pos` is the scan position and
// `plain` the start of the pending plain characters.
struct Frame {
    Frame(Text* text, std::size_t begin, std::size_t end) : text(text), begin(begin), end(end), pos(begin) {}
    Text* text;
    std::size_t begin, end, pos;
    std::size_t depth = 0;  // spans around this one's tokens; *** counts as two
    std::size_t plain = NPOS;
    Json tokens = Json::array();
    Wrap wrap = Wrap::none;
    std::string href;
    std::unique_ptr<Text> owned;
};

Json token(std::string_view type) {
    Json t = detail::object(3);
    detail::add(t, "type", std::string(type));
    return t;
}

void flush(Frame& f, std::size_t upto) {
    if (f.plain == NPOS) return;
    Json t = token("text");
    detail::add(t, "text", std::string(f.text->s().substr(f.plain, upto - f.plain)));
    f.tokens.push_back(std::move(t));
    f.plain = NPOS;
}

Json wrapped(Wrap wrap, Json children, std::string href) {
    if (wrap == Wrap::link) {
        Json t = token("link");
        detail::add(t, "href", std::move(href));
        detail::add(t, "children", std::move(children));
        return t;
    }
    if (wrap == Wrap::strong_em) {
        Json em = token("em");
        detail::add(em, "children", std::move(children));
        children = Json::array();
        children.push_back(std::move(em));
    }
    Json t = token(wrap == Wrap::em ? "em" : "strong");
    detail::add(t, "children", std::move(children));
    return t;
}

// The closing mark of an emphasis opened at i inside [f.begin, f.end), or NPOS.
std::size_t em_close(Frame& f, std::size_t i) {
    const std::string_view s = f.text->s();
    const char m = s[i];
    const std::size_t e = f.end;
    if (i + 1 >= e || s[i + 1] == ' ' || s[i + 1] == m) return NPOS;
    if (m == '_' && i > f.begin) {
        std::size_t p = utf8::previous(s, i);
        if (is_word(utf8::next(s, p))) return NPOS;
    }
    // Below the span's last position the whole text's answer holds; at the last position there
    // is no character after the mark, which the whole text's answer does not know.
    const std::size_t q = (m == '*' ? f.text->star : f.text->under).next(s, i + 1);
    if (q != NPOS && q + 1 < e) return q;
    const std::size_t last = e - 1;
    if (last > i && s[last] == m && s[last - 1] != ' ') return last;
    return NPOS;
}

struct Bracket {
    std::size_t close, paren_close;
};

// The bracket construct from the '[' at st inside the span, or nothing.
std::optional<Bracket> bracket_at(Frame& f, std::size_t st) {
    const std::string_view s = f.text->s();
    const std::size_t close = f.text->bracket_close(st);
    if (close == NPOS || close + 1 >= f.end || s[close + 1] != '(') return std::nullopt;
    const std::size_t paren = f.text->paren_close(close + 1);
    if (paren == NPOS || paren >= f.end) return std::nullopt;
    return Bracket{close, paren};
}

// Characters that may start a construct; everything else goes straight into plain text.
const ByteSet STARTERS("*_`![");

}  // namespace

Json tokenize_inline(std::string_view src) {
    std::string repaired;
    if (!utf8::is_valid(src)) {
        repaired = utf8::repair(src);
        src = repaired;
    }
    Text root(src);
    std::vector<Frame> stack;
    stack.emplace_back(&root, 0, src.size());

    while (true) {
        Frame& f = stack.back();
        const std::string_view s = f.text->s();
        if (f.pos >= f.end) {
            flush(f, f.end);
            if (stack.size() == 1) return std::move(f.tokens);
            Json done = wrapped(f.wrap, std::move(f.tokens), std::move(f.href));
            stack.pop_back();
            stack.back().tokens.push_back(std::move(done));
            continue;
        }
        const std::size_t i = f.pos;
        const char c = s[i];
        if (!STARTERS.table[static_cast<unsigned char>(c)]) {
            if (f.plain == NPOS) f.plain = i;
            std::size_t j = i + 1;
            while (j < f.end && !STARTERS.table[static_cast<unsigned char>(s[j])]) ++j;
            f.pos = j;
            continue;
        }

        // A span: flush the plain text, step past the construct, then read its inside.
        Frame child(f.text, 0, 0);
        bool span = false;
        const bool spans_open = f.depth < MAX_SPAN_DEPTH;
        if (spans_open && c == '*' && i + 2 < f.end && s[i + 1] == '*' && s[i + 2] == '*') {
            const std::size_t q = f.text->three.next(s, i + 3);
            if (q != NPOS && q + 3 <= f.end) {
                child.begin = i + 3, child.end = q, child.wrap = Wrap::strong_em, f.pos = q + 3;
                span = true;
            }
        }
        if (spans_open && !span && c == '*' && i + 1 < f.end && s[i + 1] == '*') {
            const std::size_t q = f.text->two.next(s, i + 2);
            if (q != NPOS && q + 2 <= f.end) {
                child.begin = i + 2, child.end = q, child.wrap = Wrap::strong, f.pos = q + 2;
                span = true;
            }
        }
        if (spans_open && !span && (c == '*' || c == '_')) {
            const std::size_t j = em_close(f, i);
            if (j != NPOS) {
                child.begin = i + 1, child.end = j, child.wrap = Wrap::em, f.pos = j + 1;
                span = true;
            }
        }
        if (span) {
            flush(f, i);
            child.pos = child.begin;
            child.depth = f.depth + (child.wrap == Wrap::strong_em ? 2 : 1);
            stack.push_back(std::move(child));
            continue;
        }

        if (c == '`') {
            const std::size_t q = f.text->tick.next(s, i + 1);
            if (q != NPOS && q < f.end) {
                flush(f, i);
                Json t = token("code");
                detail::add(t, "text", std::string(s.substr(i + 1, q - i - 1)));
                f.tokens.push_back(std::move(t));
                f.pos = q + 1;
                continue;
            }
        } else if (c == '!' && i + 1 < f.end && s[i + 1] == '[') {
            if (auto b = bracket_at(f, i + 1)) {
                flush(f, i);
                Json t = token("image");
                detail::add(t, "alt", unescape_brackets(s.substr(i + 2, b->close - i - 2)));
                detail::add(t, "src", std::string(s.substr(b->close + 2, b->paren_close - b->close - 2)));
                f.tokens.push_back(std::move(t));
                f.pos = b->paren_close + 1;
                continue;
            }
        } else if (c == '[' && spans_open) {
            if (auto b = bracket_at(f, i)) {
                flush(f, i);
                child.wrap = Wrap::link;
                child.href = std::string(s.substr(b->close + 2, b->paren_close - b->close - 2));
                f.pos = b->paren_close + 1;
                // The link's text is tokenized after its escapes are removed; without any, that
                // is the same stretch of this text, read in place.
                if (f.text->has_escape(i + 1, b->close)) {
                    child.owned = std::make_unique<Text>(unescape_brackets(s.substr(i + 1, b->close - i - 1)));
                    child.text = child.owned.get();
                    child.begin = 0, child.end = child.owned->s().size();
                } else {
                    child.begin = i + 1, child.end = b->close;
                }
                child.pos = child.begin;
                child.depth = f.depth + 1;
                stack.push_back(std::move(child));
                continue;
            }
        }
        // No rule applies: the character is plain text.
        if (f.plain == NPOS) f.plain = i;
        f.pos = i + 1;
    }
}

}  // namespace zabrel::blocks
