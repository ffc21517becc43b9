#include "cli/run/update.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cli/local_config.hpp"
#include "cli/output.hpp"
#include "cli/run/local_daemon.hpp"
#include "cli/program_files.hpp"
#include "cli/settings_files.hpp"
#include "cli/update_source.hpp"
#include "update/local_update.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "util/version.hpp"

namespace vesk::cli {
namespace {

using wire::RemoteArtifactKind;

void out(std::string_view text) { exchange::print_out(text); }

Result<std::string> download(const update::HttpClient& client, const std::string& manifest_url,
                             const wire::RemoteArtifact& artifact) {
    return with_context(update::download_remote_update_artifact_bytes(client, manifest_url, artifact), [&] {
        return fmt::format("downloading {} from remote manifest", artifact.filename);
    });
}

}  // namespace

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
    if (!o.allow_downgrade && is_downgrade(manifest.version)) {
        return fail(fmt::format("remote manifest offers v{}, not newer than this v{}; pass --allow-downgrade to "
                                "install it anyway",
                                manifest.version, version));
    }
    out(fmt::format("Remote offers v{} ({} bytes); current is v{}.\n", manifest.version, cli_artifact->size, version));

    // The installed daemon is updated with this program, from the same manifest.
    std::optional<update::DaemonReplacement> daemon;
    const wire::RemoteArtifact* daemon_artifact = nullptr;
    if (std::error_code ec; std::filesystem::is_regular_file(local_daemon_executable(), ec)) {
        daemon_artifact = update::find_remote_artifact(manifest, RemoteArtifactKind::Daemon, *key);
        if (!daemon_artifact) {
            return fail(fmt::format("remote manifest (v{}) has no daemon artifact for platform {}", manifest.version,
                                    *key));
        }
        VESK_TRY(auto config, daemon_config_path());
        daemon = update::DaemonReplacement{.program = local_daemon_executable(), .config = config};
    }

    // Everything downloaded, checked and tried before anything is replaced.
    VESK_TRY(auto cli_bytes, download(client, source.manifest_url, *cli_artifact));
    std::string daemon_bytes;
    if (daemon) {
        VESK_TRY(daemon_bytes, download(client, source.manifest_url, *daemon_artifact));
    }
    VESK_TRY(auto cli_path, running_program());
    VESK_TRY(auto cli_staged, update::stage_program(cli_path, cli_bytes));
    if (daemon) {
        auto staged = update::stage_program(daemon->program, daemon_bytes);
        if (!staged) {
            std::error_code ec;
            std::filesystem::remove(cli_staged, ec);
            return fail(std::move(staged.error()));
        }
        daemon->staged = *staged;
    }

    out("Update staged. Restarting\u2026\n");
    if (daemon) {
        if (auto replaced = update::replace_daemon(*daemon); !replaced) {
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
