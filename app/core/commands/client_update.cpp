// The app's own update: from an update manifest (update_app_from_url), or
// from the client programs the connected daemon hands out (listed and sent
// over the connection, whole or in pieces assembled by artifacts.cpp, or
// over the daemon's HTTP service with resumption). A staged program is put
// in place by apply_client_update, which runs it once first and has the app
// started again after it ended.
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "app/core/commands.hpp"
#include "app/core/commands/update_texts.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "platform/program_files.hpp"
#include "platform/run.hpp"
#include "util/files.hpp"
#include "update/local_update.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "wire/codec.hpp"
#include "wire/text.hpp"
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

// Emits `event` on the core's executor with the members given, then
// `offset` and `total_size`; callable from a blocking download's thread.
auto progress_emitter(AppState& state, Event event) {
    return [state_ptr = &state, box = state.mailbox.get(), event](json::Object members, std::uint64_t offset,
                                                                  std::uint64_t total) {
        box->post([state_ptr, event, members = std::move(members), offset, total]() mutable {
            members.emplace_back("offset", json::Value(offset));
            members.emplace_back("total_size", json::Value(total));
            state_ptr->emit(event, json::Value(std::move(members)));
        });
    };
}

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
    AppUpdate u{.manifest_url = std::move(url),
                .token = std::move(token),
                .downloads = *downloads,
                .progress = [emit = progress_emitter(state, Event::RemoteUpdateProgress)](
                                std::string filename, std::uint64_t offset, std::uint64_t total) {
                    emit({{"filename", json::Value(std::move(filename))}}, offset, total);
                }};
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [u = std::move(u)] { return stage_app_installer(u); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

constexpr Millis exit_delay{500};  // the answer reaches the page before the app ends
constexpr const char* update_script_name = "vesk-update.sh";
constexpr const char* update_log_name = "vesk-update.log";

// `text` as one sh word in single quotes ("'" written as '\'').
std::string sh_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Run detached once the new program is in place: waits (up to 20 x 0.5 s)
// for the app process to end, ends it by force when it lingers, and starts
// the app again. Every step is appended to the update log, which is the
// only place its failures can go.
std::string relaunch_script(const std::filesystem::path& log, const std::filesystem::path& installer,
                            const std::filesystem::path& app, int pid) {
    return fmt::format(R"sh(#!/bin/sh
log={}
installer={}
app={}
pid={}
say() {{ printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$log"; }}
say "vesk-update start (installer=$installer, app=$app)"
n=0
while [ "$n" -lt 20 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.5; n=$((n + 1)); done
if kill -0 "$pid" 2>/dev/null; then
    say "force-killing lingering $(basename "$app") PID $pid"
    kill -9 "$pid" 2>/dev/null || say "kill failed: no such process or not allowed"
fi
sleep 1
say "launching $app"
if [ -x "$app" ]; then
    "$app" </dev/null >/dev/null 2>&1 &
    say "done"
else
    say "relaunch FAILED: $app is not an executable file"
fi
)sh",
                       sh_quoted(log.string()), sh_quoted(installer.string()), sh_quoted(app.string()), pid);
}

// The staged build must run (`--version`) before it takes this one's
// place; then a detached script starts it once this app has ended.
CommandAnswer apply_update(const std::filesystem::path& path, std::filesystem::path self) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return answer_error("artifact not found at " + path.string());
    if (self.empty()) {
        self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return answer_error("current_exe failed: " + ec.message());
    }
    auto bytes = read_whole_file(path);
    if (!bytes) return answer_error("artifact not found at " + path.string());
    auto staged = update::stage_program(self, *bytes);
    if (!staged) return answer_error(error_chain(staged.error()));
    if (auto replaced = platform::replace_program(self, *staged); !replaced) {
        std::filesystem::remove(*staged, ec);
        return answer_error(error_chain(replaced.error()));
    }
    logger()->info("apply_client_update: {} is in place", self.string());
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return answer_error("write update script failed: " + ec.message());
    auto script = temp / update_script_name;
    auto text = relaunch_script(temp / update_log_name, path, self, static_cast<int>(::getpid()));
    if (auto written = write_file_atomically(script, text, 0700); !written) {
        return answer_error("write update script failed: " + error_chain(written.error()));
    }
    if (auto started = platform::spawn_detached({"/bin/sh", script.string()}); !started) {
        return answer_error("spawn installer shim failed (/bin/sh): " + error_chain(started.error()));
    }
    return answer_null();
}

Task<> exit_app_soon(AppState& state) {
    co_await sleep_for(exit_delay);
    state.host.exit_app(0);
}

Task<CommandAnswer> apply_client_update(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [path, self = state.paths.program] { return apply_update(path, self); };
    auto answer = co_await run_blocking(std::move(body));
    if (answer) spawn_task(state.executor, exit_app_soon(state));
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

Task<CommandAnswer> save_client_artifact(AppState& state, const Args& args) {
    VESK_ARG(auto data_b64, args.required<std::string>("dataB64"));
    VESK_ARG(auto sha256, args.required<std::string>("sha256"));
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    if (auto plain = update::check_artifact_filename(filename); !plain) co_return answer_error(plain.error().message());
    auto bytes = wire::base64_decode(data_b64);
    if (!bytes) co_return answer_error("base64 decode error: " + bytes.error());
    std::string data(bytes->data.begin(), bytes->data.end());
    auto actual = update::sha256_hex(data);
    if (actual != sha256) co_return answer_error(fmt::format("sha256 mismatch (expected {}, got {})", sha256, actual));
    auto downloads = state.downloads_folder();
    if (!downloads) co_return answer_error(downloads.error().message());
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [folder = *downloads, filename, data = std::move(data)]() -> CommandAnswer {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return answer_error(fmt::format("create dir {} failed: {}", folder.string(), ec.message()));
        auto file = folder / filename;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (out) out.close();
        if (!out) return answer_error(fmt::format("write {} failed: {}", file.string(), std::strerror(errno)));
        return answer_value(json::Value(file.string()));
    };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> staged_artifact_path(AppState& state, const Args& args) {
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    VESK_ARG(auto expected, args.required<std::string>("expectedSha256"));
    if (auto plain = update::check_artifact_filename(filename); !plain) co_return answer_error(plain.error().message());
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

Task<CommandAnswer> download_client_artifact_http(AppState& state, const Args& args) {
    update::DaemonArtifactDownload d;
    VESK_ARG(d.base_url, args.required<std::string>("baseUrl"));
    VESK_ARG(d.token, args.required<std::string>("token"));
    VESK_ARG(d.kind, args.required<std::string>("kind"));
    VESK_ARG(d.platform, args.required<std::string>("platform"));
    VESK_ARG(d.expected_sha256, args.required<std::string>("expectedSha256"));
    VESK_ARG(d.filename, args.required<std::string>("filename"));
    if (auto plain = update::check_artifact_filename(d.filename); !plain) co_return answer_error(plain.error().message());
    auto downloads = state.downloads_folder();
    if (!downloads) co_return answer_error(downloads.error().message());
    d.folder = *downloads;
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [d = std::move(d),
                                           emit = progress_emitter(state, Event::ClientArtifactProgress)]() {
        auto path = update::download_daemon_client_artifact(
            d, [&](std::uint64_t received, std::uint64_t total) { emit({}, received, total); });
        return path ? answer_value(json::Value(path->string())) : answer_error(error_chain(path.error()));
    };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

// "tunnel:ID" and "iroh:ID" are reached through the relay, which has no
// HTTP service of the daemon's; the bare prefixes are ordinary addresses.
bool is_tunnel_address(std::string_view address) {
    for (std::string_view prefix : {"iroh:", "tunnel:"}) {
        if (address.size() > prefix.size() && address.starts_with(prefix)) return true;
    }
    return false;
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
    if (is_tunnel_address(c.address)) w.null();
    else w.string(fmt::format("{}://{}", c.use_tls ? "https" : "http", c.address));
    w.end_object();
    co_return out;
}

const CommandRow rows[] = {
    {"update_app_from_url", update_app_from_url},
    {"apply_client_update", apply_client_update},
    {"request_client_artifact_list", request_client_artifact_list},
    {"download_client_artifact_ws", download_client_artifact_ws},
    {"save_client_artifact", save_client_artifact},
    {"staged_artifact_path", staged_artifact_path},
    {"download_client_artifact_http", download_client_artifact_http},
    {"get_active_connection_info", get_active_connection_info},
};

}  // namespace

std::span<const CommandRow> client_update_commands() { return rows; }

}  // namespace vesk::app
