// The inline tokenizer. It keeps the rules of a left-to-right scan that tokenizes the inside of
// every span again, but answers the forward searches of those rules without rescanning: each
// search remembers its last answer (the scan position only grows, so every byte is looked at
// once per kind of search), and brackets and parentheses are matched once per text. Spans are
// tokenized from an explicit stack, so nesting depth costs heap, not call stack.
//
// Tokens are written into one flat list: the tokens of an open span wait in a pending run and
// move, as one contiguous run of children, into the nested list when the span closes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"
#include "markup/blocks.hpp"
#include "markup/detail.hpp"
#include "markup/internals.hpp"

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
    return detail::is_word(utf8::next(s, j));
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
const ByteSet MARKS("[]\\()");

// Calls `found` with every position of '[', ']', '\\', '(' or ')', in order; sixteen bytes at a
// time where the processor allows.
template <class Found>
void for_each_mark(std::string_view s, Found found) {
    std::size_t p = 0;
#ifdef __SSE2__
    const __m128i open = _mm_set1_epi8('['), close = _mm_set1_epi8(']'), backslash = _mm_set1_epi8('\\'),
                  left = _mm_set1_epi8('('), right = _mm_set1_epi8(')');
    for (; p + 16 <= s.size(); p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                                                      _mm_or_si128(_mm_cmpeq_epi8(v, left), _mm_cmpeq_epi8(v, right))),
                                         _mm_cmpeq_epi8(v, backslash));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1)
            found(p + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; p < s.size(); ++p)
        if (MARKS.table[static_cast<unsigned char>(s[p])]) found(p);
}

constexpr std::uint32_t UNMATCHED = UINT32_MAX;

// Marks of one kind ('[' or '(') in the order they stand, each with the position where a scan
// from it stops. The tokenizer asks about nearby marks in turn, so a lookup gallops from the
// last answer instead of searching the whole list.
struct Marks {
    std::vector<std::uint32_t> at, close;
    std::size_t finger = 0;

    void clear() noexcept {
        at.clear();
        close.clear();
        finger = 0;
    }
    // Where the scan from the mark at p stops, or NPOS (also when no mark stands at p).
    std::size_t close_of(std::size_t p) {
        const std::size_t n = at.size();
        if (n == 0) return NPOS;
        const std::size_t k = std::min(finger, n - 1);
        std::size_t lo = 0, hi = n, step = 1;  // the first mark at or after p lies in [lo, hi)
        if (at[k] < p) {
            lo = k + 1;
            while (lo + step <= n && at[lo + step - 1] < p) {
                lo += step;
                step *= 2;
            }
            hi = std::min(n, lo + step);
        } else {
            hi = k + 1;
            while (hi >= step + 1 && at[hi - 1 - step] >= p) {
                hi -= step;
                step *= 2;
            }
            lo = hi >= step + 1 ? hi - step : 0;
        }
        const auto it = std::lower_bound(at.begin() + static_cast<std::ptrdiff_t>(lo), at.begin() + static_cast<std::ptrdiff_t>(hi), p);
        finger = static_cast<std::size_t>(it - at.begin());
        if (it == at.end() || *it != p || close[finger] == UNMATCHED) return NPOS;
        return close[finger];
    }
};

// The bracket, parenthesis and escape positions of one text, found when first asked for.
struct Tables {
    Marks brackets, parens;
    std::vector<std::uint32_t> escapes;
    void clear() noexcept {
        brackets.clear();
        parens.clear();
        escapes.clear();
    }
    std::size_t capacity() const noexcept {
        return 4 * (brackets.at.capacity() + brackets.close.capacity() + parens.at.capacity() + parens.close.capacity() +
                    escapes.capacity());
    }
};

// One text being tokenized: the top-level source or the unescaped text of a link.
class Text {
public:
    // The tokenized text itself: places in it are places in the source. The tables are empty.
    Text(std::string_view s, Tables& tables) : m_s(s), m_source(true), m_t(tables) {}
    // An unescaped link text: what tokens take from it is copied.
    explicit Text(std::string owned) : m_owned(std::move(owned)), m_s(m_owned), m_t(m_own_tables) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    std::string_view s() const noexcept { return m_s; }
    bool source() const noexcept { return m_source; }
    Memo two{scan_two_stars}, three{scan_three_stars}, star{scan_star_close}, under{scan_under_close},
        tick{scan_backtick};

