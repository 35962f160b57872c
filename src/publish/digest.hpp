#pragma once
// The digests publishing uses (inside the library only): SHA-1 of the fingerprint text and MD5
// of files compared before a copy, as lowercase hexadecimal.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zabrel::publish::digest {

std::string sha1(std::string_view text);
// Nothing when the file cannot be read.
std::optional<std::string> md5_of_file(const std::filesystem::path& file);

}  // namespace zabrel::publish::digest
