#pragma once
// `vesk install`: the daemon and the run-as helper written into the install
// folder, config.toml written, the service set up and the daemon started.
// No connection and no token are needed.

#include <optional>
#include <string>

#include "cli/tree/cli.hpp"
#include "util/error.hpp"

namespace vesk::cli {

inline constexpr std::uint16_t install_default_port = 9178;
inline constexpr std::uint16_t install_default_peer_port = 9179;
inline constexpr const char* install_default_bind = "0.0.0.0";
inline constexpr const char* install_default_node_name = "my-node";

Status run_install(const cmd::Install& options);

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string generate_auth_token();

// Digits with an optional leading "+", 0..65535.
std::optional<std::uint16_t> parse_port_answer(std::string_view text);

}  // namespace vesk::cli