    // Where the bracket scan that starts at the '[' at p stops, or NPOS.
    std::size_t bracket_close(std::size_t p) {
        if (!m_matched) match();
        return m_t.brackets.close_of(p);
    }
    std::size_t paren_close(std::size_t p) {
        if (!m_matched) match();
        return m_t.parens.close_of(p);
    }
    // Whether [begin, end) holds a backslash that unescape_brackets would remove.
    bool has_escape(std::size_t begin, std::size_t end) {
        if (!m_matched) match();
        if (end == begin) return false;
        // The last position never counts: a backslash there has nothing after it.
        auto lo = std::lower_bound(m_t.escapes.begin(), m_t.escapes.end(), begin);
        return lo != m_t.escapes.end() && *lo + 1 < end;
    }

private:
    // One pass over the text finds every mark the bracket constructs care about.
    //
    // The scan from a '[' skips every character behind a backslash that it steps on. It enters
    // every run of backslashes after its start at the run's first backslash, so a character is
    // skipped exactly when an odd run stands right before it, whatever '[' the scan started from.
    // An unskipped '[' then closes at its matching ']'; a skipped '[' (where a scan may still
    // start) closes where its innermost enclosing '[' closes, or at the next unmatched ']'.
    // Parentheses know no escapes.
    void match() {
        m_matched = true;
        Marks& brackets = m_t.brackets;
        Marks& parens = m_t.parens;
        // A long text gets room for every mark up front, so that one made of nothing but
        // brackets costs no more than the marks themselves.
        if (m_s.size() > 4096) {
            std::size_t opening = 0, left = 0;
            for (const char c : m_s) {
                opening += c == '[';
                left += c == '(';
            }
            brackets.at.reserve(opening), brackets.close.reserve(opening);
            parens.at.reserve(left), parens.close.reserve(left);
        }
        std::vector<std::uint32_t> open, open_parens;  // indexes of the unclosed marks
        // Skipped '[' with the depth of the open '[' they close with (0: the next unmatched ']').
        // A later '[' always closes before an earlier one, so those of the innermost are last.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting;
        const auto settle = [&](std::size_t depth, std::uint32_t p) {
            while (!waiting.empty() && waiting.back().second == depth) {
                brackets.close[waiting.back().first] = p;
                waiting.pop_back();
            }
        };
        std::size_t run = 0, last_backslash = NPOS;
        for_each_mark(m_s, [&](std::size_t at) {
            const auto p = static_cast<std::uint32_t>(at);
            const char c = m_s[at];
            if (c == '\\') {
                run = last_backslash != NPOS && last_backslash + 1 == at ? run + 1 : 1;
                last_backslash = at;
                if (detail::escapes_next(m_s, at)) m_t.escapes.push_back(p);
                return;
            }
            if (c == '(') {
                open_parens.push_back(static_cast<std::uint32_t>(parens.at.size()));
                parens.at.push_back(p);
                parens.close.push_back(UNMATCHED);
                return;
            }
            if (c == ')') {
                if (!open_parens.empty()) {
                    parens.close[open_parens.back()] = p;
                    open_parens.pop_back();
                }
                return;
            }
            const bool skipped = last_backslash != NPOS && last_backslash + 1 == at && run % 2 == 1;
            if (c == '[') {
                const auto index = static_cast<std::uint32_t>(brackets.at.size());
                brackets.at.push_back(p);
                brackets.close.push_back(UNMATCHED);
                if (skipped)
                    waiting.emplace_back(index, static_cast<std::uint32_t>(open.size()));
                else
                    open.push_back(index);
            } else if (!skipped) {
                if (!open.empty()) {
                    brackets.close[open.back()] = p;
                    settle(open.size(), p);
                    open.pop_back();
                } else {
                    settle(0, p);
                }
            }
        });
    }

    std::string m_owned;
    std::string_view m_s;
    bool m_source = false;
    bool m_matched = false;
    Tables m_own_tables;
    Tables& m_t;
};

enum class Wrap { none, strong, strong_em, em, link };

// The text up to `limit` bytes, cut before a character rather than inside one.
std::string_view cut_at_character(std::string_view s, std::size_t limit) noexcept {
    if (s.size() <= limit) return s;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

struct Piece {
    std::uint32_t at = 0, size = 0;
};

}  // namespace

namespace detail {

// Builds the token list of one text.
class TokenList {
public:
    // `pending` and `nested` are empty lists to work in.
    TokenList(Tokens& out, std::string_view src, std::vector<Token>& pending, std::vector<Token>& nested)
        : m_out(out), m_pending(pending), m_nested(nested) {
        src = cut_at_character(src, MAX_INLINE_TEXT);
        if (!utf8::is_valid(src)) {
            out.m_repaired = utf8::repair(src);
            // Each bad byte became three: a text near the limit may not fit any more.
            out.m_repaired.resize(cut_at_character(out.m_repaired, MAX_INLINE_TEXT).size());
            out.m_owns_source = true;
        } else {
            out.m_source = src;
        }
    }
    // The text the tokens are read from.
    std::string_view source() const noexcept { return m_out.m_owns_source ? m_out.m_repaired : m_out.m_source; }

