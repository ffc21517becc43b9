#include "daemon/server/tls_context.hpp"

#include <fmt/format.h>

namespace vesk::daemon {

namespace ssl = boost::asio::ssl;

Result<ssl::context> server_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(cert.string(), ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("loading the TLS certificate {}", cert.string())));
    ctx.use_private_key_file(key.string(), ssl::context::pem, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("loading the TLS key {}", key.string())));
    // A key of another kind than the certificate's loads beside it and fails
    // only each handshake.
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        return fail(fmt::format("the TLS key {} is not the key of the certificate {}", key.string(), cert.string()));
    }
    return ctx;
}

}  // namespace vesk::daemon
