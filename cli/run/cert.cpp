#include "cli/run/cert.hpp"

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "cli/settings_files.hpp"

namespace vesk::cli {

namespace fs = std::filesystem;

Status run_cert_command(const std::optional<std::string>& name, bool restart, const fs::path& config) {
    std::error_code ec;
    if (!fs::exists(config, ec)) {
        return fail(fmt::format("no daemon config at {} - run `vesk install` first, or pass the correct config path",
                                display_path(config)));
    }
    VESK_TRY_STATUS(platform::check_tailscale());
    VESK_TRY(auto domain, platform::certificate_name(name));
    exchange::print_out(fmt::format("Provisioning a TLS certificate for: {}\n", domain));
    VESK_TRY(auto files, platform::certificate_files_beside(config, domain));
    VESK_TRY_STATUS(platform::obtain_certificate(domain, files, {.cert_on_terminal = true}));
    auto text = read_utf8_file(config);
    if (!text) return fail(std::move(text.error()).wrap(fmt::format("reading {}", display_path(config))));
    // Replaced through a temporary file: a failed write keeps the old file whole.
    if (auto written = write_private_file(config, platform::with_certificate(*text, files)); !written) {
        return fail(std::move(written.error()).wrap(fmt::format("writing {}", display_path(config))));
    }
    exchange::print_out(fmt::format("Wrote certificate: {}\nWrote private key: {}\nUpdated {} (tls_cert / tls_key set).\n",
                                    display_path(files.cert), display_path(files.key), display_path(config)));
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