    // A stretch of a text being tokenized: a place in the source, or a copy.
    Piece place(const Text& text, std::size_t begin, std::size_t size) {
        if (text.source()) return {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(size)};
        return copy(text.s().substr(begin, size));
    }
    Piece copy(std::string_view piece) {
        // Every copied character stands for a character of the source that no other token
        // shows, so the copies never outgrow the source and their places fit.
        const auto at = static_cast<std::uint32_t>(m_out.m_copies.size());
        m_out.m_copies.append(piece);
        return {COPIED | at, static_cast<std::uint32_t>(piece.size())};
    }

    void leaf(TokenKind kind, Piece first, Piece second = {}) {
        m_pending.push_back(token(kind, first, second));
    }
    // Where the tokens of a span about to open start.
    std::size_t mark() const noexcept { return m_pending.size(); }
    // The tokens since `base` become the children of one token of this kind.
    void close(std::size_t base, TokenKind kind, Piece first = {}) {
        const auto at = static_cast<std::uint32_t>(m_nested.size());
        const auto count = static_cast<std::uint32_t>(m_pending.size() - base);
        m_nested.insert(m_nested.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(base), m_pending.end());
        m_pending.resize(base);
        m_pending.push_back(token(kind, first, Piece{at, count}));
    }
    // The result takes exactly the room it needs.
    void finish() {
        m_out.m_top.assign(m_pending.begin(), m_pending.end());
        m_out.m_nested.assign(m_nested.begin(), m_nested.end());
    }

    static constexpr std::uint32_t COPIED = std::uint32_t(1) << 31;

private:
    static Token token(TokenKind kind, Piece first, Piece second) {
        Token t;
        t.m_kind = kind;
        t.m_first_at = first.at, t.m_first_size = first.size;
        t.m_second_at = second.at, t.m_second_size = second.size;
        return t;
    }

    Tokens& m_out;
    std::vector<Token>& m_pending;
    std::vector<Token>& m_nested;
};

}  // namespace detail

namespace {

using detail::TokenList;

// One span being tokenized: positions [begin, end) of its text; `pos` is the scan position and
// `plain` the start of the pending plain characters.
struct Frame {
    Frame(Text* text, std::size_t begin, std::size_t end) : text(text), begin(begin), end(end), pos(begin) {}
    Text* text;
    std::size_t begin, end, pos;
    std::size_t depth = 0;  // spans around this one's tokens; *** counts as two
    std::size_t plain = NPOS;
    std::size_t base = 0;  // where its tokens start in the pending run
    Wrap wrap = Wrap::none;
    Piece href;
    std::unique_ptr<Text> owned;
};

// What a tokenization works in besides its result, kept by each thread from one text to the next
// so that a short text costs no allocations beyond its result. A long text's room is given back.
struct Scratch {
    std::vector<Frame> frames;
    std::vector<Token> pending, nested;
    Tables tables;

    void clear() {
        frames.clear();
        pending.clear();
        nested.clear();
        tables.clear();
        constexpr std::size_t KEPT = 64 * 1024;
        if (pending.capacity() + nested.capacity() + tables.capacity() + frames.capacity() > KEPT) {
            std::vector<Token>().swap(pending);
            std::vector<Token>().swap(nested);
            std::vector<Frame>().swap(frames);
            tables = Tables();
        }
    }
};

void flush(TokenList& list, Frame& f, std::size_t upto) {
    if (f.plain == NPOS) return;
    list.leaf(TokenKind::text, list.place(*f.text, f.plain, upto - f.plain));
    f.plain = NPOS;
}

void close(TokenList& list, const Frame& f) {
    switch (f.wrap) {
        case Wrap::link: list.close(f.base, TokenKind::link, f.href); break;
        case Wrap::strong_em:
            list.close(f.base, TokenKind::em);
            list.close(f.base, TokenKind::strong);
            break;
        case Wrap::em: list.close(f.base, TokenKind::em); break;
        default: list.close(f.base, TokenKind::strong); break;
    }
}

// The closing mark of an emphasis opened at i inside [f.begin, f.end), or NPOS.
std::size_t em_close(Frame& f, std::size_t i) {
    const std::string_view s = f.text->s();
    const char m = s[i];
    const std::size_t e = f.end;
    if (i + 1 >= e || s[i + 1] == ' ' || s[i + 1] == m) return NPOS;
    if (m == '_' && i > f.begin) {
        std::size_t p = utf8::previous(s, i);
        if (detail::is_word(utf8::next(s, p))) return NPOS;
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

// The first position in [from, end) that holds a starter, or end. Plain text is most of every
// text, so it is skipped sixteen bytes at a time where the processor allows.
std::size_t next_starter(std::string_view s, std::size_t from, std::size_t end) noexcept {
    std::size_t j = from;
#ifdef __SSE2__
    const __m128i star = _mm_set1_epi8('*'), under = _mm_set1_epi8('_'), tick = _mm_set1_epi8('`'),
                  bang = _mm_set1_epi8('!'), open = _mm_set1_epi8('[');
    for (; j + 16 <= end; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, under)),
                                                      _mm_or_si128(_mm_cmpeq_epi8(v, tick), _mm_cmpeq_epi8(v, bang))),
                                         _mm_cmpeq_epi8(v, open));
        if (const int mask = _mm_movemask_epi8(hit)) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (j < end && !STARTERS.table[static_cast<unsigned char>(s[j])]) ++j;
    return j;
}

}  // namespace

