#pragma once
// This node serving `wss` when a client asks: a certificate for its
// MagicDNS name from the Tailscale tool (the one `vesk cert` uses), stored
// beside its config.toml and named there under `tls_cert` and `tls_key`.
// The daemon serves it from its next start; until then, and whenever a step
// fails, the node serves as it did and its config.toml is unchanged.

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace vesk::daemon::updates {

struct TlsSetup {
    std::string name;  // what the certificate is for
    std::filesystem::path cert;
    std::filesystem::path key;
};

// `tailscale_name`, else the name Tailscale reports for this machine.
Result<TlsSetup> set_up_tls(const std::filesystem::path& config, const std::optional<std::string>& tailscale_name);

}  // namespace vesk::daemon::updates
