// The session commands: the simple ones that queue one request, terminal
// input and resize (priority queue), new and kill session (waiting for the
// daemon's answer), and the export on a connection of its own.
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/connection.hpp"
#include "app/core/state.hpp"
#include "platform/dirs.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/a_inventory.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/json_writer.hpp"
#include "wire/text.hpp"
#include "wire/requests/projects.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

auto logger() { return log::get("vesk_app_lib::commands::session"); }

constexpr mode_t export_file_mode = 0644;

std::expected<Uuid, std::string> session_id(const std::string& text, bool with_prefix = true) {
    auto id = Uuid::parse(text);
    if (!id) return std::unexpected((with_prefix ? "invalid session id: " : "") + id.error().message());
    return *id;
}

// The log lines show argument texts quoted, as a debugger would.
std::string debug_text(std::string_view text) {
    std::string out;
    wire::append_quoted(out, text);
    return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_text(*text) + ")" : std::string("None");
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_text(items[i]);
    return out + "]";
}

// Queues one request on the active connection.
Task<CommandAnswer> send_request(AppState& state, wire::ClientMessage m, SendQueue queue = SendQueue::normal) {
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    auto held = *writer;
    // Not `cond ? co_await a : co_await b`: g++ 12 destroys that result
    // twice, and a failed send's error was read after it was freed.
    Status sent;
    if (queue == SendQueue::priority) sent = co_await held->send_priority_message(m);
    else sent = co_await held->send_message(m);
    if (!sent) co_return answer_error(sent.error().message());
    co_return answer_null();
}

#define VESK_SESSION_ID(decl, text, prefix)                         \
    auto VESK_CONCAT(vesk_id_, __LINE__) = session_id(text, prefix); \
    if (!VESK_CONCAT(vesk_id_, __LINE__)) co_return answer_error(VESK_CONCAT(vesk_id_, __LINE__).error()); \
    decl = *VESK_CONCAT(vesk_id_, __LINE__)

Task<CommandAnswer> list_sessions(AppState& state, const Args&) {
    wire::ClientMessage request = wire::ClientMessage(wire::RequestKind::ListSessions);
    co_return co_await send_request(state, std::move(request));
}

// attach, detach, open, close: one session id each.
template <class Request>
Task<CommandAnswer> one_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    logger()->info("{} session_id={}", args.command(), text);
    VESK_SESSION_ID(Uuid id, text, args.command() != "detach_session");
    wire::ClientMessage request = Request{id};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> send_input(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto input, args.required<std::string>("input"));
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::SendInput{id, std::move(input), std::nullopt};
    co_return co_await send_request(state, std::move(request));
}

// Typed input reaches the daemon in the order of the calls: bodies start in
// call order and the priority queue admits senders first come, first served.
Task<CommandAnswer> send_pty_input(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto data, args.required<std::string>("data"));
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::SendPtyInput{id, std::move(data), std::nullopt};
    co_return co_await send_request(state, std::move(request), SendQueue::priority);
}

Task<CommandAnswer> resize_pty(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto request_text, args.required<std::string>("requestId"));
    VESK_ARG(auto rows, args.required<std::uint16_t>("rows"));
    VESK_ARG(auto cols, args.required<std::uint16_t>("cols"));
    VESK_SESSION_ID(Uuid id, text, true);
    auto request_id = Uuid::parse(request_text);
    if (!request_id) co_return answer_error("invalid resize request id: " + request_id.error().message());
    wire::ClientMessage request = req::ResizePty{id, *request_id, rows, cols, std::nullopt};
    co_return co_await send_request(state, std::move(request), SendQueue::priority);
}

