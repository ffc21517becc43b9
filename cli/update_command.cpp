#include "cli/update_command.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cli/local_config.hpp"
#include "cli/local_config_commands.hpp"
#include "cli/program_files.hpp"
#include "cli/settings_files.hpp"
#include "cli/update_source.hpp"
#include "platform/run.hpp"
#include "platform/service.hpp"
#include "util/log.hpp"
#include "util/remote_update.hpp"
#include "util/version.hpp"

namespace vesk::cli {
namespace {

using wire::RemoteArtifactKind;

// A new program must answer `--version` within this time before it replaces an old one.
constexpr std::chrono::seconds trial_run_limit{30};

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Result<std::string> download(const update::HttpClient& client, const std::string& manifest_url,
                             const wire::RemoteArtifact& artifact) {
    return with_context(update::download_remote_update_artifact_bytes(client, manifest_url, artifact), [&] {
        return fmt::format("downloading {} from remote manifest", artifact.filename);
    });
}

// Writes the new program beside the old one as NAME.new and runs it once.
Result<std::filesystem::path> stage(const std::filesystem::path& current, std::string_view bytes) {
    auto staged = with_suffix(current, ".new");
    VESK_TRY_STATUS(with_context(write_program_bytes(staged, bytes),
                                 [&] { return fmt::format("writing staged binary to {}", display_path(staged)); }));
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

struct DaemonUpdate {
    std::filesystem::path program;
    std::filesystem::path staged;
    std::filesystem::path config;
};

// Replaces the daemon's file and restarts it through its service; on a
// failed restart the old program is put back and started again.
Status replace_daemon(const DaemonUpdate& d) {
    auto control = platform::ServiceControl::detect();
    auto address = read_config_listen_address(d.config).value_or(ListenAddress{});
    platform::DaemonService service{
        .program = d.program, .config = d.config, .ready_host = address.bind, .ready_port = address.port};
    bool running = control.manager() == platform::ServiceManager::systemd || platform::recorded_daemon_pid();
    VESK_TRY_STATUS(replace_program(d.program, d.staged));
    if (!running) return {};
    auto restarted = control.restart(service);
    if (restarted) return {};
    auto error = std::move(restarted.error());
    if (restore_program(d.program)) (void)control.restart(service);
    return fail(std::move(error).wrap("restarting the daemon with the new veskd failed; the old veskd is back in place"));
}

}  // namespace

std::optional<VersionNumbers> parse_version_numbers(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find('.');
    auto minor = parse_number(rest.substr(0, second));
    if (!major || !minor) return std::nullopt;
    std::uint64_t patch = 0;
    if (second != std::string_view::npos) patch = parse_number(rest.substr(second + 1)).value_or(0);
    return VersionNumbers{*major, *minor, patch};
}

bool is_newer_version(std::string_view remote) {
    auto theirs = parse_version_numbers(remote);
    auto ours = parse_version_numbers(version);
    if (theirs && ours) return *theirs > *ours;
    return remote != version;
}

Status run_self_update(const cmd::Update& o) {
    auto key = update::current_platform_key();
    if (!key) return fail("self-update: this CLI is built for an unsupported platform");
    VESK_TRY(auto source, resolve_update_source(o.from, o.channel, o.remote_token));
    out(fmt::format("Fetching update manifest from {}\u2026\n", source.manifest_url));
    VESK_TRY(auto client, with_context(update::HttpClient::build(source.token),
                                       [] { return std::string("building the update HTTP client failed"); }));
    VESK_TRY(auto manifest, update::fetch_remote_update_manifest(client, source.manifest_url));
    const auto* cli_artifact = update::find_remote_artifact(manifest, RemoteArtifactKind::Cli, *key);
    if (!cli_artifact) {
        return fail(fmt::format("remote manifest has no CLI artifact for platform {} (manifest version {}, {} entries)",
                                *key, manifest.version, manifest.artifacts.size()));
    }
    if (manifest.version == version) {
        out(fmt::format("Already on v{} (matches remote manifest).\n", version));
        return {};
    }
    auto theirs = parse_version_numbers(manifest.version);
    auto ours = parse_version_numbers(version);
    if (!o.allow_downgrade && (!theirs || !ours || *theirs < *ours)) {
        return fail(fmt::format("remote manifest offers v{}, not newer than this v{}; pass --allow-downgrade to "
                                "install it anyway",
                                manifest.version, version));
    }
    out(fmt::format("Remote offers v{} ({} bytes); current is v{}.\n", manifest.version, cli_artifact->size, version));

    // The installed daemon is updated with this program, from the same manifest.
    std::optional<DaemonUpdate> daemon;
    const wire::RemoteArtifact* daemon_artifact = nullptr;
    if (std::error_code ec; std::filesystem::is_regular_file(local_daemon_executable(), ec)) {
        daemon_artifact = update::find_remote_artifact(manifest, RemoteArtifactKind::Daemon, *key);
        if (!daemon_artifact) {
            return fail(fmt::format("remote manifest (v{}) has no daemon artifact for platform {}", manifest.version,
                                    *key));
        }
        VESK_TRY(auto config, daemon_config_path());
        daemon = DaemonUpdate{.program = local_daemon_executable(), .config = config};
    }

    // Everything downloaded, checked and tried before anything is replaced.
    VESK_TRY(auto cli_bytes, download(client, source.manifest_url, *cli_artifact));
    std::string daemon_bytes;
    if (daemon) {
        VESK_TRY(daemon_bytes, download(client, source.manifest_url, *daemon_artifact));
    }
    VESK_TRY(auto cli_path, running_program());
    VESK_TRY(auto cli_staged, stage(cli_path, cli_bytes));
    if (daemon) {
        auto staged = stage(daemon->program, daemon_bytes);
        if (!staged) {
            std::error_code ec;
            std::filesystem::remove(cli_staged, ec);
            return fail(std::move(staged.error()));
        }
        daemon->staged = *staged;
    }

    out("Update staged. Restarting\u2026\n");
    if (daemon) {
        if (auto replaced = replace_daemon(*daemon); !replaced) {
            std::error_code ec;
            std::filesystem::remove(cli_staged, ec);
            return replaced;
        }
        out(fmt::format("veskd updated to v{}: {}\n", manifest.version, display_path(daemon->program)));
    }
    VESK_TRY_STATUS(replace_program(cli_path, cli_staged));
    out(fmt::format("vesk updated to v{}: {}\n", manifest.version, display_path(cli_path)));
    return {};
}

}  // namespace vesk::cli
