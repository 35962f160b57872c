// An untouched page goes back: the blocks the reader makes of any UTF-8 text pass the checks of a
// save against that same text unchanged. The one refusal a hand-written page may earn is a
// figure whose picture lies outside the images folder: the writer is told to mend it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "editor/page_ops.hpp"
#include "markup/blocks.hpp"
#include "projects/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zabrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!utf8::is_valid(text)) return 0;
    const auto page = blocks::parse(text);
    Json checked;
    try {
        checked = editor::check_blocks(page.blocks, text);
    } catch (const Conflict& refusal) {
        if (std::string_view(refusal.what()) == "Картинка должна лежать в папке img") return 0;
        std::fprintf(stderr, "refused: %s\n", refusal.what());
        std::abort();
    }
    if (checked != page.blocks) std::abort();
    return 0;
}
