#include "cli/run/cert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cli/connect/utf8.hpp"
#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "cli/settings_files.hpp"
#include "platform/local_programs.hpp"
#include "platform/run.hpp"
#include "util/env.hpp"
#include "wire/json.hpp"

namespace vesk::cli {

namespace {

namespace fs = std::filesystem;

// The private key is the owner's alone; the certificate may be read by others.
constexpr mode_t key_file_mode = 0600;
constexpr mode_t certificate_file_mode = 0644;
constexpr std::string_view magicdns_domain = "ts.net";

constexpr const char* tailscale_missing =
    "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
    "Vesk serves the web client over wss:// using a Tailscale HTTPS certificate for the node's MagicDNS name. "
    "Install Tailscale, join the tailnet, and enable HTTPS certificates (admin console: DNS -> HTTPS Certificates), "
    "then retry.\n"
    "If Tailscale is installed at a non-standard path, set VESK_TAILSCALE_BIN.";
constexpr const char* no_domain = "could not determine a domain name - pass one with --name <name>";

Error system_error(int code) { return Error(std::strerror(code)); }

bool tailscale_usable(const fs::path& tool) {
    std::error_code ec;
    if (tool.is_absolute()) return fs::exists(tool, ec);
    auto run = platform::run_program({.argv = {tool.string(), "version"}});
    return run && run->succeeded();
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

Result<std::string> magicdns_name() {
    auto run = platform::run_program({.argv = {locate_tailscale_cli().string(), "status", "--json"}});
    if (!run) {
        return fail(std::move(run.error())
                        .wrap(fmt::format("failed to run `tailscale status` - is the Tailscale CLI installed and on "
                                          "PATH? Pass --name <node>.<tailnet>.{} to skip detection.",
                                          magicdns_domain)));
    }
    if (!run->succeeded()) {
        return fail(fmt::format("`tailscale status` failed: {}", trimmed(connect::utf8_lossy(run->err))));
    }
    auto status = json::parse(connect::utf8_lossy(run->out));
    if (!status) return fail(Error(status.error().text()).wrap("parsing `tailscale status --json`"));
    const std::string* dns_name = nullptr;
    if (const auto* object = status->get<json::Object>()) {
        for (const auto& [key, self] : *object) {
            if (key != "Self") continue;
            if (const auto* members = self.get<json::Object>()) {
                for (const auto& [inner, value] : *members) {
                    if (inner == "DNSName") dns_name = value.get<std::string>();
                    if (inner == "DNSName") break;
                }
            }
            break;
        }
    }
    if (!dns_name) {
        return fail("tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale admin "
                    "console, or pass --name");
    }
    std::string name = *dns_name;
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return fail(no_domain);
    return name;
}

Result<std::string> certificate_name(const std::optional<std::string>& given) {
    if (!given) return magicdns_name();
    std::string name = trimmed(*given);
    if (name.empty()) return fail(no_domain);
    return name;
}

// The tool writes under temporary names; the files take their final names,
// the key readable by its owner only, once both are complete.
Status obtain_certificate(const std::string& name, const fs::path& cert, const fs::path& key) {
    std::string suffix = fmt::format(".tmp-{}", ::getpid());
    fs::path staged_cert = cert.native() + suffix;
    fs::path staged_key = key.native() + suffix;
    auto cleanup = [&] {
        ::unlink(staged_cert.c_str());
        ::unlink(staged_key.c_str());
    };
    auto run = platform::run_program_attached(
        locate_tailscale_cli(), {"cert", "--cert-file", staged_cert.string(), "--key-file", staged_key.string(), name});
    if (!run) {
        cleanup();
        return fail(std::move(run.error())
                        .wrap("failed to run `tailscale cert` - is the Tailscale CLI installed and on PATH? You may "
                              "also need to run this with sudo."));
    }
    if (*run != 0) {
        cleanup();
        return fail(fmt::format(
            "`tailscale cert {}` failed.\nCommon causes:\n"
            "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin console: DNS -> HTTPS "
            "Certificates)\n"
            "  - the command needs elevated privileges (try: sudo vesk cert)\n"
            "  - the name is not this machine's MagicDNS name",
            name));
    }
    Status placed;
    if (::chmod(staged_key.c_str(), key_file_mode) != 0 || ::chmod(staged_cert.c_str(), certificate_file_mode) != 0 ||
        ::rename(staged_key.c_str(), key.c_str()) != 0 || ::rename(staged_cert.c_str(), cert.c_str()) != 0) {
        placed = fail(system_error(errno).wrap(fmt::format("writing {}", display_path(cert.parent_path()))));
    }
    cleanup();
    return placed;
}

}  // namespace

fs::path locate_tailscale_cli() {
    if (auto bin = env_text(env_var_prefixed("TAILSCALE_BIN"))) return fs::path(*bin);
    return "tailscale";
}

std::string set_config_string_keys(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> lines;
    for (std::string_view rest = text; !rest.empty();) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    for (const auto& [key, value] : pairs) {
        std::string escaped;
        for (char c : value) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        std::string new_line = fmt::format("{} = \"{}\"", key, escaped);
        std::size_t header = lines.size();
        bool replaced = false;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            std::string_view line = trim_unicode(lines[k]);
            if (line.empty()) continue;
            if (line.front() == '[') {
                header = k;
                break;
            }
            auto equals = line.find('=');
            if (equals != std::string_view::npos && trim_unicode(line.substr(0, equals)) == key) {
                lines[k] = new_line;
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header), new_line);
    }
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) out += '\n';
        out += lines[k];
    }
    if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
    return out;
}

