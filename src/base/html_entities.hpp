#pragma once
// Decoding of HTML character references (named and numeric) as HTML5 defines it for text:
// "&amp;" is "&", "&#1040;" is "А", "&ampx" is "&x" (legacy names without ";"), an unknown
// name stays as written.
#include <string>
#include <string_view>

namespace zabrel {

std::string decode_html(std::string_view text);

}  // namespace zabrel
