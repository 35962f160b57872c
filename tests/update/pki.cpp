/*
 * Makes fresh Ed25519 and P-256 keys and X.509 certificates in memory with OpenSSL and hands them
 * out as PEM or Base64 text. Fresh key pairs come from new_key and certificates from make_cert,
 * which signs either with an issuer's key or with the certificate's own; SigningKey and Authority
 * build on these two. PEM text is assembled in memory BIOs and reaches the disk through write,
 * which also creates the folder. Checked OpenSSL failures go through failed and surface as
 * std::runtime_error. One serial counter is shared by the certificates of the whole process.
 */
#include "pki.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "update/feed.hpp"

namespace zabrel::update::lab {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Takes the oldest entry off this thread's OpenSSL error queue, so call it straight after the
// OpenSSL call that failed.
[[noreturn]] void failed(const char* what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
}

Pkey new_key(int type) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(type, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1) failed("keygen");
    // The curve can be set only after keygen_init. Ed25519 has no curve parameter, so the step is
    // for EC keys alone.
    if (type == EVP_PKEY_EC && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context, NID_X9_62_prime256v1) != 1) failed("curve");
    if (EVP_PKEY_keygen(context, &key) != 1) failed("keygen");
    EVP_PKEY_CTX_free(context);
    return Pkey(key);
}

// The pointer leads into the BIO's own buffer, which has no terminator: the text is copied by
// length while the BIO is still alive.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // With no cipher given the key is written unencrypted, so reading it back needs no passphrase.
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) failed("key pem");
    return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(bio.get(), cert) != 1) failed("cert pem");
    return bio_text(bio.get());
}

// A file that cannot be opened gives an empty string, not an exception; the PEM readers then find
// nothing and their callers throw.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The context supplies the certificates from which computed values are made: "hash" is taken from
// the subject's public key, so that key must be set first. X509_add_ext stores a copy, hence the
// free here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) failed("extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer means self-signed, and issuer_key must then be the certificate's own key. The
// times are offsets from now; two negative ones give an expired certificate.
Cert make_cert(std::string_view subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool authority,
               std::chrono::hours from, std::chrono::hours to) {
    static long serial = 1000;
    Cert cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the one that has extensions.
    X509_set_version(cert.get(), 2);
    // The counter separates certificates made in the same second, the clock separates runs: the
    // first one at a remainder of 42 gets 1001 + 42000 = 43001.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial + static_cast<long>(::time(nullptr) % 100000) * 1000);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(from.count() * 3600));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(to.count() * 3600));
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string cn(subject);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate copies the issuer from its own subject, so the subject's name has
    // to be filled in before this point.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        const bool address = cn.find_first_not_of("0123456789.") == std::string::npos;
        const std::string alt = (address ? "IP:" : "DNS:") + cn;
        add_extension(cert.get(), signer, NID_subject_alt_name, alt.c_str());
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers everything set above. The call returns the
    // signature's size, and 0 on failure.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) failed("sign cert");
    return cert;
}

}  // namespace

SigningKey::SigningKey() : m_key(new_key(EVP_PKEY_ED25519)) {}

SigningKey::SigningKey(const fs::path& pem) {
    const std::string text = read_file(pem);
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    m_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!m_key) failed("read signing key");
}

std::string SigningKey::public_base64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size) != 1) failed("public key");
    return base64(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string SigningKey::sign(std::string_view bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 does its own hashing, so the digest stays null and the message is signed in one
    // call, without updates.
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        failed("sign");
    EVP_MD_CTX_free(context);
    return base64(std::string_view(reinterpret_cast<const char*>(signature), size));
}

void SigningKey::save(const fs::path& pem) const { write(pem, key_pem(m_key.get())); }

Authority::Authority(std::string_view name) : m_key(new_key(EVP_PKEY_EC)) {
    m_cert = make_cert(name, m_key.get(), nullptr, m_key.get(), true, std::chrono::hours(-24),
                       std::chrono::hours(24 * 3650));
}

// The two files must belong to one pair, as save writes them.
Authority::Authority(const fs::path& cert_file, const fs::path& key_file) {
    const std::string cert_text = read_file(cert_file), key_text = read_file(key_file);
    Bio cert_bio(BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size())));
    Bio key_bio(BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())));
    m_cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    m_key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!m_cert || !m_key) failed("read authority");
}

void Authority::save(const fs::path& cert_file, const fs::path& key_file) const {
    save_cert(cert_file);
    write(key_file, key_pem(m_key.get()));
}

void Authority::save_cert(const fs::path& cert_file) const { write(cert_file, cert_pem(m_cert.get())); }

Authority::Issued Authority::issue(std::string_view subject, std::chrono::hours from, std::chrono::hours to) const {
    Pkey key = new_key(EVP_PKEY_EC);
    // The authority's certificate gives the issuer's name and its key the signature. The result
    // holds this certificate alone, without the authority's.
    Cert cert = make_cert(subject, key.get(), m_cert.get(), m_key.get(), false, from, to);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

Authority::Issued Authority::self_signed(std::string_view subject) {
    Pkey key = new_key(EVP_PKEY_EC);
    Cert cert = make_cert(subject, key.get(), nullptr, key.get(), false, std::chrono::hours(-1),
                          std::chrono::hours(24 * 365));
    return {cert_pem(cert.get()), key_pem(key.get())};
}

void write(const fs::path& file, std::string_view text) {
    // A bare file name has no parent, and create_directories reports an error for an empty path.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace zabrel::update::lab
