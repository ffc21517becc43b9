#pragma once
// The TLS side of the daemon's port: its certificate chain and private key,
// loaded and checked to belong together. Also what a new certificate is
// tried with before the daemon is told to serve it.

#include <filesystem>

#include <boost/asio/ssl/context.hpp>

#include "util/error.hpp"

namespace vesk::daemon {

Result<boost::asio::ssl::context> server_tls_context(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace vesk::daemon
