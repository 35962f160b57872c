#pragma once
// What the publishing library's own files share: an owned file descriptor, and the digests
// (SHA-1 of the fingerprint text, MD5 of files compared before a copy) as lowercase hexadecimal.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zabrel::publish::detail {

// A file descriptor closed when it goes out of scope; -1 holds nothing.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string sha1(std::string_view text);
// Nothing when the file cannot be read.
std::optional<std::string> md5_of_file(const std::filesystem::path& file);

}  // namespace zabrel::publish::detail