Task<CommandAnswer> rename_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto name, args.required<std::string>("name"));
    logger()->info("rename_session session_id={} name={}", text, name);
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::RenameSession{id, std::move(name)};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> get_daemon_log(AppState& state, const Args& args) {
    VESK_ARG(auto lines, args.optional<std::uint32_t>("lines"));
    VESK_ARG(auto node_id, args.optional<std::string>("nodeId"));
    wire::ClientMessage request = req::GetDaemonLog{lines, std::move(node_id)};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> tag_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto tags, args.required<std::vector<std::string>>("tags"));
    logger()->info("tag_session session_id={} tags={}", debug_text(text), debug_list(tags));
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::TagSession{id, std::move(tags)};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> claim_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto force, args.required<bool>("force"));
    VESK_ARG(auto reclaim, args.required<std::vector<std::string>>("reclaimConnectionIds"));
    logger()->info("claim_session session_id={} force={}", debug_text(text), force);
    VESK_SESSION_ID(Uuid id, text, true);
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    // Read only now: a connection replaced meanwhile gives its own values.
    std::optional<std::string> client_name;
    if (state.active_connection) client_name = state.active_connection->profile_name;
    wire::ClientMessage request = req::ClaimSession{id, client_name, state.connection_id, std::move(reclaim), force};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> subscribe_output(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto from_seq, args.optional<std::uint64_t>("fromSeq"));
    logger()->info("subscribe_output session_id={} from_seq={}", text, from_seq ? std::to_string(*from_seq) : "none");
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::SubscribeOutput{id, from_seq};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> unsubscribe_output(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    logger()->info("unsubscribe_output session_id={}", text);
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::UnsubscribeOutput{id};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> get_session_history(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto limit, args.optional<std::uint32_t>("limit"));
    VESK_ARG(auto cols, args.optional<std::uint16_t>("clientCols"));
    VESK_ARG(auto tail_rows, args.optional<std::uint32_t>("tailRows"));
    VESK_SESSION_ID(Uuid id, text, true);
    std::optional<std::uint64_t> wide_limit;
    if (limit) wide_limit = *limit;
    wire::ClientMessage request = req::GetSessionHistory{id, wide_limit, cols, tail_rows};
    co_return co_await send_request(state, std::move(request));
}

Task<CommandAnswer> get_session_history_page(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto cols, args.optional<std::uint16_t>("clientCols"));
    VESK_ARG(auto generation, args.required<std::uint64_t>("generation"));
    VESK_ARG(auto before_row, args.required<std::uint64_t>("beforeRow"));
    VESK_ARG(auto max_rows, args.required<std::uint32_t>("maxRows"));
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::GetSessionHistoryPage{id, cols, generation, before_row, max_rows};
    co_return co_await send_request(state, std::move(request));
}

std::string ascii_lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::expected<wire::SessionMode, std::string> parse_session_mode(const std::string& text) {
    auto lower = lower_unicode(text);
    if (lower == "pty" || lower == "claude_code") return wire::SessionMode::Pty;
    if (lower == "sdk") return wire::SessionMode::Sdk;
    return std::unexpected("unknown session mode: " + lower);
}

std::expected<wire::AgentProvider, std::string> parse_agent_provider(const std::optional<std::string>& text) {
    if (!text) return wire::AgentProvider::Claude;
    auto lower = ascii_lower(*text);
    if (lower == "claude") return wire::AgentProvider::Claude;
    if (lower == "codex") return wire::AgentProvider::Codex;
    if (lower == "opencode") return wire::AgentProvider::OpenCode;
    if (lower == "openrouter") return wire::AgentProvider::OpenRouter;
    return std::unexpected("unknown agent provider: " + lower);
}

