#pragma once
// The client side of TLS to a daemon, written once for every program: which
// roots are trusted and which name the certificate must carry.
#include <string>

#include "util/error.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vesk {

// Peer verification on, trust roots from the system (or SSL_CERT_FILE).
Status configure_tls_client(SSL_CTX* context);

// Peer verification on, and the one trusted certificate the one in
// `cert_file` (PEM): a program reaching its own TLS port on loopback.
Status trust_only_certificate(SSL_CTX* context, const std::string& cert_file);

// The certificate must name `host` (without IPv6 brackets): an IP literal is
// checked against the certificate's IP addresses, a name against its DNS
// names and sent as SNI.
Status expect_tls_peer(SSL* ssl, const std::string& host);

// "[::1]" -> "::1"; other hosts unchanged.
std::string bare_host(const std::string& host);

}  // namespace vesk
