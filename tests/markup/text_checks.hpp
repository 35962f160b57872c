#pragma once
// What every text must satisfy, shared by the fuzz target and the regression cases it found:
// writing and reading settle by the second round (see holds_backtick_language for the one
// exception), and the tokenizer and block reader agree with their references.
#include <optional>
#include <string>

#include "reference.hpp"
#include "token_json.hpp"

namespace markup_test {

// Whether some code block of the blocks has a backtick in its language. Writing drops the
// backticks and reading trims what is left, so such a language settles a round after its block
// first appears. A code block read from the text itself has settled by the second round; one
// that shows such a language in the second reading appeared only there, from lines that came
// together anew when written (a raw block before other blocks of an item, or the blocks of an
// item and of its last sub-item, which read back as the item's; either comes back as whatever
// its lines read as).
inline bool holds_backtick_language(const Json& list) {
    for (const Json& block : list) {
        if (block["type"] == "code" && block["lang"].get_ref<const std::string&>().find('`') != std::string::npos)
            return true;
        if (block.contains("blocks") && holds_backtick_language(block["blocks"])) return true;
        if (block.contains("items"))
            for (const Json& item : block["items"])
                if (item.contains("blocks") && holds_backtick_language(item["blocks"])) return true;
    }
    return false;
}

// Nothing when the text passes; otherwise what went wrong, with both sides.
inline std::optional<std::string> text_problem(const std::string& text) {
    const auto written = [](const blocks::Page& page) { return blocks::serialize(page.meta, page.blocks); };
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };

    const blocks::Page second = blocks::parse(written(blocks::parse(text)));
    const int rounds = holds_backtick_language(second.blocks) ? 3 : 2;
    std::string settled = written(second);
    for (int round = 2; round < rounds; ++round) settled = written(blocks::parse(settled));
    const std::string next = written(blocks::parse(settled));
    if (next != settled)
        return "round " + std::to_string(rounds) + " is no fixed point\n--- that round:\n" + settled + "\n--- the next:\n" + next;

    // The references take valid UTF-8, as the entry points make of any text.
    const std::string valid = utf8::repair(text);
    const Json tokens = tokens_of(valid);
    const Json expected_tokens = reference_tokens(valid);
    if (tokens != expected_tokens)
        return "the tokenizer differs from its reference\n" + dump(tokens) + "\n" + dump(expected_tokens);
    (void)blocks::plain_text(blocks::tokenize_inline(valid));

    const auto lines = blocks::as_lines(valid);
    const Json got = blocks::parse_blocks(lines);
    const Json expected = reference_blocks(lines);
    if (got != expected) return "the reader differs from its reference\n" + dump(got) + "\n" + dump(expected);
    return std::nullopt;
}

}  // namespace markup_test
