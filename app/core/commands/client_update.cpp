// The app's own update: from an update manifest (update_app_from_url), or
// from the client programs the connected daemon hands out (listed and sent
// over the connection; the pieces are assembled by artifacts.cpp). A staged
// program is put in place by apply_client_update, which runs it once first.
#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "app/core/commands.hpp"
#include "app/core/commands/update_texts.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "platform/program_files.hpp"
#include "util/files.hpp"
#include "util/local_update.hpp"
#include "util/log.hpp"
#include "util/remote_update.hpp"
#include "wire/codec.hpp"
#include "wire/json_writer.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;
using wire::RemoteArtifactKind;

auto logger() { return log::get("vesk_app_lib::commands::client_update"); }

struct AppUpdate {
    std::string manifest_url;
    std::optional<std::string> token;
    std::filesystem::path downloads;
    std::function<void(std::string filename, std::uint64_t offset, std::uint64_t total)> progress;
};

CommandAnswer stage_app_installer(const AppUpdate& u) {
    auto key = update::current_platform_key();
    if (!key) return answer_error(unsupported_platform_text());
    auto client = update::HttpClient::build(u.token);
    if (!client) return answer_error("build http client failed: " + error_chain(client.error()));
    auto manifest = update::fetch_remote_update_manifest(*client, u.manifest_url);
    if (!manifest) return answer_error("manifest fetch failed: " + error_chain(manifest.error()));
    const auto* found = update::find_remote_artifact(*manifest, RemoteArtifactKind::AppInstaller, *key);
    if (!found) {
        return answer_error(fmt::format("remote manifest (v{}) has no app_installer artifact for platform {}",
                                        manifest->version, *key));
    }
    auto artifact = *found;
    if (artifact.filename.empty()) return answer_error("download failed: artifact has empty filename");
    if (artifact.filename.find_first_of("/\\") != std::string::npos) {
        return answer_error("download failed: rejecting artifact filename with path separator: " + artifact.filename);
    }
    if (auto staged = update::verify_file_sha256(u.downloads / artifact.filename, artifact.sha256)) {
        return answer_value(json::Value(staged->string()));
    }
    auto path = update::download_remote_update_artifact(
        *client, u.manifest_url, artifact, u.downloads,
        [&](std::uint64_t received, std::uint64_t total) { u.progress(artifact.filename, received, total); });
    if (!path) return answer_error("download failed: " + error_chain(path.error()));
    return answer_value(json::Value(path->string()));
}

Task<CommandAnswer> update_app_from_url(AppState& state, const Args& args) {
    VESK_ARG(auto url, args.required<std::string>("manifestUrl"));
    VESK_ARG(auto token, args.optional<std::string>("token"));
    auto downloads = state.downloads_folder();
    if (!downloads) co_return answer_error(downloads.error().message());
    auto* state_ptr = &state;
    AppUpdate u{.manifest_url = std::move(url),
                .token = std::move(token),
                .downloads = *downloads,
                .progress = [state_ptr, ex = state.executor](std::string filename, std::uint64_t offset, std::uint64_t total) {
                    boost::asio::post(ex, [state_ptr, filename = std::move(filename), offset, total] {
                        json::Object payload{{"filename", json::Value(filename)},
                                             {"offset", json::Value(offset)},
                                             {"total_size", json::Value(total)}};
                        state_ptr->emit(Event::RemoteUpdateProgress, json::Value(std::move(payload)));
                    });
                }};
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [u = std::move(u)] { return stage_app_installer(u); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

// This build of the app is replaced by the staged one, which must run
// (`--version`) before it takes the place; the next start runs it.
CommandAnswer apply_update(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return answer_error("artifact not found at " + path.string());
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return answer_error("current_exe failed: " + ec.message());
    auto bytes = read_whole_file(path);
    if (!bytes) return answer_error("artifact not found at " + path.string());
    auto staged = update::stage_program(self, *bytes);
    if (!staged) return answer_error(error_chain(staged.error()));
    if (auto replaced = platform::replace_program(self, *staged); !replaced) {
        std::filesystem::remove(*staged, ec);
        return answer_error(error_chain(replaced.error()));
    }
    logger()->info("apply_client_update: {} is in place; it runs from the next start", self.string());
    return answer_value(json::Value(self.string()));
}

Task<CommandAnswer> apply_client_update(AppState&, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [path] { return apply_update(path); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> request_client_artifact_list(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListClientArtifacts{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> download_client_artifact_ws(AppState& state, const Args& args) {
    VESK_ARG(auto kind_text, args.required<std::string>("kind"));
    VESK_ARG(auto platform, args.required<std::string>("platform"));
    auto kind = wire::parse_wire_name<wire::ClientArtifactKind>(kind_text);
    if (!kind) co_return answer_error("unknown client artifact kind: " + kind_text);
    wire::ClientMessage request = req::DownloadClientArtifact{*kind, std::move(platform)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> staged_artifact_path(AppState& state, const Args& args) {
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    VESK_ARG(auto expected, args.required<std::string>("expectedSha256"));
    if (filename.empty() || filename.find_first_of("/\\") != std::string::npos || filename == "." || filename == "..") {
        co_return answer_error("rejecting artifact filename with path separator: " + filename);
    }
    auto downloads = state.downloads_folder();
    if (!downloads) co_return answer_error(downloads.error().message());
    auto file = *downloads / filename;
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [file, expected]() -> CommandAnswer {
        auto staged = update::verify_file_sha256(file, expected);
        return staged ? answer_value(json::Value(staged->string())) : answer_null();
    };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> get_active_connection_info(AppState& state, const Args&) {
    if (!state.active_connection) co_return answer_null();
    const auto& c = *state.active_connection;
    std::string out;
    json::Writer w(out, json::Layout::compact);
    w.begin_object();
    w.key("address");
    w.string(c.address);
    w.key("token");
    w.string(c.token);
    w.key("use_tls");
    w.boolean(c.use_tls);
    w.key("http_base");
    w.string(fmt::format("{}://{}", c.use_tls ? "https" : "http", c.address));
    w.end_object();
    co_return out;
}

const CommandRow rows[] = {
    {"update_app_from_url", update_app_from_url},
    {"apply_client_update", apply_client_update},
    {"request_client_artifact_list", request_client_artifact_list},
    {"download_client_artifact_ws", download_client_artifact_ws},
    {"staged_artifact_path", staged_artifact_path},
    {"get_active_connection_info", get_active_connection_info},
};

}  // namespace

std::span<const CommandRow> client_update_commands() { return rows; }

}  // namespace vesk::app
