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

Result<std::unique_ptr<MemoryTls>> MemoryTls::over_memory(SSL* ssl) {
    std::unique_ptr<MemoryTls> tls(new MemoryTls(ssl));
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
    return tls;
}

Result<std::unique_ptr<MemoryTls>> MemoryTls::client(SSL_CTX* context, const std::string& host) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return fail("TLS: " + last_tls_error());
    VESK_TRY(auto tls, over_memory(ssl));
    VESK_TRY_STATUS(expect_tls_peer(ssl, host));
    SSL_set_connect_state(ssl);
    return tls;
}

Result<std::unique_ptr<MemoryTls>> MemoryTls::server(SSL_CTX* context) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return fail("TLS: " + last_tls_error());
    VESK_TRY(auto tls, over_memory(ssl));
    SSL_set_accept_state(ssl);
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
    if (bytes.empty()) return;
    BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size()));
    unread_ = true;
}

// The session is asked only when something came that it has not seen: each
// call (and the error queue's clearing before it) costs about a microsecond,
// and a reader calls this before every read of its socket.
bool MemoryTls::read(std::string& into) {
    if (!unread_) return open_;
    char buf[16 * 1024];
    for (;;) {
        ERR_clear_error();
        int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            // Nothing left in the record or behind it: the next call would
            // only say so.
            if (SSL_pending(ssl_) == 0 && BIO_ctrl_pending(SSL_get_rbio(ssl_)) == 0) {
                unread_ = false;
                return true;
            }
            continue;
        }
        unread_ = false;
        open_ = SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
        return open_;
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
