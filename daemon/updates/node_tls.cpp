#include "daemon/updates/node_tls.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "daemon/config.hpp"
#include "daemon/server/tls_context.hpp"
#include "platform/tailscale_cert.hpp"
#include "util/files.hpp"

namespace vesk::daemon::updates {

namespace {

constexpr mode_t config_file_mode = 0600;
// Issuing takes the tool some seconds (it asks the certificate authority);
// a run that hangs must not hold a worker of the daemon for ever.
constexpr std::chrono::seconds tool_time_limit{120};

// One setup at a time: two would share the tool's temporary file names and
// the config file.
std::mutex setup_mutex;

// The name becomes the files' names: a host name, never a path.
Status check_host_name(const std::string& name) {
    bool fits = name.front() != '.' && name.find("..") == std::string::npos;
    for (char c : name) {
        fits = fits && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    }
    if (fits) return {};
    return fail(fmt::format("`{}` is not a host name: a certificate is for a name of letters, digits, hyphens and dots",
                            name));
}

// A pair the daemon's port could not load would keep the next start from
// listening at all: it is tried before it takes its names.
Status loads_as_the_port_would(const platform::CertificateFiles& staged) {
    auto loaded = server_tls_context(staged.cert, staged.key);
    if (!loaded) return fail(std::move(loaded.error()).wrap("the certificate Tailscale issued does not load"));
    return {};
}

// The config as the next start will read it: one the daemon starts with,
// or it is not written.
Result<std::string> config_with(std::string_view text, const std::filesystem::path& config,
                                const platform::CertificateFiles& files) {
    auto updated = platform::with_certificate(text, files);
    auto parsed = parse_config(updated);
    if (!parsed) return fail(std::move(parsed.error()).wrap(fmt::format("{} would not be read", config.string())));
    VESK_TRY_STATUS(check_config(*parsed));
    return updated;
}

}  // namespace

Result<TlsSetup> set_up_tls(const std::filesystem::path& config, const std::optional<std::string>& tailscale_name) {
    const platform::ToolRuns runs{.time_limit = tool_time_limit};
    std::lock_guard lock(setup_mutex);
    VESK_TRY_STATUS(platform::check_tailscale(runs));
    VESK_TRY(auto name, platform::certificate_name(tailscale_name, runs));
    VESK_TRY_STATUS(check_host_name(name));
    // Read before the certificate is asked for: an unreadable config leaves none behind.
    VESK_TRY(auto text, with_context(read_whole_file(config), [&] { return fmt::format("reading {}", config.string()); }));
    VESK_TRY(auto files, platform::certificate_files_beside(config, name));
    VESK_TRY_STATUS(platform::obtain_certificate(name, files, runs, loads_as_the_port_would));
    VESK_TRY(auto updated, config_with(text, config, files));
    VESK_TRY_STATUS(with_context(write_file_atomically(config, updated, config_file_mode),
                                 [&] { return fmt::format("writing {}", config.string()); }));
    return TlsSetup{std::move(name), std::move(files.cert), std::move(files.key)};
}

}  // namespace vesk::daemon::updates
