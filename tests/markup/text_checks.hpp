#pragma once
// What every text must satisfy, shared by the fuzz target and the regression cases it found:
// writing and reading settle by the second round, and the tokenizer and block reader agree with
// their references.
#include <optional>
#include <string>

#include "reference.hpp"

namespace markup_test {

// Nothing when the text passes; otherwise what went wrong, with both sides. `rounds` is the round
// of writing whose text must be a fixed point: the second, or a later one for a text whose first
// reading holds a raw block that reads back as other blocks, which then settle a round later.
inline std::optional<std::string> text_problem(const std::string& text, int rounds = 2) {
    const auto written = [](const blocks::Page& page) { return blocks::serialize(page.meta, page.blocks); };
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };

    std::string settled = written(blocks::parse(text));
    for (int round = 1; round < rounds; ++round) settled = written(blocks::parse(settled));
    const std::string next = written(blocks::parse(settled));
    if (next != settled)
        return "round " + std::to_string(rounds) + " is no fixed point\n--- that round:\n" + settled + "\n--- the next:\n" + next;

    // The references take valid UTF-8, as the entry points make of any text.
    const std::string valid = utf8::repair(text);
    const Json tokens = blocks::tokenize_inline(valid);
    const Json expected_tokens = reference_tokens(valid);
    if (tokens != expected_tokens)
        return "the tokenizer differs from its reference\n" + dump(tokens) + "\n" + dump(expected_tokens);
    (void)blocks::plain_text(tokens);

    const auto lines = blocks::as_lines(valid);
    const Json got = blocks::parse_blocks(lines);
    const Json expected = reference_blocks(lines);
    if (got != expected) return "the reader differs from its reference\n" + dump(got) + "\n" + dump(expected);
    return std::nullopt;
}

}  // namespace markup_test
