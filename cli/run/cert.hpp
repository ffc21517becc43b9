#pragma once
// `vesk cert`: a browser-trusted certificate for this node's MagicDNS name
// from the Tailscale tool, stored beside the local daemon's configuration
// and named there under `tls_cert` and `tls_key`.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/tailscale_cert.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_cert_command(const std::optional<std::string>& name, bool restart, const std::filesystem::path& config);

using platform::locate_tailscale_cli;
using platform::set_config_string_keys;

}  // namespace vesk::cli
