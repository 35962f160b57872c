// Arbitrary bytes as an editor request: the header parser the server uses (with its limits), then
// the frame's own reading of the target, the host and page checks, the ceiling, the guard and
// the content type. Besides crashes, it checks the promises the routes rely on.
#include <utility>  // before Asio (g++ 12, C++20)

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/utf8.hpp"
#include "editor/frame.hpp"

namespace http = boost::beast::http;
using namespace zabrel;

namespace {

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

void check_target(std::string_view raw) {
    const auto target = editor::split_target(raw);
    if (!target) return;
    // The path reaches `inside` and the routes: it must be text, and no NUL may cut it short.
    if (!utf8::is_valid(target->path) || target->path.find('\0') != std::string::npos) std::abort();
    for (const auto& [name, value] : target->query)
        if (value.empty() || !utf8::is_valid(name) || !utf8::is_valid(value) || value.find('\0') != std::string::npos)
            std::abort();
    const auto guard = editor::guard_of(target->path);
    (void)guard;
    if (editor::body_limit(target->path).bytes > editor::MAX_IMPORT) std::abort();
    (void)editor::content_type(target->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The frame's pure functions on the raw bytes themselves.
    check_target(bytes);
    if (editor::own_host(bytes, editor::PORT)) {
        std::string_view inner = bytes;
        while (!inner.empty() && std::string_view(" \t\r\n").find(inner.front()) != std::string_view::npos) inner.remove_prefix(1);
        while (!inner.empty() && std::string_view(" \t\r\n").find(inner.back()) != std::string_view::npos) inner.remove_suffix(1);
        if (inner != "127.0.0.1:8765" && inner != "localhost:8765") std::abort();
    }
    if (editor::own_page(bytes, std::nullopt, editor::PORT) && bytes != "http://127.0.0.1:8765" &&
        bytes != "http://localhost:8765")
        std::abort();

    // The same parser settings as the server: its header limit, no Beast body limit.
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(65536);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec && ec != http::error::need_more) return 0;
    if (!parser.is_header_done()) return 0;
    const auto& request = parser.get();
    check_target(view(request.target()));
    const auto host_field = request.find(http::field::host);
    if (host_field != request.end()) (void)editor::own_host(view(host_field->value()), editor::PORT);
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) (void)editor::own_page(view(origin->value()), std::nullopt, editor::PORT);
    return 0;
}
