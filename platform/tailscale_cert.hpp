#pragma once
// A browser-trusted certificate for this node's MagicDNS name from the
// Tailscale tool, stored beside a daemon's config.toml: what `vesk cert`
// does on the command line, and what a daemon does on itself when a client
// asks it to serve `wss`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace vesk::platform {

// TORMIL_TAILSCALE_BIN / VESK_TAILSCALE_BIN as given, else "tailscale" on PATH.
std::filesystem::path locate_tailscale_cli();

// How the tool is run. On a terminal it has no time limit, and `cert`
// shows its output there (it may prompt); a daemon keeps the output and
// gives up on a run that does not end.
struct ToolRuns {
    bool cert_on_terminal = false;
    std::optional<std::chrono::milliseconds> time_limit;
};

// Fails with what to install when the tool is missing or does not run.
Status check_tailscale(const ToolRuns& runs = {});

// The name to certify: `given` without its surrounding blanks, else the
// MagicDNS name `tailscale status` reports for this machine.
Result<std::string> certificate_name(const std::optional<std::string>& given, const ToolRuns& runs = {});

struct CertificateFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// "tls/<name>.crt" and "tls/<name>.key" beside `config`, the folder made.
Result<CertificateFiles> certificate_files_beside(const std::filesystem::path& config, const std::string& name);

// Runs `tailscale cert` into temporary files; once `accept` (when given)
// takes them, they take their names, the key readable by its owner only.
// Refused or failed, nothing is left and files already there stay.
Status obtain_certificate(const std::string& name, const CertificateFiles& files, const ToolRuns& runs,
                          const std::function<Status(const CertificateFiles& staged)>& accept = {});

// Sets top-level string keys by editing the text line by line: a key's line
// above the first table header is replaced, a missing key goes just above it.
std::string set_config_string_keys(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& pairs);

// The config text with `tls_cert` and `tls_key` naming `files` (paths as
// text, any part that is not valid UTF-8 replaced by U+FFFD).
std::string with_certificate(std::string_view config_text, const CertificateFiles& files);

}  // namespace vesk::platform
