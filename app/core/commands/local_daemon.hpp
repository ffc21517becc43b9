#pragma once
// What the local-daemon commands share: the installer's one-line summary,
// the installed program's version, and the texts of refused rights.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/codec.hpp"

namespace vesk::app {

struct InstallResult {
    std::string node_name;
    std::string bind;
    std::uint16_t port = 0;
    std::string token;
    std::string binary;
    std::string config;
    bool operator==(const InstallResult&) const = default;
};

// The last line of `output` whose first non-blank character is "{", read as
// an InstallResult by the wire rules (all six members required, others
// skipped; "JSON parse error: " and the reader's text; "no JSON summary in
// install output:" and the output when there is none).
std::expected<InstallResult, std::string> parse_install_summary(std::string_view output);
// Members in the order above.
std::string install_result_json(const InstallResult& r);

// The last word `program --version` prints within 1.5 s; none otherwise.
std::optional<std::string> read_binary_version(const std::filesystem::path& program);

// `vesk` beside the running program, else the bare name (found on PATH).
std::string find_bundled_cli();

// Whether a program's output says it lacked the rights.
bool is_access_denied(std::string_view text);

// Where this machine reaches a daemon bound to `bind`: loopback for an
// any-address bind.
std::string local_host_of(const std::string& bind);

// Writes the cluster settings of a join into the local config.toml (the
// token, the peers, `local_ip` with the client port as the one advertised
// address; everything else kept) and gives the local peer address,
// `local_ip` and the peer port.
std::expected<std::string, std::string> write_join_config(const std::string& local_ip, const std::string& cluster_token,
                                                          const std::vector<std::string>& remote_peers);

}  // namespace vesk::app

VESK_WIRE_DECLARE(vesk::app::InstallResult);
