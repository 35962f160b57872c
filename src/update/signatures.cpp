// What vouches for a manifest and a build: strict Base64, Ed25519 signatures by the built-in
// keys over the exact bytes received, and SHA-256 digests.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "update/feed.hpp"

namespace zabrel::update {

namespace {

// The two deleters let unique_ptr own the OpenSSL objects, so they are freed also when a function
// leaves by an exception.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Gives the six-bit value of a character of the standard alphabet: "A" is 0, "a" 26, "0" 52.
// Blanks, line breaks, "=" and the URL variant's "-" and "_" give -1, which makes strict_base64
// refuse the text.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Keys that fail to decode or that the library does not take are skipped.
std::vector<Key> load_keys(const Source& source) {
    std::vector<Key> keys;
    for (const auto& text : source.keys) {
        const auto raw = strict_base64(utf8::trim(text));
        // A raw Ed25519 public key has exactly 32 bytes. An empty text decodes to zero bytes and
        // is dropped here too.
        if (!raw || raw->size() != 32) continue;
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                    reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
        if (key) keys.emplace_back(key);
        // A refused key leaves an entry in the thread's OpenSSL error queue, where a later,
        // unrelated call could take it for its own.
        ERR_clear_error();
    }
    // An empty or wholly broken key list is a refusal, never a reason to skip verification.
    if (keys.empty()) throw fail("trust", "Нечем проверить подпись описания версии");
    return keys;
}

// False covers both a signature that does not match and a failure inside the library: only a
// result of exactly 1 from both calls counts as verified. Running out of memory for the context
// throws instead.
bool verifies(EVP_PKEY* key, std::string_view bytes, std::string_view signature) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    // Ed25519 signs the message itself: one call over the exact bytes, no digest of our own.
    bool ok = EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    ERR_clear_error();
    return ok;
}

// Two lower-case digits for each byte, high half first, so 10 becomes "0a" and the leading zero is
// kept.
std::string hex(const unsigned char* data, unsigned int size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

// Nothing is skipped or repaired: a wrong length, a foreign character or misplaced padding refuses
// the whole text. Empty input is valid and gives an empty string, so callers that need a certain
// length check it themselves.
std::optional<std::string> strict_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may stand only in the last two places of the last group. "TW=E" is refused
            // at "E", because a character follows the padding, and "T===" at its first "=", which
            // is then looked up as an ordinary character.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding) return std::nullopt;  // a character after padding
            v[k] = base64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four values of six bits make 24 bits, that is three bytes; each "=" takes one byte off
        // the end. "TWE=" gives 19, 22, 4 and 0, the group 0x4D6100, and the two bytes "Ma".
        const unsigned group = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(group & 0xff);
    }
    return out;
}

// The inverse of strict_base64, with padding and no line breaks.
std::string base64(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would
        // otherwise become negative and fill the higher bits of the group.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        // One byte left over ends in "==", two in "=": "M" gives "TQ==" and "Ma" gives "TWE=".
        out += n > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw Error("SHA-256 is not available");
    return hex(digest, size);
}

// Gives the same hex form as sha256_hex but reads the file in pieces of CHUNK bytes, so a large
// build is never held in memory whole.
std::string file_sha256(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileError("cannot read " + file.string());
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 is not available");
    std::string piece(CHUNK, '\0');
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and sets the stream's end and fail flags, yet its
        // bytes still belong to the digest; gcount tells how many there are.
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Separates a real read error from the ordinary end of the file; without it the digest of a
    // part would pass for that of the whole.
    if (in.bad()) throw FileError("cannot read " + file.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return hex(digest, size);
}

// Counts the usable keys and not the listed ones. It does not return 0: with no usable key
// load_keys throws.
std::size_t verifiers(const Source& source) { return load_keys(source).size(); }

// One match of any signature with any key is enough, so a manifest signed with several keys is
// accepted by a copy that knows just one of them. The keys are loaded first, so a missing key is
// reported ahead of a missing signature.
void verify_signatures(const Source& source, std::string_view bytes, const std::vector<std::string>& signatures) {
    const auto keys = load_keys(source);
    std::vector<std::string_view> texts;
    for (const auto& text : signatures)
        if (const auto trimmed = utf8::trim(text); !trimmed.empty()) texts.push_back(trimmed);
    if (texts.empty()) throw soft_fail("У описания версии нет подписи");
    std::vector<std::string> decoded;
    for (const auto text : texts)
        if (auto raw = strict_base64(text); raw && raw->size() == SIGNATURE_BYTES) decoded.push_back(std::move(*raw));
    if (decoded.empty()) throw soft_fail("Подпись описания версии испорчена");
    for (const auto& signature : decoded)
        for (const auto& key : keys)
            if (verifies(key.get(), bytes, signature)) return;
    // Reached only with a well-formed signature that matched no key. This is a "trust" failure,
    // kept apart from the soft failures above for a missing or damaged signature.
    throw fail("trust", "Описание версии подписано не нами — скачайте новую версию сами: " + source.manual);
}

void verify_manifest(const Source& source, std::string_view bytes, std::string_view signature) {
    verify_signatures(source, bytes, {std::string(signature)});
}

}  // namespace zabrel::update
