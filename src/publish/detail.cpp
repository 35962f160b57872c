/*
 * Computes digests through OpenSSL's EVP interface, SHA-1 in one call and MD5 block by block, both
 * ending in the same hexadecimal conversion. A SHA-1 failure throws, while an MD5 failure yields
 * an empty optional, which same_file in folder.cpp takes as "not the same".
 */
#include "publish/detail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <memory>

#include "base/error.hpp"

namespace zabrel::publish::detail {

namespace {

std::string hex(const unsigned char* bytes, unsigned int size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits go first: byte 0x3f gives "3", then "f".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha1(std::string_view text) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), bytes, &size, EVP_sha1(), nullptr) != 1)
        throw Error("SHA-1 is not available");
    return hex(bytes, size);
}

std::optional<std::string> md5_of_file(const std::filesystem::path& file) {
    const Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero means end of file, so an empty file still gets a digest; a negative count is a
            // read error.
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) == 1;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), bytes, &size) != 1) return std::nullopt;
    return hex(bytes, size);
}

}  // namespace zabrel::publish::detail
