#include "update/local_update.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/dirs.hpp"
#include "platform/program_files.hpp"
#include "platform/run.hpp"
#include "platform/service.hpp"
#include "util/files.hpp"

namespace vesk::update {

Result<std::filesystem::path> local_daemon_config_path() {
    auto dir = platform::config_dir();
    if (!dir) return fail("could not determine config directory");
    return *dir / "config.toml";
}

std::optional<ListenAddress> read_config_listen_address(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse(*text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    ListenAddress address;
    if (auto* bind = table.get_as<std::string>("bind")) address.bind = bind->get();
    if (auto* port = table.get_as<std::int64_t>("port"); port && port->get() > 0 && port->get() <= 65535) {
        address.port = static_cast<std::uint16_t>(port->get());
    }
    return address;
}

Result<std::filesystem::path> stage_program(const std::filesystem::path& current, std::string_view bytes) {
    auto staged = platform::with_suffix(current, ".new");
    VESK_TRY_STATUS(with_context(platform::write_program_bytes(staged, bytes),
                                 [&] { return fmt::format("writing staged binary to {}", staged.string()); }));
    auto trial = platform::run_program({.argv = {staged.string(), "--version"}, .time_limit = trial_run_limit});
    if (!trial || !trial->succeeded()) {
        std::error_code ec;
        std::filesystem::remove(staged, ec);
        std::string why = !trial ? trial.error().message()
                                 : (trial->timed_out ? std::string("it did not end")
                                                     : fmt::format("status {}", trial->exit_code.value_or(-1)));
        return fail(fmt::format("the downloaded {} does not run ({}); nothing was replaced",
                                current.filename().string(), why));
    }
    return staged;
}

Status replace_daemon(const DaemonReplacement& d) {
    auto control = platform::ServiceControl::detect();
    auto address = read_config_listen_address(d.config).value_or(ListenAddress{});
    platform::DaemonService service{
        .program = d.program, .config = d.config, .ready_host = address.bind, .ready_port = address.port};
    bool running = control.manager() == platform::ServiceManager::systemd || platform::recorded_daemon_pid();
    VESK_TRY_STATUS(platform::replace_program(d.program, d.staged));
    if (!running && !d.start_when_stopped) return {};
    auto restarted = control.restart(service);
    if (restarted) return {};
    auto error = std::move(restarted.error());
    if (platform::restore_program(d.program)) (void)control.restart(service);
    return fail(std::move(error).wrap("restarting the daemon with the new veskd failed; the old veskd is back in place"));
}

}  // namespace vesk::update
