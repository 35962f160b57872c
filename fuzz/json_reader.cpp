// The house JSON reader on any bytes: it never fails but by its errors; within its bounds it
// reads exactly what the library's own reader reads (member order and repeated keys included);
// beyond them it says which bound; and the compact writer gives the library's compact form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zabrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const json::Limits limits{64, 64};
    std::optional<Json> ours;
    bool beyond = false;
    try {
        ours = json::parse(text, limits);
    } catch (const json::TooComplex&) {
        beyond = true;
    } catch (const nlohmann::json::exception&) {
    }
    const Json theirs = Json::parse(text.begin(), text.end(), nullptr, false);
    if (ours) {
        if (theirs.is_discarded() || *ours != theirs || ours->dump() != theirs.dump()) std::abort();
        if (json::dump_compact(*ours) != ours->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            std::abort();
    } else if (!beyond && !theirs.is_discarded()) {
        std::abort();  // refused what is JSON, without a bound to say why
    }
    return 0;
}
