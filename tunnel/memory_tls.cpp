#include "tunnel/memory_tls.hpp"

#include <algorithm>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "util/tls_client.hpp"

namespace vesk::tunnel {
namespace {

std::string last_tls_error() {
    auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the connection closed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

MemoryTls::MemoryTls(SSL* ssl) : ssl_(ssl) {}
MemoryTls::~MemoryTls() { SSL_free(ssl_); }

Result<std::unique_ptr<MemoryTls>> MemoryTls::client(SSL_CTX* context, const std::string& host) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return fail("TLS: " + last_tls_error());
    std::unique_ptr<MemoryTls> tls(new MemoryTls(ssl));
    VESK_TRY_STATUS(expect_tls_peer(ssl, host));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        return fail("TLS: out of memory");
    }
    // An empty input is "not yet", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(ssl, in, out);  // the session owns both now
    SSL_set_connect_state(ssl);
    return tls;
}

Result<MemoryTls::Step> MemoryTls::handshake() {
    ERR_clear_error();
    int rv = SSL_do_handshake(ssl_);
    if (rv == 1) return Step::done;
    if (SSL_get_error(ssl_, rv) == SSL_ERROR_WANT_READ) return Step::wants_input;
    return fail("TLS: " + last_tls_error());
}

void MemoryTls::feed(std::string_view bytes) {
    // A memory BIO takes all it is given (it grows), so no byte is left over.
    if (!bytes.empty()) BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size()));
}

bool MemoryTls::read(std::string& into) {
    char buf[16 * 1024];
    for (;;) {
        ERR_clear_error();
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    }
}

bool MemoryTls::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ERR_clear_error();
        int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void MemoryTls::take_output(std::string& into) {
    BIO* out = SSL_get_wbio(ssl_);
    auto pending = BIO_ctrl_pending(out);
    if (pending == 0) return;
    auto at = into.size();
    into.resize(at + pending);
    int n = BIO_read(out, into.data() + at, static_cast<int>(pending));
    into.resize(at + static_cast<std::size_t>(std::max(n, 0)));
}

std::size_t MemoryTls::output_bytes() const { return BIO_ctrl_pending(SSL_get_wbio(ssl_)); }

}  // namespace vesk::tunnel
