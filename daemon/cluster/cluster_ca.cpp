#include "daemon/cluster/cluster_ca.hpp"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

#include "daemon/projects/files.hpp"

namespace vesk::daemon::cluster {
namespace {

constexpr const char* ca_name = "vesk cluster CA";
constexpr const char* key_label = "vesk cluster CA key";
// The CA certificate's fields are fixed so that every node writes it alike.
constexpr long ca_serial = 1;
constexpr const char* ca_not_before = "20240101000000Z";
constexpr const char* ca_not_after = "20991231235959Z";
constexpr long member_days = 3650;

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

Result<Pkey> ca_key(const std::string& token) {
    std::array<unsigned char, 32> seed{};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(token.data()),
                                         static_cast<int>(token.size())) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(key_label),
                                          static_cast<int>(std::char_traits<char>::length(key_label))) > 0;
    std::size_t length = seed.size();
    ok = ok && EVP_PKEY_derive(ctx, seed.data(), &length) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return fail("cannot derive the cluster CA key");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) return fail("cannot make the cluster CA key");
    return key;
}

Result<Pkey> fresh_key() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_keygen(ctx, &key) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return fail("cannot make a member key");
    return Pkey(key);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

void set_name(X509_NAME* name, const char* common_name) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
}

Result<Cert> ca_certificate(EVP_PKEY* key) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca_serial);
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), ca_not_before);
    ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), ca_not_after);
    set_name(X509_get_subject_name(cert.get()), ca_name);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(cert.get(), key, nullptr) <= 0) return fail("cannot sign the cluster CA certificate");
    return cert;
}

std::string alt_names(const std::vector<std::string>& hosts) {
    std::string out = "IP:127.0.0.1,DNS:localhost";
    for (const auto& h : hosts) {
        if (h.empty() || h == "127.0.0.1" || h == "localhost") continue;
        unsigned char buffer[16];
        bool ip = ::inet_pton(AF_INET, h.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, h.c_str(), buffer) == 1;
        out += (ip ? ",IP:" : ",DNS:") + h;
    }
    return out;
}

Result<Cert> member_certificate(EVP_PKEY* member, X509* ca, EVP_PKEY* ca_key, const std::vector<std::string>& hosts) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    std::array<unsigned char, 16> serial{};
    RAND_bytes(serial.data(), serial.size());
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial.data(), serial.size(), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), member_days * 24 * 3600);
    set_name(X509_get_subject_name(cert.get()), "vesk cluster member");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    X509_set_pubkey(cert.get(), member);
    add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth,clientAuth");
    add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid");
    auto names = alt_names(hosts);
    add_extension(cert.get(), ca, NID_subject_alt_name, names.c_str());
    if (X509_sign(cert.get(), ca_key, nullptr) <= 0) return fail("cannot sign the member certificate");
    return cert;
}

std::string pem_of(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    auto n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    auto n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Result<MemberCertificates> write_member_certificates(const std::string& cluster_token,
                                                     const std::vector<std::string>& hosts,
                                                     const std::filesystem::path& folder) {
    if (cluster_token.empty()) return fail("the cluster has no token");
    VESK_TRY(auto signer, ca_key(cluster_token));
    VESK_TRY(auto ca, ca_certificate(signer.get()));
    VESK_TRY(auto key, fresh_key());
    VESK_TRY(auto cert, member_certificate(key.get(), ca.get(), signer.get(), hosts));
    VESK_TRY_STATUS(ensure_private_dir(folder));
    MemberCertificates out{.ca = folder / "ca.crt", .cert = folder / "member.crt", .key = folder / "member.key"};
    VESK_TRY_STATUS(write_private_file(out.ca, pem_of(ca.get())));
    VESK_TRY_STATUS(write_private_file(out.cert, pem_of(cert.get())));
    VESK_TRY_STATUS(write_private_file(out.key, pem_of(key.get())));
    return out;
}

}  // namespace vesk::daemon::cluster
