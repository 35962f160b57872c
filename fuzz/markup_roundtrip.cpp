// Any text reads without failing, writing and reading settle by the second round (the third when
// the second reading brings a code language with backticks), and the tokenizer and block reader
// agree with their plain reference readings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/markup/text_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto problem = markup_test::text_problem(text)) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        std::abort();
    }
    return 0;
}
