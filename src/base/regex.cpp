/*
 * Wraps PCRE2 for UTF-8 text: a pattern is compiled once, and every kind of search goes through
 * run, which differs only in start and options. PCRE2's own UTF check is switched off, so the
 * public methods validate the subject first unless the caller opts out. Results are byte offsets
 * into the subject, copied out of PCRE2's match data. Replacing builds on find_all, which collects
 * the matches before any replacement is made.
 */
#include "base/regex.hpp"

// This must stand before the include: it makes the plain pcre2_ names refer to the library for
// 8-bit units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace zabrel::regex {

namespace {

// The JIT's default stack fails patterns such as (a|b)*c on long subjects, so every thread gets
// one of up to 64 MiB, made when it first matches.
struct ThreadContext {
    pcre2_jit_stack* stack = nullptr;
    pcre2_match_context* context = nullptr;
    ThreadContext() {
        stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
        context = pcre2_match_context_create(nullptr);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~ThreadContext() {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
};

pcre2_match_context* thread_context() {
    // A JIT stack must not serve two matches at the same time, hence one for each thread, freed
    // when the thread ends.
    thread_local ThreadContext ctx;
    return ctx.context;
}

// Matching invalid UTF-8 with PCRE2's check off is undefined, so a caller that skips this test
// must know that its text is valid.
void require_utf8(std::string_view subject, Subject check) {
    if (check == Subject::check && !utf8::is_valid(subject))
        throw Error("regex: the text is not valid UTF-8");
}

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

bool Match::matched(std::size_t group) const noexcept {
    // Offsets come in pairs, start and end. A group that took no part is unset: (a)|(b) on "b"
    // leaves group 1 unmatched and group 2 at 0 to 1.
    return group < groups() && m_offsets[2 * group] != PCRE2_UNSET;
}

// An unmatched group and one that matched nothing both give an empty view; matched tells them
// apart.
std::string_view Match::view(std::size_t group) const noexcept {
    if (!matched(group)) return {};
    return m_subject.substr(start(group), end(group) - start(group));
}

Regex::Regex(std::string_view pattern, unsigned flags) : m_code(std::make_unique<Code>()) {
    // UCP makes \w, \d and \b go by Unicode properties instead of ASCII. The check is off for the
    // pattern too, so it has to be valid UTF-8.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK;
    if (flags & CASELESS) options |= PCRE2_CASELESS;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                 &error, &offset, nullptr);
    if (!m_code->code) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        throw Error("regex: " + std::string(reinterpret_cast<char*>(text)) + " at " +
                    std::to_string(offset) + " in " + std::string(pattern));
    }
    pcre2_jit_compile(m_code->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter still works
}

// Defaulted here, where Code is complete, as its unique_ptr needs for deletion.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// Match data is made for each call, so matching changes nothing in the Regex. The start is passed
// as an offset rather than cutting the subject, so that lookbehinds and ^ still see the text
// before it.
std::optional<Match> Regex::run(std::string_view subject, std::size_t start, unsigned options) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_code->code, nullptr), &pcre2_match_data_free);
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, options | PCRE2_NO_UTF_CHECK, data.get(), thread_context());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(rc, text, sizeof text);
        throw Error("regex: " + std::string(reinterpret_cast<char*>(text)));
    }
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::vector<std::size_t> offsets(ov, ov + 2 * pairs);
    return Match(subject, std::move(offsets));
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start, Subject check) const {
    require_utf8(subject, check);
    // A start equal to the size is allowed, since an empty match can lie at the very end.
    if (start > subject.size()) return std::nullopt;
    return run(subject, start, 0);
}

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t start, Subject check) const {
    require_utf8(subject, check);
    if (start > subject.size()) return std::nullopt;
    return run(subject, start, PCRE2_ANCHORED);
}

bool Regex::search(std::string_view subject, Subject check) const {
    return find(subject, 0, check).has_value();
}

bool Regex::full_match(std::string_view subject, Subject check) const {
    require_utf8(subject, check);
    // Anchoring the end inside the matcher makes it try other branches: a|ab fully matches "ab",
    // although a plain search would stop after "a".
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

// For a* on "baa" this gives "" at 0, "aa" at 1 and "" at 3: the retry at 0 fails on b, so the
// search moves to 1, and the failed retry at 3 ends it.
std::vector<Match> Regex::find_all(std::string_view subject, Subject check) const {
    require_utf8(subject, check);
    std::vector<Match> out;
    std::size_t at = 0;
    bool after_empty = false;
    while (at <= subject.size()) {
        // After an empty match, try a non-empty one at the same place before moving on.
        auto m = run(subject, at, after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0);
        if (!m) {
            if (!after_empty) break;
            if (at >= subject.size()) break;
            std::size_t next = at;
            // The step covers a whole character, because a match must not start in the middle of
            // one.
            utf8::next(subject, next);
            at = next;
            after_empty = false;
            continue;
        }
        after_empty = m->start() == m->end();
        at = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

// The text between matches is copied unchanged, and inserted text is not searched again.
std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& with,
                           Subject check) const {
    const auto matches = find_all(subject, check);
    if (matches.empty()) return std::string(subject);
    std::string out;
    out.reserve(subject.size());
    std::size_t at = 0;
    for (const auto& m : matches) {
        out.append(subject.substr(at, m.start() - at));
        out += with(m);
        at = m.end();
    }
    out.append(subject.substr(at));
    return out;
}

std::string Regex::replace(std::string_view subject, std::string_view literal, Subject check) const {
    // The text goes in as it is: "$1" stays "$1" and refers to no group.
    return replace(subject, [&](const Match&) { return std::string(literal); }, check);
}

}  // namespace zabrel::regex
