// The SVG cleaner on any bytes: it answers or refuses with its one message, and what it keeps
// never holds a script, embedding or animation element in any namespace, an event attribute, a
// reference that is not "#fragment" or an image data address, or url() to anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/site/svg_invariants.hpp"
#include "projects/errors.hpp"
#include "site/svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zabrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string cleaned;
    try {
        cleaned = site::svg::clean(text);
    } catch (const InvalidValue& refusal) {
        if (std::string_view(refusal.what()) != site::svg::NOT_SVG) std::abort();
        return 0;
    }
    if (const auto fault = site::svg::testing::Invariants::check(cleaned)) {
        std::fprintf(stderr, "%s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
