#pragma once
// The local daemon's "config.toml" as the installer writes it: one key a
// line in a fixed order, then the [cluster] table in cluster mode. Values go
// through a TOML string writer, so a quote, backslash or newline in a value
// reads back as the same text and never breaks the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

struct InstallClusterSettings {
    std::string cluster_token;
    std::uint16_t peer_port = 9179;
    std::vector<std::string> peers;
    std::vector<std::string> advertise_addresses;
};

struct InstallConfig {
    std::string bind;
    std::uint16_t port = 0;
    std::string token;
    std::string display_name;
    std::string claude_bin;
    std::optional<std::string> default_working_dir;
    std::optional<std::string> user_secret;
    std::optional<InstallClusterSettings> cluster;
};

std::string install_config_text(const InstallConfig& config);

}  // namespace vesk::cli