Task<CommandAnswer> new_session(AppState& state, const Args& args) {
    VESK_ARG(auto working_dir, args.required<std::string>("workingDir"));
    VESK_ARG(auto mode_text, args.required<std::string>("mode"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto arguments, args.optional<std::vector<std::string>>("arguments"));
    VESK_ARG(auto command, args.optional<std::string>("command"));
    VESK_ARG(auto run_as_user, args.optional<std::string>("runAsUser"));
    VESK_ARG(auto cols, args.optional<std::uint16_t>("cols"));
    VESK_ARG(auto rows, args.optional<std::uint16_t>("rows"));
    VESK_ARG(auto provider_text, args.optional<std::string>("provider"));
    VESK_ARG(auto resume_id, args.optional<std::string>("resumeId"));
    VESK_ARG(auto hidden, args.optional<bool>("hidden"));
    VESK_ARG(auto tags, args.optional<std::vector<std::string>>("tags"));
    VESK_ARG(auto project_text, args.optional<std::string>("projectId"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    logger()->info("new_session: creating session working_dir={} mode={}", working_dir, mode_text);
    auto mode = parse_session_mode(mode_text);
    if (!mode) co_return answer_error(mode.error());
    auto provider = parse_agent_provider(provider_text);
    if (!provider) co_return answer_error(provider.error());
    req::NewSession request;
    request.working_dir = std::move(working_dir);
    request.mode = *mode;
    request.provider = *provider;
    request.resume_id = std::move(resume_id);
    request.name = std::move(name);
    request.arguments = std::move(arguments);
    request.command = std::move(command);
    request.run_as_user = std::move(run_as_user);
    request.cols = cols;
    request.rows = rows;
    request.hidden = hidden.value_or(false);
    request.tags = tags.value_or(std::vector<std::string>{});
    if (project_text) {
        auto id = Uuid::parse(*project_text);
        if (!id) co_return answer_error(id.error().message());
        request.project_id = *id;
    }
    if (node_text) {
        auto id = Uuid::parse(*node_text);
        if (!id) co_return answer_error(id.error().message());
        request.node_id = *id;
    }
    wire::ClientMessage message = request;
    for (int attempt = 0;; ++attempt) {
        // A later new_session takes the slot; this one then sees its reply closed.
        if (state.new_session_waiter) state.new_session_waiter->close();
        Reply<std::string> reply(state.executor);
        state.new_session_waiter = reply;
        auto writer = state.writer();
        if (!writer) co_return answer_error(writer.error().message());
        auto held = *writer;
        auto sent = co_await held->send_message(message);
        if (!sent) co_return answer_error(sent.error().message());
        auto outcome = co_await reply.wait(state.times.reply_wait);
        if (state.new_session_waiter && *state.new_session_waiter == reply) state.new_session_waiter.reset();
        if (!outcome) {
            // A later new_session took the slot: this one's answer went there.
            co_return answer_error(outcome.error() == ReplyEnd::closed ? "internal error: channel closed"
                                                                       : "timed out waiting for session creation");
        }
        if (*outcome) co_return answer_value(json::Value(**outcome));
        const std::string& error = outcome->error();
        if (attempt == 0 && error.starts_with("redirect:")) {
            logger()->info("new_session: following redirect to leader leader={}", error.substr(9));
            auto reconnected = co_await reconnect_inner(state, error.substr(9));
            if (!reconnected) co_return answer_error(reconnected.error());
            continue;
        }
        co_return answer_error(error);
    }
}

// A cluster answers a kill before it knows which node owns the session with
// this text; asking again a little later finds it.
constexpr std::string_view owner_unknown_text = "owner is not known yet";
constexpr int owner_unknown_retries = 8;

Task<CommandAnswer> kill_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    logger()->info("kill_session session_id={}", text);
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage message = req::KillSession{id};
    bool may_redirect = true;
    int owner_retries = 0;
    for (;;) {
        auto writer = state.writer();
        if (!writer) co_return answer_error(writer.error().message());
        // Matched by session id, so a kill never takes another kill's answer.
        Reply<Unit> reply(state.executor);
        auto entry = state.kill_session_waiters.emplace(id, reply);
        auto held = *writer;
        auto sent = co_await held->send_message(message);
        if (!sent) {
            state.kill_session_waiters.erase(entry);
            co_return answer_error(sent.error().message());
        }
        auto outcome = co_await reply.wait(state.times.kill_wait);
        std::erase_if(state.kill_session_waiters, [&](const auto& e) { return e.second == reply; });
        if (!outcome && outcome.error() == ReplyEnd::timed_out) co_return answer_error("timed out waiting for session kill");
        if (outcome && *outcome) co_return answer_null();
        std::string error = outcome ? outcome->error() : std::string("internal error: channel closed");
        if (may_redirect && error.starts_with("redirect:")) {
            may_redirect = false;
            logger()->info("kill_session: following redirect to leader leader={}", error.substr(9));
            auto reconnected = co_await reconnect_inner(state, error.substr(9));
            if (!reconnected) co_return answer_error(reconnected.error());
            continue;
        }
        if (error.find(owner_unknown_text) != std::string::npos && owner_retries < owner_unknown_retries) {
            ++owner_retries;
            logger()->info("kill_session: owner not known yet, retrying after backoff session_id={} attempt={}", text,
                           owner_retries);
            co_await sleep_for(state.times.kill_owner_pause);
            continue;
        }
        co_return answer_error(error);
    }
}

constexpr std::size_t attachment_limit_bytes = 10 * 1024 * 1024;
constexpr std::size_t bytes_per_mb = 1024 * 1024;

std::string attachment_too_big() { return fmt::format("attachment exceeds {} MB limit", attachment_limit_bytes / bytes_per_mb); }

// Sends one file to the daemon of the session and waits for the path it
// stored it at; the reply slot exists before the request is queued.
Task<CommandAnswer> wait_attachment_saved(AppState& state, Uuid session, std::string filename, wire::Bytes content) {
    if (content.data.size() > attachment_limit_bytes) co_return answer_error(attachment_too_big());
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    auto held = *writer;
    std::string request_id = Uuid::random_v4().to_string();
    Reply<std::string> reply(state.executor);
    state.pending_attachment_saves.insert_or_assign(request_id, reply);
    wire::ClientMessage request = req::SaveSessionFile{session, request_id, std::move(filename), std::move(content)};
    auto forget = [&] {
        if (auto it = state.pending_attachment_saves.find(request_id);
            it != state.pending_attachment_saves.end() && it->second == reply) {
            state.pending_attachment_saves.erase(it);
        }
    };
    auto sent = co_await held->send_message(request);
    if (!sent) {
        forget();
        co_return answer_error(sent.error().message());
    }
    auto outcome = co_await reply.wait(state.times.attachment_wait);
    if (!outcome) {
        forget();
        co_return answer_error(outcome.error() == ReplyEnd::closed ? "internal error: reply channel closed"
                                                                   : "timed out waiting for attachment to save");
    }
    if (!*outcome) co_return answer_error(outcome->error());
    co_return answer_value(json::Value(**outcome));
}

Task<CommandAnswer> save_session_file(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    VESK_ARG(auto data, args.required<std::string>("dataBase64"));
    VESK_SESSION_ID(Uuid id, text, true);
    auto content = wire::base64_decode(data);
    if (!content) co_return answer_error("invalid base64 payload: " + content.error());
    co_return co_await wait_attachment_saved(state, id, std::move(filename), std::move(*content));
}

Task<CommandAnswer> save_session_host_file(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    VESK_ARG(auto host_path, args.required<std::string>("hostPath"));
    VESK_SESSION_ID(Uuid id, text, true);
    std::error_code ec;
    auto status = std::filesystem::status(host_path, ec);
    if (ec) co_return answer_error(fmt::format("cannot read {}: {}", host_path, ec.message()));
    if (!std::filesystem::is_regular_file(status)) co_return answer_error("not a file: " + host_path);
    auto size = std::filesystem::file_size(host_path, ec);
    if (ec) co_return answer_error(fmt::format("cannot read {}: {}", host_path, ec.message()));
    if (size > attachment_limit_bytes) co_return answer_error(attachment_too_big());
    auto name = std::filesystem::path(host_path).filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        co_return answer_error("file has no valid name: " + host_path);
    }
    auto content = read_whole_file(host_path);
    if (!content) co_return answer_error(fmt::format("cannot read {}: {}", host_path, content.error().message()));
    wire::Bytes bytes;
    bytes.data.assign(content->begin(), content->end());
    co_return co_await wait_attachment_saved(state, id, std::move(name), std::move(bytes));
}

Task<CommandAnswer> adopt_session(AppState& state, const Args& args) {
    VESK_ARG(auto pid, args.required<std::uint32_t>("pid"));
    VESK_ARG(auto name, args.optional<std::string>("name"));
    VESK_ARG(auto working_dir, args.optional<std::string>("workingDir"));
    logger()->info("adopt_session pid={} name={}", pid, debug_optional(name));
    wire::ClientMessage request = req::AdoptSession{pid, std::move(name), std::move(working_dir)};
    co_return co_await send_request(state, std::move(request));
}

// One request and its reply on a connection of the command's own, with a
// limit on the reply. `node_address` sends it to another node of the
// cluster, with the cluster token when the connection has one.
Task<std::expected<wire::ServerMessage, std::string>> one_shot(AppState& state, wire::ClientMessage request,
                                                               const char* closed_text,
                                                               std::optional<std::string> node_address = std::nullopt) {
    if (!state.active_connection) co_return std::unexpected(std::string("not connected to daemon"));
    auto& active = *state.active_connection;
    std::string address = node_address.value_or(active.address);
    std::string token = node_address && active.cluster_token ? *active.cluster_token : active.token;
    bool use_tls = active.use_tls;
    auto relay_url = saved_relay_url(address, state.profiles, active.profile_name);
    auto connected = co_await connect_target(address, token, std::nullopt, use_tls, state.times, std::move(relay_url));
    if (!connected) co_return std::unexpected(connected.error().error.message());
    auto socket = connected->socket;
    struct CloseOnExit {
        std::shared_ptr<WsSocket> socket;
        ~CloseOnExit() { socket->close(); }
    } close_on_exit{socket};
    WsMessage text{WsMessage::Kind::text, wire::serialize_client_message(request)};
    auto sent = co_await socket->send(std::move(text));
    if (!sent) co_return std::unexpected(sent.error().message());
    auto reply = co_await recv_response_within(socket, state.times.private_reply);
    if (!reply) co_return std::unexpected(reply.error().message());
    if (!*reply) co_return std::unexpected(std::string(closed_text));
    if (auto* e = (*reply)->get<wire::msg::Error>()) co_return std::unexpected(e->message);
    co_return std::move(**reply);
}

std::string unexpected_reply(const wire::ServerMessage& m) { return "unexpected response: " + m.diagnostic_text(); }

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

Task<CommandAnswer> list_directory(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto node_address, args.optional<std::string>("nodeAddress"));
    wire::ClientMessage request = req::ListDirectory{std::move(path)};
    auto reply = co_await one_shot(state, std::move(request), "connection closed before listing arrived",
                                   std::move(node_address));
    if (!reply) co_return answer_error(reply.error());
    auto* listing = reply->get<wire::msg::DirectoryListing>();
    if (!listing) co_return answer_error(unexpected_reply(*reply));
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("path");
    w.string(listing->path);
    write_optional_text(w, "parent", listing->parent);
    w.key("entries");
    w.begin_array();
    for (const auto& e : listing->entries) w.string(e);
    w.end_array();
    w.end_object();
    co_return out;
}

