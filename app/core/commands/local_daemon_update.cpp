// update_local_daemon_from_url: the daemon installed on this machine, and
// the `vesk` beside it, replaced from a remote update manifest without any
// daemon connection. Both builds are downloaded with their SHA-256 checked
// and both must run once before anything is replaced; a daemon that does
// not start again is put back (and the old `vesk` with it).
//
// The downloads block, so the work runs on a thread of its own; that one
// thread also keeps a second run from working on the same files at once.
#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/pool_call.hpp"
#include "app/core/commands/update_texts.hpp"
#include "platform/program_files.hpp"
#include "update/local_update.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "util/version.hpp"

namespace vesk::app {
namespace {

using wire::RemoteArtifactKind;

auto logger() { return log::get("vesk_app_lib::commands::remote_update"); }

struct LocalUpdate {
    std::string manifest_url;
    std::optional<std::string> token;
    bool allow_downgrade = false;
};

// The outcome handed back to the core thread: the daemon's path, or the error text.
struct Outcome {
    bool ok = false;
    std::string text;
};

Outcome failed(std::string text) { return {false, std::move(text)}; }

Result<std::string> download(const update::HttpClient& client, const std::string& manifest_url,
                             const wire::RemoteArtifact& artifact) {
    auto bytes = update::download_remote_update_artifact_bytes(client, manifest_url, artifact);
    if (!bytes) return fail(Error("download failed: " + error_chain(bytes.error())));
    return bytes;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

Outcome update_local_daemon(const LocalUpdate& u) {
    auto key = update::current_platform_key();
    if (!key) return failed(unsupported_platform_text());
    auto daemon = platform::installed_daemon_program();
    if (std::error_code ec; !std::filesystem::is_regular_file(daemon, ec)) {
        return failed("could not locate the local veskd daemon binary - run Install first");
    }
    auto client = update::HttpClient::build(u.token);
    if (!client) return failed("build http client failed: " + error_chain(client.error()));
    auto manifest = update::fetch_remote_update_manifest(*client, u.manifest_url);
    if (!manifest) return failed("manifest fetch failed: " + error_chain(manifest.error()));
    const auto* daemon_artifact = update::find_remote_artifact(*manifest, RemoteArtifactKind::Daemon, *key);
    if (!daemon_artifact) {
        return failed(fmt::format("remote manifest (v{}) has no daemon artifact for platform {}", manifest->version,
                                  *key));
    }
    if (!u.allow_downgrade && is_downgrade(manifest->version)) {
        return failed(fmt::format("remote manifest offers v{}, not newer than this v{}; set allowDowngrade to "
                                  "install it anyway",
                                  manifest->version, version));
    }
    auto daemon_bytes = download(*client, u.manifest_url, *daemon_artifact);
    if (!daemon_bytes) return failed(daemon_bytes.error().message());
    if (!daemon.has_parent_path()) return failed(fmt::format("daemon path {} has no parent directory", daemon.string()));
    auto cli = daemon.parent_path() / platform::cli_program_name;

    // The command-line program: downloaded and tried; the daemon is untouched until it is.
    const auto* cli_artifact = update::find_remote_artifact(*manifest, RemoteArtifactKind::Cli, *key);
    if (!cli_artifact) {
        return failed(fmt::format("CLI update failed: remote manifest (v{}) has no CLI artifact for platform {}",
                                  manifest->version, *key));
    }
    auto cli_bytes = download(*client, u.manifest_url, *cli_artifact);
    if (!cli_bytes) return failed("CLI update failed: " + cli_bytes.error().message());
    auto cli_staged = update::stage_program(cli, *cli_bytes);
    if (!cli_staged) return failed("CLI update failed: " + error_chain(cli_staged.error()));
    auto daemon_staged = update::stage_program(daemon, *daemon_bytes);
    if (!daemon_staged) {
        remove_quietly(*cli_staged);
        return failed(error_chain(daemon_staged.error()));
    }
    std::error_code ec;
    bool had_cli = std::filesystem::exists(cli, ec);
    if (auto replaced = platform::replace_program(cli, *cli_staged); !replaced) {
        remove_quietly(*cli_staged);
        remove_quietly(*daemon_staged);
        return failed("CLI update failed: " + error_chain(replaced.error()));
    }

    auto config = update::local_daemon_config_path();
    if (!config) return failed(error_chain(config.error()));
    auto restarted = update::replace_daemon(
        {.program = daemon, .staged = *daemon_staged, .config = *config, .start_when_stopped = true});
    if (!restarted) {
        remove_quietly(*daemon_staged);
        // The command-line program goes back too: a failed update leaves the old pair.
        if (had_cli) {
            (void)platform::restore_program(cli);
        } else {
            remove_quietly(cli);
        }
        return failed(error_chain(restarted.error()));
    }
    logger()->info("local daemon updated to version={} path={}", manifest->version, daemon.string());
    return {true, daemon.string()};
}

// One thread for every run, never destroyed: a run still going when the
// app ends is not waited for (its caller was stopped; its outcome is dropped).
boost::asio::thread_pool& update_worker() {
    static auto* worker = new boost::asio::thread_pool(1);
    return *worker;
}

Task<CommandAnswer> update_local_daemon_from_url_command(AppState&, const Args& args) {
    VESK_ARG(auto manifest_url, args.required<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    VESK_ARG(auto allow_downgrade, args.optional<bool>("allowDowngrade"));
    logger()->info("update_local_daemon_from_url: manifest url={}", manifest_url);
    LocalUpdate update{.manifest_url = std::move(manifest_url),
                       .token = std::move(token),
                       .allow_downgrade = allow_downgrade.value_or(false)};
    std::function<Outcome()> body = [update = std::move(update)] { return update_local_daemon(update); };
    auto work = run_on_pool(update_worker(), std::move(body));
    Outcome outcome = co_await std::move(work);
    if (!outcome.ok) {
        logger()->warn("update_local_daemon_from_url failed error={}", outcome.text);
        co_return answer_error(std::move(outcome.text));
    }
    co_return answer_value(json::Value(outcome.text));
}

const CommandRow rows[] = {
    {"update_local_daemon_from_url", update_local_daemon_from_url_command},
};

}  // namespace

std::span<const CommandRow> update_commands() { return rows; }

}  // namespace vesk::app
