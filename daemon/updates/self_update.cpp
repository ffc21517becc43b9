#include "daemon/updates/self_update.hpp"

#include <signal.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/program_files.hpp"
#include "update/local_update.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "util/version.hpp"

namespace vesk::daemon::updates {
namespace {

using wire::RemoteArtifactKind;

auto logger() { return log::get("veskd::updates"); }

std::mutex restart_mutex;
std::optional<std::filesystem::path> restart_program;

std::optional<wire::ClientArtifactKind> client_kind(RemoteArtifactKind kind) {
    switch (kind) {
        case RemoteArtifactKind::Cli: return wire::ClientArtifactKind::Cli;
        case RemoteArtifactKind::AppInstaller: return wire::ClientArtifactKind::AppInstaller;
        case RemoteArtifactKind::AndroidApk: return wire::ClientArtifactKind::AndroidApk;
        case RemoteArtifactKind::Daemon: return std::nullopt;
    }
    return std::nullopt;
}

// Every client program of the manifest into the artifact folder; the first
// failure stops, before the daemon itself is touched.
Status refresh(const update::HttpClient& client, const std::string& manifest_url,
               const wire::RemoteUpdateManifest& manifest, ClientArtifacts& artifacts) {
    for (const auto& artifact : manifest.artifacts) {
        auto kind = client_kind(artifact.kind);
        if (!kind) continue;
        VESK_TRY(auto bytes, with_context(update::download_remote_update_artifact_bytes(client, manifest_url, artifact),
                                          [&] { return fmt::format("downloading {} from remote manifest", artifact.filename); }));
        VESK_TRY_STATUS(artifacts.store({.kind = *kind,
                                         .platform = artifact.platform,
                                         .version = manifest.version,
                                         .build_date = artifact.build_date.empty() ? manifest.build_date : artifact.build_date,
                                         .filename = artifact.filename},
                                        bytes));
    }
    return {};
}

void close_inherited_files() {
    // The new program opens what it needs; nothing of this one leaks into it.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
}

}  // namespace

Result<SelfUpdateOutcome> self_update(const SelfUpdateRequest& request, const std::filesystem::path& program,
                                      ClientArtifacts* artifacts) {
    auto key = update::current_platform_key();
    if (!key) return fail("self-update: this daemon is built for an unsupported platform");
    VESK_TRY(auto client, with_context(update::HttpClient::build(request.token),
                                       [] { return std::string("building the update HTTP client failed"); }));
    VESK_TRY(auto manifest, update::fetch_remote_update_manifest(client, request.manifest_url));
    const auto* artifact = update::find_remote_artifact(manifest, RemoteArtifactKind::Daemon, *key);
    if (!artifact) {
        return fail(fmt::format("remote manifest (v{}) has no daemon artifact for platform {}", manifest.version, *key));
    }
    // An older manifest's client programs are refused with its daemon.
    const bool same = manifest.version == version;
    if (!same && is_downgrade(manifest.version)) {
        return fail(fmt::format("remote manifest offers v{}, not newer than this v{}; refusing to downgrade",
                                manifest.version, version));
    }
    if (request.refresh_artifacts && artifacts) VESK_TRY_STATUS(refresh(client, request.manifest_url, manifest, *artifacts));
    if (same) return SelfUpdateOutcome{fmt::format("already on v{} (matches remote manifest)", version), false};
    VESK_TRY(auto bytes, with_context(update::download_remote_update_artifact_bytes(client, request.manifest_url, *artifact),
                                      [&] { return fmt::format("downloading {} from remote manifest", artifact->filename); }));
    VESK_TRY(auto staged, update::stage_program(program, bytes));
    if (auto replaced = platform::replace_program(program, staged); !replaced) {
        std::error_code ec;
        std::filesystem::remove(staged, ec);
        return fail(std::move(replaced.error()));
    }
    logger()->info("veskd v{} is in place of v{} at {}; restarting", manifest.version, version, program.string());
    return SelfUpdateOutcome{fmt::format("updated to v{}; restarting", manifest.version), true};
}

void request_restart(const std::filesystem::path& program) {
    {
        std::lock_guard lock(restart_mutex);
        restart_program = program;
    }
    ::kill(::getpid(), SIGTERM);
}

std::optional<std::filesystem::path> restart_requested() {
    std::lock_guard lock(restart_mutex);
    return restart_program;
}

void restart_now(const std::filesystem::path& program, char** argv) {
    close_inherited_files();
    // The signals the old program waited for are the new one's to set.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(program.c_str(), argv);
    int code = errno;
    logger()->error("starting the new veskd at {} failed: {}; putting the old one back", program.string(),
                    std::strerror(code));
    log::flush_all();
    if (platform::restore_program(program)) ::execv(program.c_str(), argv);
    std::_Exit(1);
}

}  // namespace vesk::daemon::updates