Task<CommandAnswer> find_claude_processes(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListProcesses{};
    auto reply = co_await one_shot(state, std::move(request), "connection closed before response arrived");
    if (!reply) co_return answer_error(reply.error());
    auto* list = reply->get<wire::msg::ProcessList>();
    if (!list) co_return answer_error(unexpected_reply(*reply));
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& p : list->processes) {
        w.begin_object();
        w.key("pid");
        w.uint(p.pid);
        write_optional_text(w, "working_dir", p.working_dir);
        write_optional_text(w, "cmdline", p.cmdline);
        w.end_object();
    }
    w.end_array();
    co_return out;
}

std::filesystem::path export_folder(const AppState& state) {
    if (auto downloads = state.downloads_folder()) return *downloads;
    return std::filesystem::temp_directory_path();
}

Task<CommandAnswer> export_session(AppState& state, const Args& args) {
    VESK_ARG(auto text, args.required<std::string>("sessionId"));
    logger()->info("export_session session_id={}", text);
    VESK_SESSION_ID(Uuid id, text, true);
    wire::ClientMessage request = req::ExportSession{id};
    auto reply = co_await one_shot(state, std::move(request), "connection closed before response arrived");
    if (!reply) co_return answer_error(reply.error());
    auto* exported = reply->get<wire::msg::SessionExport>();
    if (!exported) co_return answer_error(unexpected_reply(*reply));
    // Only the file name of the daemon's proposal: no folder of its choosing.
    auto name = std::filesystem::path(exported->filename).filename();
    if (name.empty() || name == "." || name == "..") co_return answer_error("invalid export file name: " + exported->filename);
    auto path = export_folder(state) / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto written = write_file_atomically(path, exported->content, export_file_mode);
    if (!written) co_return answer_error("failed to write export file: " + written.error().message());
    logger()->info("export_session: wrote transcript path={}", path.string());
    co_return answer_value(json::Value(path.string()));
}

