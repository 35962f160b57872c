#pragma once
// Files that the editor page sends inside a request: Base64 text, bare or as a data URL.
#include <optional>
#include <string>
#include <string_view>

namespace zabrel::editor {

// Base64 of the standard alphabet; characters outside it (line breaks) are skipped; padding,
// when present, must close the text and complete its last group. Nothing when it is not Base64.
std::optional<std::string> decode_base64(std::string_view text);
// The bytes of a request's file member: everything up to the first comma goes when the text is
// a data URL ("data:…,"), the rest is decode_base64.
std::optional<std::string> file_bytes(std::string_view data);

}  // namespace zabrel::editor
