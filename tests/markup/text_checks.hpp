#pragma once
// What every text must satisfy, shared by the fuzz target and the regression cases it found:
// writing and reading settle by the second round (see holds_inner_raw for the one exception), and
// the tokenizer and block reader agree with their references.
#include <optional>
#include <string>

#include "reference.hpp"

namespace markup_test {

// Whether some list of blocks holds a raw block before other blocks. The reader makes one only
// in an item's blocks, from an unclosed fence in one chunk of the item followed by later chunks.
// Written back, its lines join the blocks after it and read as new blocks (a code block, say),
// which settle one round later than blocks that were there from the start.
inline bool holds_inner_raw(const Json& list) {
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Json& block = list[k];
        if (block["type"] == "raw" && k + 1 < list.size()) return true;
        if (block.contains("blocks") && holds_inner_raw(block["blocks"])) return true;
        if (block.contains("items"))
            for (const Json& item : block["items"])
                if (item.contains("blocks") && holds_inner_raw(item["blocks"])) return true;
    }
    return false;
}

// Nothing when the text passes; otherwise what went wrong, with both sides.
inline std::optional<std::string> text_problem(const std::string& text) {
    const auto written = [](const blocks::Page& page) { return blocks::serialize(page.meta, page.blocks); };
    const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };

    const blocks::Page first = blocks::parse(text);
    const int rounds = holds_inner_raw(first.blocks) ? 3 : 2;
    std::string settled = written(first);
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
