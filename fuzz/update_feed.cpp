// The envelope and manifest readers on any bytes. The fuzzer's bytes are signed with a key of
// its own first, so that they reach the JSON readers behind the signature check: an envelope
// gives back exactly the bytes it carries, the manifest reader and the check result never fail
// but with an update failure, and no file name they let through could leave the update folder.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "update/feed.hpp"

namespace update = zabrel::update;

namespace {

struct Signer {
    EVP_PKEY* key = nullptr;
    update::Source source;
    Signer() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &size);
        source.keys = {update::base64(std::string_view(reinterpret_cast<const char*>(raw), size))};
        source.manual = "https://zabrel.example/manual/";
    }
    std::string sign(std::string_view bytes) const {
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(context);
        return update::base64(std::string_view(reinterpret_cast<const char*>(signature), size));
    }
};

void check_names(const zabrel::Json& manifest) {
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return;
    for (const auto& [platform, entry] : platforms->items()) {
        const auto name = update::plain_file_name(update::entry_file(entry));
        if (!name) continue;
        if (name->empty() || name->front() == '.' || name->find_first_of("/\\") != std::string::npos) std::abort();
        if (name->ends_with(".part")) std::abort();
        try {
            // The address stays in the feed's folder: nothing after it but the encoded name.
            const std::string url = update::build_url("https://h/dl/", entry);
            if (!url.starts_with("https://h/dl/") || url.find('/', 13) != std::string::npos) std::abort();
        } catch (const update::UpdateFailure&) {
            std::abort();  // a plain name is always a usable address
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer;
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            const std::string envelope =
                zabrel::Json{{"signed", update::base64(bytes)}, {"sigs", {"x", signer.sign(bytes)}}}.dump();
            if (update::open_envelope(signer.source, envelope) != bytes) std::abort();
            const zabrel::Json manifest = update::parse_manifest(bytes);
            const zabrel::Json result = update::check_result(manifest, "1.0.0", "linux-x64", std::time(nullptr));
            if (!result["platforms"].is_array() || !result["newer"].is_boolean()) std::abort();
            check_names(manifest);
        } else {
            // Raw envelope text: refused or verified, never anything else.
            update::open_envelope(signer.source, bytes);
        }
    } catch (const update::UpdateFailure&) {
    }
    update::days_since(bytes, 0);
    update::parse_version(bytes);
    return 0;
}
