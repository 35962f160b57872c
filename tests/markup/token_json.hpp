#pragma once
// Tokens compared in their JSON form, the form the fixture files and the editor page's tokenizer
// use.
#include <string_view>

#include "markup/blocks.hpp"
#include "markup/detail.hpp"

namespace markup_test {

inline zabrel::Json tokens_of(std::string_view text) {
    return zabrel::blocks::detail::tokens_json(zabrel::blocks::tokenize_inline(text));
}

}  // namespace markup_test
