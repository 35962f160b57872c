#pragma once
// Regular expressions on PCRE2 with UTF and Unicode properties: \d is any decimal digit, \w any
// letter, number or underscore, and caseless matching covers Cyrillic. A pattern is compiled (and
// JIT-compiled) once, when its Regex is constructed; keep Regex objects as function-local statics.
//
// Subjects must be valid UTF-8. Each call checks this once (a fast scan) unless the caller passes
// Subject::trusted for text it has already checked, which loops over one text should do.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::regex {

enum Flag : unsigned {
    NONE = 0,
    CASELESS = 1u << 0,
    DOTALL = 1u << 1,    // "." also matches line ends
    MULTILINE = 1u << 2, // "^" and "$" at every line
};

enum class Subject { check, trusted };

class Match {
public:
    Match(std::string_view subject, std::vector<std::size_t> offsets)
        : m_subject(subject), m_offsets(std::move(offsets)) {}
    std::size_t groups() const noexcept { return m_offsets.size() / 2; }
    bool matched(std::size_t group = 0) const noexcept;
    std::size_t start(std::size_t group = 0) const noexcept { return m_offsets[2 * group]; }
    std::size_t end(std::size_t group = 0) const noexcept { return m_offsets[2 * group + 1]; }
    // The group's text; empty when the group did not take part in the match.
    std::string_view view(std::size_t group = 0) const noexcept;
    std::string str(std::size_t group = 0) const { return std::string(view(group)); }

private:
    std::string_view m_subject;
    std::vector<std::size_t> m_offsets;
};

class Regex {
public:
    // Throws zabrel::Error naming the pattern when it does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // The first match at or after byte offset start, or nothing. Look-behind sees the text
    // before start.
    std::optional<Match> find(std::string_view subject, std::size_t start = 0,
                              Subject check = Subject::check) const;
    // A match that starts exactly at start (the pattern anchored there), or nothing.
    std::optional<Match> match_at(std::string_view subject, std::size_t start = 0,
                                  Subject check = Subject::check) const;
    bool search(std::string_view subject, Subject check = Subject::check) const;
    // The whole subject matches.
    bool full_match(std::string_view subject, Subject check = Subject::check) const;
    // Every non-overlapping match from left to right.
    std::vector<Match> find_all(std::string_view subject, Subject check = Subject::check) const;
    // Each match replaced by what the function gives for it; the text between stays.
    std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& with,
                        Subject check = Subject::check) const;
    // Each match replaced by the literal text.
    std::string replace(std::string_view subject, std::string_view literal,
                        Subject check = Subject::check) const;

private:
    std::optional<Match> run(std::string_view subject, std::size_t start, unsigned options) const;
    struct Code;
    std::unique_ptr<Code> m_code;
};

}  // namespace zabrel::regex
