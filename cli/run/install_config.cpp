#include "cli/run/install_config.hpp"

#include <fmt/format.h>

#include "cli/settings_files.hpp"

namespace vesk::cli {

namespace {

std::string toml_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += toml_basic_string(items[i]);
    }
    return out + "]";
}

void line(std::string& out, std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, value);
}

}  // namespace

std::string install_config_text(const InstallConfig& c) {
    std::string out;
    line(out, "bind", toml_basic_string(c.bind));
    line(out, "port", std::to_string(c.port));
    line(out, "token", toml_basic_string(c.token));
    line(out, "display_name", toml_basic_string(c.display_name));
    line(out, "claude_bin", toml_basic_string(c.claude_bin));
    if (c.default_working_dir) line(out, "default_working_dir", toml_basic_string(*c.default_working_dir));
    if (c.user_secret) line(out, "user_secret", toml_basic_string(*c.user_secret));
    if (c.cluster) {
        out += "\n[cluster]\n";
        line(out, "cluster_token", toml_basic_string(c.cluster->cluster_token));
        line(out, "peer_port", std::to_string(c.cluster->peer_port));
        if (!c.cluster->peers.empty()) line(out, "peers", toml_array(c.cluster->peers));
        if (!c.cluster->advertise_addresses.empty())
            line(out, "advertise_addresses", toml_array(c.cluster->advertise_addresses));
    }
    return out;
}

}  // namespace vesk::cli