constexpr CommandRow rows[] = {
    {"list_sessions", list_sessions},
    {"attach_session", one_session<req::Attach>},
    {"detach_session", one_session<req::Detach>},
    {"open_session", one_session<req::OpenSession>},
    {"close_session", one_session<req::CloseSession>},
    {"send_input", send_input},
    {"send_pty_input", send_pty_input},
    {"resize_pty", resize_pty},
    {"rename_session", rename_session},
    {"get_daemon_log", get_daemon_log},
    {"tag_session", tag_session},
    {"claim_session", claim_session},
    {"subscribe_output", subscribe_output},
    {"unsubscribe_output", unsubscribe_output},
    {"get_session_history", get_session_history},
    {"get_session_history_page", get_session_history_page},
    {"new_session", new_session},
    {"kill_session", kill_session},
    {"export_session", export_session},
    {"save_session_file", save_session_file},
    {"save_session_host_file", save_session_host_file},
    {"adopt_session", adopt_session},
    {"list_directory", list_directory},
    {"find_claude_processes", find_claude_processes},
};

}  // namespace

std::span<const CommandRow> session_commands() { return rows; }

Task<CommandAnswer> queue_request(AppState& state, wire::ClientMessage request) {
    co_return co_await send_request(state, std::move(request));
}

}  // namespace vesk::app
