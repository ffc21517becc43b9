#include "platform/tailscale_cert.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/local_programs.hpp"
#include "platform/run.hpp"
#include "util/env.hpp"
#include "util/unicode.hpp"
#include "util/utf8_lossy.hpp"
#include "wire/json.hpp"

namespace vesk::platform {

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

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

Result<RunOutcome> run_captured(const std::vector<std::string>& args, const ToolRuns& runs) {
    std::vector<std::string> argv = {locate_tailscale_cli().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program({.argv = std::move(argv), .time_limit = runs.time_limit});
}

// A run given up at the time limit.
Error no_end(std::string_view command, const ToolRuns& runs) {
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(runs.time_limit.value_or(std::chrono::seconds(0)));
    return Error(fmt::format("`tailscale {}` did not end within {} s", command, limit.count()));
}

Result<std::string> magicdns_name(const ToolRuns& runs) {
    auto run = run_captured({"status", "--json"}, runs);
    if (!run) {
        return fail(std::move(run.error())
                        .wrap(fmt::format("failed to run `tailscale status` - is the Tailscale CLI installed and on "
                                          "PATH? Pass --name <node>.<tailnet>.{} to skip detection.",
                                          magicdns_domain)));
    }
    if (run->timed_out) return fail(no_end("status", runs));
    if (!run->succeeded()) return fail(fmt::format("`tailscale status` failed: {}", trimmed(utf8_lossy(run->err))));
    auto status = json::parse(utf8_lossy(run->out));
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

// The exit status of `tailscale cert`; none when it was given up.
Result<std::optional<int>> run_cert(const std::vector<std::string>& args, const ToolRuns& runs) {
    if (runs.cert_on_terminal) {
        VESK_TRY(auto status, run_program_attached(locate_tailscale_cli(), args));
        return std::optional<int>(status);
    }
    VESK_TRY(auto run, run_captured(args, runs));
    if (run.timed_out) return std::optional<int>();
    return std::optional<int>(run.exit_code.value_or(128 + run.signal.value_or(0)));
}

Status place(const CertificateFiles& staged, const CertificateFiles& files) {
    if (::chmod(staged.key.c_str(), key_file_mode) != 0 || ::chmod(staged.cert.c_str(), certificate_file_mode) != 0 ||
        ::rename(staged.key.c_str(), files.key.c_str()) != 0 || ::rename(staged.cert.c_str(), files.cert.c_str()) != 0) {
        return fail(system_error(errno).wrap(fmt::format("writing {}", utf8_lossy(files.cert.parent_path().native()))));
    }
    return {};
}

}  // namespace

fs::path locate_tailscale_cli() {
    if (auto bin = env_text(env_var_prefixed("TAILSCALE_BIN"))) return fs::path(*bin);
    return "tailscale";
}

Status check_tailscale(const ToolRuns& runs) {
    auto tool = locate_tailscale_cli();
    std::error_code ec;
    if (tool.is_absolute()) {
        if (fs::exists(tool, ec)) return {};
    } else if (auto run = run_captured({"version"}, runs); run && run->succeeded()) {
        return {};
    }
    return fail(tailscale_missing);
}

Result<std::string> certificate_name(const std::optional<std::string>& given, const ToolRuns& runs) {
    if (!given) return magicdns_name(runs);
    std::string name = trimmed(*given);
    if (name.empty()) return fail(no_domain);
    return name;
}

Result<CertificateFiles> certificate_files_beside(const fs::path& config, const std::string& name) {
    if (!config.has_relative_path()) return fail("config path has no parent directory");
    fs::path tls_dir = config.parent_path() / "tls";
    std::error_code ec;
    fs::create_directories(tls_dir, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", utf8_lossy(tls_dir.native()))));
    return CertificateFiles{tls_dir / (name + ".crt"), tls_dir / (name + ".key")};
}

// The tool writes under temporary names; the files take their final names
// once both are complete.
Status obtain_certificate(const std::string& name, const CertificateFiles& files, const ToolRuns& runs,
                          const std::function<Status(const CertificateFiles& staged)>& accept) {
    std::string suffix = fmt::format(".tmp-{}", ::getpid());
    CertificateFiles staged{files.cert.native() + suffix, files.key.native() + suffix};
    auto cleanup = [&] {
        ::unlink(staged.cert.c_str());
        ::unlink(staged.key.c_str());
    };
    auto run = run_cert({"cert", "--cert-file", staged.cert.string(), "--key-file", staged.key.string(), name}, runs);
    if (!run) {
        cleanup();
        return fail(std::move(run.error())
                        .wrap("failed to run `tailscale cert` - is the Tailscale CLI installed and on PATH? You may "
                              "also need to run this with sudo."));
    }
    if (!*run) {
        cleanup();
        return fail(no_end("cert", runs));
    }
    if (**run != 0) {
        cleanup();
        return fail(fmt::format(
            "`tailscale cert {}` failed.\nCommon causes:\n"
            "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin console: DNS -> HTTPS "
            "Certificates)\n"
            "  - the command needs elevated privileges (try: sudo vesk cert)\n"
            "  - the name is not this machine's MagicDNS name",
            name));
    }
    Status placed = accept ? accept(staged) : Status{};
    if (placed) placed = place(staged, files);
    cleanup();
    return placed;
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

std::string with_certificate(std::string_view config_text, const CertificateFiles& files) {
    return set_config_string_keys(config_text,
                                  {{"tls_cert", utf8_lossy(files.cert.native())}, {"tls_key", utf8_lossy(files.key.native())}});
}

}  // namespace vesk::platform
