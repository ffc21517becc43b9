#pragma once
// `vesk cert`: a browser-trusted certificate for this node's MagicDNS name
// from the Tailscale tool, stored beside the local daemon's configuration
// and named there under `tls_cert` and `tls_key`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace vesk::cli {

Status run_cert_command(const std::optional<std::string>& name, bool restart, const std::filesystem::path& config);

// TORMIL_TAILSCALE_BIN / VESK_TAILSCALE_BIN as given, else "tailscale" on PATH.
std::filesystem::path locate_tailscale_cli();

// Sets top-level string keys by editing the text line by line: a key's line
// above the first table header is replaced, a missing key goes just above it.
std::string set_config_string_keys(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vesk::cli
