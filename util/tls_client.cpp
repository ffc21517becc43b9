#include "util/tls_client.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vesk {
namespace {

bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::unexpected<Error> openssl_failure(const char* what) {
    char text[256] = "unknown error";
    if (auto code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    return fail(Error(text).wrap(what));
}

}  // namespace

Status configure_tls_client(SSL_CTX* context) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) return openssl_failure("loading the trusted roots");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return {};
}

Status trust_only_certificate(SSL_CTX* context, const std::string& cert_file) {
    // The file's first certificate only (not the chain after it).
    std::FILE* f = std::fopen(cert_file.c_str(), "r");
    if (!f) return fail(Error(cert_file).wrap("opening the certificate to trust"));
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return openssl_failure("reading the certificate to trust");
    int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(context), cert);
    X509_free(cert);
    if (added != 1) return openssl_failure("trusting the certificate");
    // The certificate itself is the anchor, CA-issued or not.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return {};
}

Status expect_tls_peer(SSL* ssl, const std::string& host) {
    if (is_ip_literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            return openssl_failure("setting the expected peer address");
        }
        return {};
    }
    if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        return openssl_failure("setting the expected peer name");
    }
    return {};
}

std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace vesk