Status run_cert_command(const std::optional<std::string>& name, bool restart, const fs::path& config) {
    std::error_code ec;
    if (!fs::exists(config, ec)) {
        return fail(fmt::format("no daemon config at {} - run `vesk install` first, or pass the correct config path",
                                display_path(config)));
    }
    if (!tailscale_usable(locate_tailscale_cli())) return fail(tailscale_missing);
    VESK_TRY(auto domain, certificate_name(name));
    exchange::print_out(fmt::format("Provisioning a TLS certificate for: {}\n", domain));
    if (!config.has_relative_path()) return fail("config path has no parent directory");
    fs::path tls_dir = config.parent_path() / "tls";
    fs::create_directories(tls_dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", display_path(tls_dir))));
    fs::path cert = tls_dir / (domain + ".crt");
    fs::path key = tls_dir / (domain + ".key");
    VESK_TRY_STATUS(obtain_certificate(domain, cert, key));
    auto text = read_utf8_file(config);
    if (!text) return fail(std::move(text.error()).wrap(fmt::format("reading {}", display_path(config))));
    std::string updated = set_config_string_keys(*text, {{"tls_cert", display_path(cert)}, {"tls_key", display_path(key)}});
    // Replaced through a temporary file: a failed write keeps the old file whole.
    if (auto written = write_private_file(config, updated); !written) {
        return fail(std::move(written.error()).wrap(fmt::format("writing {}", display_path(config))));
    }
    exchange::print_out(fmt::format("Wrote certificate: {}\nWrote private key: {}\nUpdated {} (tls_cert / tls_key set).\n",
                                    display_path(cert), display_path(key), display_path(config)));
    if (restart) return fail("--restart is only supported on systemd hosts; restart veskd manually");
    exchange::print_out(fmt::format(
        "\nRestart the daemon to start serving wss://, then connect the web client to:\n"
        "  {}:<port>   (with TLS enabled)\n\n"
        "Restart with:  vesk cert --restart   (or: sudo systemctl restart veskd)\n\n"
        "Note: Tailscale certificates expire after ~90 days. Re-run `vesk cert` to renew (then restart the daemon).\n",
        domain));
    return {};
}

}  // namespace vesk::cli