Tokens tokenize_inline(std::string_view src) {
    thread_local Scratch scratch;
    scratch.clear();
    Tokens out;
    TokenList list(out, src, scratch.pending, scratch.nested);
    src = list.source();
    Text root(src, scratch.tables);
    std::vector<Frame>& stack = scratch.frames;
    stack.emplace_back(&root, 0, src.size());

    while (true) {
        Frame& f = stack.back();
        const std::string_view s = f.text->s();
        if (f.pos >= f.end) {
            flush(list, f, f.end);
            if (stack.size() == 1) break;
            close(list, f);
            stack.pop_back();
            continue;
        }
        const std::size_t i = f.pos;
        const char c = s[i];
        if (!STARTERS.table[static_cast<unsigned char>(c)]) {
            if (f.plain == NPOS) f.plain = i;
            f.pos = next_starter(s, i + 1, f.end);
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
            flush(list, f, i);
            child.base = list.mark();
            // An empty span ("****") has nothing to read.
            if (child.begin == child.end) {
                close(list, child);
                continue;
            }
            child.pos = child.begin;
            child.depth = f.depth + (child.wrap == Wrap::strong_em ? 2 : 1);
            stack.push_back(std::move(child));
            continue;
        }

        if (c == '`') {
            const std::size_t q = f.text->tick.next(s, i + 1);
            if (q != NPOS && q < f.end) {
                flush(list, f, i);
                list.leaf(TokenKind::code, list.place(*f.text, i + 1, q - i - 1));
                f.pos = q + 1;
                continue;
            }
        } else if (c == '!' && i + 1 < f.end && s[i + 1] == '[') {
            if (auto b = bracket_at(f, i + 1)) {
                flush(list, f, i);
                const std::size_t alt = i + 2, alt_size = b->close - i - 2;
                const Piece alt_piece = f.text->has_escape(alt, b->close)
                                            ? list.copy(detail::unescape_brackets(s.substr(alt, alt_size)))
                                            : list.place(*f.text, alt, alt_size);
                list.leaf(TokenKind::image, alt_piece, list.place(*f.text, b->close + 2, b->paren_close - b->close - 2));
                f.pos = b->paren_close + 1;
                continue;
            }
        } else if (c == '[' && spans_open) {
            if (auto b = bracket_at(f, i)) {
                flush(list, f, i);
                child.wrap = Wrap::link;
                child.base = list.mark();
                child.href = list.place(*f.text, b->close + 2, b->paren_close - b->close - 2);
                f.pos = b->paren_close + 1;
                // The link's text is tokenized after its escapes are removed; without any, that
                // is the same stretch of this text, read in place.
                if (f.text->has_escape(i + 1, b->close)) {
                    child.owned = std::make_unique<Text>(detail::unescape_brackets(s.substr(i + 1, b->close - i - 1)));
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
    list.finish();
    scratch.clear();
    return out;
}

std::span<const Token> Tokens::children(const Token& token) const noexcept {
    if (token.m_kind != TokenKind::strong && token.m_kind != TokenKind::em && token.m_kind != TokenKind::link) return {};
    return std::span<const Token>(m_nested).subspan(token.m_second_at, token.m_second_size);
}

std::string_view Tokens::src(const Token& token) const noexcept {
    if (token.m_kind != TokenKind::image) return {};
    return piece(token.m_second_at, token.m_second_size);
}

std::string_view Tokens::first(const Token& token) const noexcept {
    if (token.m_kind == TokenKind::strong || token.m_kind == TokenKind::em) return {};
    return piece(token.m_first_at, token.m_first_size);
}

std::string_view Tokens::piece(std::uint32_t at, std::uint32_t size) const noexcept {
    if (at & TokenList::COPIED) return std::string_view(m_copies).substr(at & ~TokenList::COPIED, size);
    return (m_owns_source ? std::string_view(m_repaired) : m_source).substr(at, size);
}

}  // namespace zabrel::blocks
