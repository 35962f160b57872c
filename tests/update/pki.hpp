#pragma once
// The tests' own keys and certificates, made with OpenSSL: Ed25519 signing keys, a certificate
// authority, and server certificates for a name or address, valid, expired or self-signed.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zabrel::update::lab {

namespace fs = std::filesystem;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// An Ed25519 key pair that signs manifests.
class SigningKey {
public:
    SigningKey();                           // a new pair
    explicit SigningKey(const fs::path& pem);  // the private key of a PEM file
    std::string public_base64() const;      // the 32 raw bytes of the public key
    std::string sign(std::string_view bytes) const;  // Base64 of the 64-byte signature
    void save(const fs::path& pem) const;   // the private key as PEM

private:
    Pkey m_key;
};

// A certificate authority and the server certificates it issues.
class Authority {
public:
    explicit Authority(std::string_view name = "Zabrel test roots");
    Authority(const fs::path& cert_pem, const fs::path& key_pem);
    void save(const fs::path& cert_pem, const fs::path& key_pem) const;
    void save_cert(const fs::path& cert_pem) const;

    struct Issued {
        std::string cert_pem, key_pem;
    };
    // For an IP address ("127.0.0.1") or a DNS name; valid from `from` to `to` relative to now.
    Issued issue(std::string_view subject, std::chrono::hours from = std::chrono::hours(-1),
                 std::chrono::hours to = std::chrono::hours(24 * 3650)) const;
    // A certificate that signs itself, trusted by no one.
    static Issued self_signed(std::string_view subject);

private:
    Pkey m_key;
    Cert m_cert;
};

// Writes text to a file, creating its folder.
void write(const fs::path& file, std::string_view text);

}  // namespace zabrel::update::lab
