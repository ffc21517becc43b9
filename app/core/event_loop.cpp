#include "app/core/event_loop.hpp"

#include <algorithm>
#include <array>
#include <fstream>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/core/app_log.hpp"
#include "app/core/state.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/output_frame.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

using wire::ServerKind;
namespace msg = wire::msg;

auto logger() { return log::get("vesk_app_lib::ws::event_loop"); }

constexpr std::uint8_t output_kind_text = 1;

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.emplace_back(k, v);
    return json::Value(std::move(o));
}

json::Value uuid_text(const Uuid& id) { return json::Value(id.to_string()); }

json::Value* body_member(json::Value& v, std::string_view name) {
    auto* o = v.get<json::Object>();
    if (!o) return nullptr;
    for (auto& [k, member] : *o) {
        if (k == name) return &member;
    }
    return nullptr;
}

const json::Value* body_member(const json::Value& v, std::string_view name) {
    return body_member(const_cast<json::Value&>(v), name);
}

void rename_member(json::Value& v, std::string_view from, std::string to) {
    if (auto* o = v.get<json::Object>()) {
        for (auto& [k, member] : *o) {
            if (k == from) k = to;
        }
    }
}

// `body` with the members of its object member `name` in that member's place.
json::Value lifted_member(json::Value body, std::string_view name) {
    auto* o = body.get<json::Object>();
    if (!o) return body;
    json::Object out;
    for (auto& [k, member] : *o) {
        if (k != name) {
            out.emplace_back(std::move(k), std::move(member));
        } else if (auto* inner = member.get<json::Object>()) {
            for (auto& m : *inner) out.push_back(std::move(m));
        }
    }
    return json::Value(std::move(out));
}

// The record in `body`'s member `name`, in place of `body`.
json::Value only_member(json::Value body, std::string_view name) {
    auto* member = body_member(body, name);
    if (!member) return body;
    json::Value record = std::move(*member);  // out of `body` before `body` is replaced
    return record;
}

json::Value with_action(json::Value body, const char* action) {
    if (auto* o = body.get<json::Object>()) o->emplace_back("action", json::Value(action));
    return body;
}

// The event of a kind that has one of the same name ("session_list" ->
// "vesk:session-list"); none for the kinds that have none.
std::optional<Event> same_named_event(ServerKind kind) {
    std::string name = "vesk:";
    for (char c : wire::wire_name(kind)) name += c == '_' ? '-' : c;
    for (const auto& row : event_table()) {
        if (row.name == name) return row.event;
    }
    return std::nullopt;
}

bool is_silent(ServerKind k) {
    return k == ServerKind::AuthResult || k == ServerKind::DirectoryListing || k == ServerKind::ProcessList ||
           k == ServerKind::SessionExport;
}

bool is_unrouted(ServerKind k) {
    switch (k) {
        case ServerKind::KeepaliveAck: case ServerKind::ChatContextListing: case ServerKind::ChatContextFile:
        case ServerKind::Output: case ServerKind::Notifications: case ServerKind::TaskMoveStepResult:
        case ServerKind::HandoffResult: case ServerKind::WorkerAssigned: case ServerKind::TeamLeaderRefreshScheduled:
        case ServerKind::TeamRoster: case ServerKind::TeamWaitResult:
        case ServerKind::TeamInbox: case ServerKind::NodeMetricsHistory: case ServerKind::ClientList:
        case ServerKind::AppLog: case ServerKind::FrontendDiagnostics: case ServerKind::FsTreeResult:
            return true;
        default:
            return false;
    }
}

// Kinds whose event has another name than the kind.
std::optional<Event> renamed_event(ServerKind k) {
    switch (k) {
        case ServerKind::GitStatusResult: return Event::GitStatus;
        case ServerKind::GitDiffResult: return Event::GitDiff;
        case ServerKind::FsListResult: return Event::FsList;
        case ServerKind::FsTextContent: return Event::FsText;
        case ServerKind::FsBinaryContent: return Event::FsBinary;
        case ServerKind::OpenRouterSettings: return Event::OpenrouterSettings;
        case ServerKind::WorkerResultReceived: return Event::TeamWorkerResultReceived;
        default: return std::nullopt;
    }
}

// True when `text` holds a 36-character run of hex digits and hyphens that
// reads as a UUID; the UUID is returned.
std::optional<Uuid> mentioned_uuid(std::string_view text) {
    auto is_token = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_token(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_token(text[j])) ++j;
        if (j - i == 36) {
            if (auto id = Uuid::parse(text.substr(i, 36))) return *id;
        }
        i = j;
    }
    return std::nullopt;
}

// A session the daemon announced (made by this client or another) joins
// the cache, or takes the place of the record it had.
void remember_session(AppState& state, const wire::SessionInfo& session) {
    auto it = std::find_if(state.sessions.begin(), state.sessions.end(),
                           [&](const wire::SessionInfo& s) { return s.id == session.id; });
    if (it != state.sessions.end()) *it = session;
    else state.sessions.push_back(session);
}

void wake_kill_waiters(AppState& state, const Uuid& id, ReplyOutcome<Unit> outcome) {
    auto [first, last] = state.kill_session_waiters.equal_range(id);
    for (auto it = first; it != last; ++it) it->second.send(outcome);
    state.kill_session_waiters.erase(first, last);
}

// The project commands' slots, in the order a redirect looks at them.
std::array<std::optional<Reply<Unit>>*, 3> project_slots(AppState& state) {
    return {&state.create_project_waiter, &state.update_project_waiter, &state.delete_project_waiter};
}

void wake_project_waiter(std::optional<Reply<Unit>>& slot, ReplyOutcome<Unit> outcome) {
    if (!slot) return;
    auto waiter = std::move(*slot);
    slot.reset();
    waiter.send(std::move(outcome));
}

// A chunk (or its error) goes to the download that asked for it, by request
// id alone; one nobody waits for is dropped.
void deliver_chunk(AppState& state, const std::string& request_id, ReplyOutcome<FileChunk> outcome) {
    auto it = state.pending_file_chunks.find(request_id);
    if (it == state.pending_file_chunks.end()) return;
    auto reply = it->second;
    state.pending_file_chunks.erase(it);
    reply.send(std::move(outcome));
}

bool deliver_if_chunk(AppState& state, wire::ServerMessage& m) {
    if (auto* c = m.get<msg::ProjectFileChunk>()) {
        deliver_chunk(state, c->request_id, FileChunk{std::move(c->data), c->offset, c->total_size, c->eof});
    } else if (auto* c = m.get<msg::FsChunk>()) {
        deliver_chunk(state, c->request_id, FileChunk{std::move(c->data), c->offset, c->total_size, c->eof});
    } else if (auto* c = m.get<msg::ProjectFileChunkError>()) {
        deliver_chunk(state, c->request_id, std::unexpected(c->message));
    } else if (auto* c = m.get<msg::FsChunkError>()) {
        deliver_chunk(state, c->request_id, std::unexpected(c->message));
    } else {
        return false;
    }
    return true;
}

void on_redirect(AppState& state, const msg::Redirect& r) {
    logger()->info("event: redirect received leader={}", r.leader_address);
    std::string text = "redirect:" + r.leader_address;
    if (state.new_session_waiter) {
        auto waiter = std::move(*state.new_session_waiter);
        state.new_session_waiter.reset();
        waiter.send(std::unexpected(text));
        return;
    }
    for (auto* slot : project_slots(state)) {
        if (!*slot) continue;
        auto waiter = std::move(**slot);
        slot->reset();
        waiter.send(std::unexpected(text));
        return;
    }
    if (!state.kill_session_waiters.empty()) {
        auto it = state.kill_session_waiters.begin();
        it->second.send(std::unexpected(text));
        state.kill_session_waiters.erase(it);
        return;
    }
    state.emit(Event::Redirect, object({{"leader_address", json::Value(r.leader_address)}}));
}

void on_error(AppState& state, const msg::Error& e) {
    logger()->warn("event: server error message={}", e.message);
    auto id = mentioned_uuid(e.message);
    if (!id && state.new_session_waiter) {
        auto waiter = std::move(*state.new_session_waiter);
        state.new_session_waiter.reset();
        waiter.send(std::unexpected(e.message));
    }
    for (auto* slot : project_slots(state)) wake_project_waiter(*slot, std::unexpected(e.message));
    // An error that names a session answers only the kills of that session.
    if (id) {
        wake_kill_waiters(state, *id, std::unexpected(e.message));
    } else {
        for (auto& [session, waiter] : state.kill_session_waiters) waiter.send(std::unexpected(e.message));
        state.kill_session_waiters.clear();
    }
    if (e.message != "cluster mode not enabled" && e.message != "not in cluster mode") {
        state.emit(Event::Error, object({{"message", json::Value(e.message)}}));
    }
}

std::string host_part(const std::string& address) { return address.substr(0, address.find(':')); }

// Teaches the saved profiles the other addresses of nodes they know. The
// profiles keep their addresses in their nodes, so that is where they go.
bool merge_cluster_addresses(AppState& state, const wire::ClusterInfo& cluster) {
    bool changed = false;
    for (const auto& peer : cluster.peers) {
        std::vector<std::string> candidates = peer.addresses;
        if (peer.address != peer.peer_address &&
            std::find(candidates.begin(), candidates.end(), peer.address) == candidates.end()) {
            candidates.push_back(peer.address);
        }
        std::erase_if(candidates, [](const std::string& a) {
            auto host = host_part(a);
            return host == "127.0.0.1" || host == "localhost";
        });
        if (candidates.empty()) continue;
        for (auto& profile : state.profiles) {
            for (auto& node : profile.nodes) {
                auto known = [&](const std::string& a) {
                    return a == node.address || std::find(node.addresses.begin(), node.addresses.end(), a) != node.addresses.end();
                };
                if (std::none_of(candidates.begin(), candidates.end(), known)) continue;
                std::vector<std::string> fresh;
                for (const auto& c : candidates) {
                    if (!known(c)) fresh.push_back(c);
                }
                if (fresh.empty()) continue;
                fresh.insert(fresh.end(), node.addresses.begin(), node.addresses.end());
                node.addresses = std::move(fresh);
                changed = true;
            }
        }
    }
    return changed;
}

Task<> answer_app_log_request(AppState* state, Uuid request_id, std::optional<std::uint32_t> lines) {
    wire::req::AppLogResponse response;
    response.request_id = request_id;
    auto tail = read_app_log_tail(state->paths.readable_log_dir(), lines);
    if (tail) {
        response.lines = std::move(*tail);
    } else {
        response.error = tail.error();
    }
    if (!state->active_connection) {
        logger()->debug("send_response_via_active_sink: no active connection - dropping reply");
        co_return;
    }
    auto writer = state->active_connection->writer;
    wire::ClientMessage reply = std::move(response);
    auto sent = co_await writer->send_message(reply);
    if (!sent) logger()->warn("failed to send response over active sink error={}", sent.error().message());
}

std::optional<std::uint32_t> optional_count(const json::Value& body, std::string_view name) {
    auto* v = body_member(body, name);
    if (!v) return std::nullopt;
    if (auto* u = v->get<std::uint64_t>()) return static_cast<std::uint32_t>(*u);
    return std::nullopt;
}

std::optional<Uuid> uuid_member(const json::Value& body, std::string_view name) {
    auto* v = body_member(body, name);
    auto* s = v ? v->get<std::string>() : nullptr;
    if (!s) return std::nullopt;
    auto id = Uuid::parse(*s);
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

// The second event of the four acknowledgements.
void emit_cluster_action_ack(AppState& state, const json::Value& body, const char* action) {
    state.emit(Event::ClusterActionAck, with_action(body, action));
}

}  // namespace

json::Value message_body_value(const wire::ServerMessage& message) {
    auto parsed = json::parse(wire::write_server_message(message));
    if (!parsed) return json::Value(json::Object{});
    json::Value body = std::move(*parsed);
    if (auto* o = body.get<json::Object>()) {
        std::erase_if(*o, [](const json::Member& m) { return m.first == "type"; });
    }
    return body;
}

Task<> handle_server_message(AppState& state, wire::ServerMessage m) {
    const ServerKind kind = m.kind();
    if (is_silent(kind)) co_return;
    if (kind == ServerKind::Unknown) {
        logger()->debug("ignoring unknown ServerMessage variant");
        co_return;
    }
    if (is_unrouted(kind)) {
        logger()->debug("ignoring unrouted ServerMessage variant");
        co_return;
    }
    // Chunks skip the JSON body: their bytes go to the download as they are.
    if (deliver_if_chunk(state, m)) co_return;
    json::Value body = message_body_value(m);
    switch (kind) {
        case ServerKind::SessionCreated: {
            auto* created = m.get<msg::SessionCreated>();
            logger()->info("event: session created session_id={} name={}", created->session.id.to_string(),
                           created->session.name.value_or(""));
            remember_session(state, created->session);
            if (state.new_session_waiter) {
                auto waiter = std::move(*state.new_session_waiter);
                state.new_session_waiter.reset();
                waiter.send(created->session.id.to_string());
            }
            break;
        }
        case ServerKind::TerminalOpened:
            remember_session(state, m.get<msg::TerminalOpened>()->session);
            break;
        case ServerKind::SessionList: {
            auto* list = m.get<msg::SessionList>();
            logger()->info("event: session list received count={}", list->sessions.size());
            state.sessions = list->sessions;
            break;
        }
        case ServerKind::SessionUpdated: {
            auto& session = m.get<msg::SessionUpdated>()->session;
            auto it = std::find_if(state.sessions.begin(), state.sessions.end(),
                                   [&](const wire::SessionInfo& s) { return s.id == session.id; });
            if (it != state.sessions.end()) *it = session;
            break;
        }
        case ServerKind::AgentIdle:
            logger()->info("event: agent idle session_id={}", m.get<msg::AgentIdle>()->session_id.to_string());
            break;
        case ServerKind::Attached:
            state.attached_sessions.insert(m.get<msg::Attached>()->session_id);
            break;
        case ServerKind::Detached:
            state.attached_sessions.erase(m.get<msg::Detached>()->session_id);
            break;
        case ServerKind::SessionKilled:
        case ServerKind::SessionUnknown: {
            Uuid id = kind == ServerKind::SessionKilled ? m.get<msg::SessionKilled>()->session_id
                                                        : m.get<msg::SessionUnknown>()->session_id;
            logger()->info("event: session killed session_id={}", id.to_string());
            state.attached_sessions.erase(id);
            std::erase_if(state.sessions, [&](const wire::SessionInfo& s) { return s.id == id; });
            wake_kill_waiters(state, id, Unit{});
            state.emit(Event::SessionKilled, object({{"session_id", uuid_text(id)}}));
            co_return;
        }
        case ServerKind::SessionFileSaved:
        case ServerKind::SessionFileError: {
            // Matched by request id alone; the event goes out either way.
            auto* saved = m.get<msg::SessionFileSaved>();
            auto* failed = m.get<msg::SessionFileError>();
            const std::string& request_id = saved ? saved->request_id : failed->request_id;
            if (auto it = state.pending_attachment_saves.find(request_id); it != state.pending_attachment_saves.end()) {
                auto reply = it->second;
                state.pending_attachment_saves.erase(it);
                if (saved) {
                    reply.send(saved->path);
                } else {
                    reply.send(std::unexpected(failed->message));
                }
            }
            break;
        }
        case ServerKind::ProjectCreated:
            wake_project_waiter(state.create_project_waiter, Unit{});
            break;
        case ServerKind::ProjectUpdated:
            wake_project_waiter(state.update_project_waiter, Unit{});
            break;
        case ServerKind::ProjectDeleted:
            wake_project_waiter(state.delete_project_waiter, Unit{});
            break;
        case ServerKind::Redirect:
            on_redirect(state, *m.get<msg::Redirect>());
            co_return;
        case ServerKind::Error:
            on_error(state, *m.get<msg::Error>());
            co_return;
        case ServerKind::ClusterStatus: {
            auto* status = m.get<msg::ClusterStatus>();
            if (merge_cluster_addresses(state, status->cluster)) state.save_profiles_now();
            break;
        }
        case ServerKind::ClusterConfig:
            // The page is not told the default session user.
            if (auto* o = body.get<json::Object>()) {
                std::erase_if(*o, [](const auto& member) { return member.first == "default_session_user"; });
            }
            break;
        case ServerKind::LocalAddresses:
            if (auto waiter = std::exchange(state.local_addresses_waiter, std::nullopt)) {
                waiter->send(m.get<msg::LocalAddresses>()->addresses);
            }
            break;
        case ServerKind::LeaderChanged: {
            const auto* changed = m.get<msg::LeaderChanged>();
            logger()->debug("event: leader changed leader_id={} leader_address={} term={}",
                            changed->leader_id ? changed->leader_id->to_string() : std::string("none"),
                            changed->leader_address.value_or("none"), changed->term);
            break;
        }
        case ServerKind::DaemonUpdateAck:
            state.emit(Event::DaemonUpdateAck, body);
            emit_cluster_action_ack(state, body, "update_node_daemon");
            co_return;
        case ServerKind::DaemonRestartAck:
            state.emit(Event::DaemonRestartAck, body);
            emit_cluster_action_ack(state, body, "restart_node_daemon");
            co_return;
        case ServerKind::TlsSetupAck:
            state.emit(Event::TlsSetupAck, body);
            emit_cluster_action_ack(state, body, "enable_tls");
            co_return;
        case ServerKind::TunnelSetupAck:
            state.emit(Event::TunnelSetupAck, body);
            emit_cluster_action_ack(state, body, "enable_tunnel_cluster");
            co_return;
        case ServerKind::NodeCommandStarted: {
            auto* started = m.get<msg::NodeCommandStarted>();
            state.emit(Event::SessionCreated, object({{"session", *body_member(body, "session")}}));
            json::Value session_name = started->session.name ? json::Value(*started->session.name) : json::Value();
            state.emit(Event::NodeCommandStarted, object({{"node_id", json::Value(started->node_id)},
                                                           {"command_name", json::Value(started->command_name)},
                                                           {"session_id", uuid_text(started->session.id)},
                                                           {"session_name", session_name}}));
            co_return;
        }
        case ServerKind::AppLogRequest: {
            auto id = uuid_member(body, "request_id");
            if (id) state.spawn(answer_app_log_request(&state, *id, optional_count(body, "lines")));
            co_return;
        }
        case ServerKind::FrontendDiagnosticsRequest: {
            auto id = uuid_member(body, "request_id");
            auto lines = optional_count(body, "lines");
            state.emit(Event::FrontendLogRequest,
                       object({{"request_id", id ? uuid_text(*id) : json::Value()},
                               {"lines", lines ? json::Value(static_cast<std::uint64_t>(*lines)) : json::Value()}}));
            co_return;
        }
        case ServerKind::ClientArtifact:
            rename_member(body, "data", "data_b64");
            break;
        case ServerKind::ClientArtifactChunk: {
            // Written and hashed on the downloads worker; the event comes
            // back to the core thread when the piece is done.
            auto* state_ptr = &state;
            state.artifacts.write_piece(*m.get<msg::ClientArtifactChunk>(), state.downloads_folder(),
                                        [state_ptr, box = state.mailbox.get()](ArtifactOutcome outcome) {
                                            box->post([state_ptr, outcome = std::move(outcome)] {
                                                state_ptr->emit(outcome.event, outcome.payload);
                                            });
                                        });
            co_return;
        }
        case ServerKind::NotesSettings:
            // The page gets the settings' own members beside `node_id`.
            body = lifted_member(std::move(body), "settings");
            break;
        case ServerKind::OpenRouterSettings:
            body = only_member(std::move(body), "settings");
            break;
        case ServerKind::ClientNotice:
            // The page reads the notice's fields at the top level; the
            // optional ones only when they are there.
            body = only_member(std::move(body), "notice");
            if (auto* o = body.get<json::Object>()) {
                std::erase_if(*o, [](const json::Member& member) { return member.second.is_null(); });
            }
            break;
        case ServerKind::ProjectFileBinary:
        case ServerKind::FsBinaryContent:
        case ServerKind::NoteBinary:
            rename_member(body, "data", "data_base64");
            break;
        default:
            break;
    }
    auto event = renamed_event(kind);
    if (!event) event = same_named_event(kind);
    if (!event) {
        logger()->debug("ignoring unrouted ServerMessage variant");
        co_return;
    }
    state.emit(*event, body);
}

void handle_binary_frame(AppState& state, std::string_view bytes) {
    auto frame = decode_output_frame(bytes);
    if (!frame || frame->kind != output_kind_text) {
        logger()->debug("ws reader: ignoring unexpected binary frame len={}", bytes.size());
        return;
    }
    if (!is_valid_utf8(frame->data)) {
        logger()->warn("ws reader: binary output frame has non-UTF-8 payload error=invalid utf-8 sequence");
        return;
    }
    state.emit(Event::Output, object({{"session_id", uuid_text(frame->session_id)},
                                      {"seq", json::Value(frame->seq)},
                                      {"data", json::Value(std::move(frame->data))}}));
}

namespace {

void on_pong(AppState& state) {
    state.last_pong_ms = wall_clock_ms();
    if (std::exchange(state.stale, false)) {
        logger()->info("ws reader: pong resumed - connection fresh again");
        state.emit(Event::ConnectionFresh, json::Value(json::Object{}));
    }
}

// The page is behind: nothing more is read from the daemon until the host
// has passed on enough of what it holds. The daemon holds the sessions'
// output back meanwhile (their programs wait, as behind a slow terminal).
Task<> wait_for_page(AppState& state) {
    auto drained = std::make_shared<net::steady_timer>(state.executor, net::steady_timer::time_point::max());
    // The host may call back after the core has ended: it holds neither the
    // timer nor the loop, only the mailbox and a weak reference.
    state.host.when_events_drained([timer = std::weak_ptr(drained), box = state.mailbox.get()] {
        box->post([timer] {
            if (auto t = timer.lock()) t->cancel();
        });
    });
    boost::system::error_code ec;
    co_await drained->async_wait(net::redirect_error(net::use_awaitable, ec));
}

Task<> reader_loop(AppState* state_ptr, std::shared_ptr<WsSocket> socket, std::uint64_t attempt_id,
                   std::shared_ptr<WsWriter> writer) {
    auto& state = *state_ptr;
    socket->on_control([state_ptr](ControlFrame frame) {
        if (frame == ControlFrame::pong) on_pong(*state_ptr);
    });
    std::optional<json::Value> disconnect;
    for (;;) {
        auto item = co_await socket->receive();
        if (!item) {
            logger()->warn("ws reader: connection lost: {}", item.error().message());
            disconnect = object({{"reason", json::Value("connection lost: " + item.error().message())},
                                 {"category", json::Value("socket_error")}});
            break;
        }
        if (!*item) {
            // The stream ended without a close frame: the daemon went away.
            disconnect = object({{"reason", json::Value("connection closed")}, {"category", json::Value("server_close")}});
            break;
        }
        auto& message = **item;
        if (message.kind == WsMessage::Kind::close) {
            logger()->info("ws reader: connection closed cleanly");
            disconnect = object({{"reason", json::Value("connection closed")}, {"category", json::Value("server_close")}});
            break;
        }
        if (message.kind == WsMessage::Kind::binary) {
            handle_binary_frame(state, message.data);
        } else if (message.kind == WsMessage::Kind::text) {
            if (auto parsed = wire::parse_server_message(message.data)) {
                co_await handle_server_message(state, std::move(*parsed));
            } else {
                logger()->warn("ws reader: invalid server message error={} text={}", parsed.error().text, message.data);
            }
        }
        if (state.host.events_backlogged()) co_await wait_for_page(state);
    }
    socket->on_control({});
    writer.reset();
    if (state.active_connection && state.active_connection->attempt_id == attempt_id) {
        state.active_connection.reset();
        if (disconnect) state.emit(Event::Disconnected, *disconnect);
    } else {
        logger()->info("ws reader: superseded connection drained - suppressing disconnect");
    }
}

Task<> ping_task(AppState* state_ptr, std::shared_ptr<WsWriter> writer) {
    auto& state = *state_ptr;
    for (;;) {
        co_await sleep_for(state.times.ping_interval);
        std::int64_t gap = state.last_pong_ms > 0
                               ? static_cast<std::int64_t>(wall_clock_ms()) - static_cast<std::int64_t>(state.last_pong_ms)
                               : 0;
        if (gap > state.times.stale_after.count()) {
            state.stale = true;
            logger()->warn("ws: pong gap exceeds threshold - connection stale (holding) gap_ms={}", gap);
            state.emit(Event::ConnectionStale, object({{"seconds", json::Value(static_cast<std::uint64_t>(gap / 1000))}}));
        } else if (std::exchange(state.stale, false)) {
            logger()->info("ws: pong resumed - connection fresh again gap_ms={}", gap);
            state.emit(Event::ConnectionFresh, json::Value(json::Object{}));
        }
        WsMessage ping{WsMessage::Kind::ping, {}};
        auto sent = co_await writer->enqueue(SendQueue::priority, std::move(ping));
        if (!sent) {
            logger()->debug("ws: ping failed, exiting task error={}", sent.error().message());
            co_return;
        }
        logger()->debug("ws: ping sent");
    }
}

}  // namespace

ActiveConnection start_connection(AppState& state, const AuthenticatedConnection& connection,
                                  ConnectionIdentity identity, std::uint64_t attempt_id) {
    auto spawned = spawn_writer(state.executor, connection.socket, [&state](Task<> t) { return state.spawn(std::move(t)); });
    state.last_pong_ms = wall_clock_ms();
    ActiveConnection record;
    record.address = std::move(identity.address);
    record.token = std::move(identity.token);
    record.cluster_token = std::move(identity.cluster_token);
    record.profile_name = std::move(identity.profile_name);
    record.daemon_version = connection.daemon_version;
    record.platform = connection.platform;
    record.writer = spawned.writer;
    record.socket = connection.socket;
    record.writer_handle = spawned.task;
    record.reader_handle = state.spawn(reader_loop(&state, connection.socket, attempt_id, spawned.writer));
    record.ping_handle = state.spawn(ping_task(&state, spawned.writer));
    record.attempt_id = attempt_id;
    record.use_tls = identity.use_tls;
    return record;
}

}  // namespace vesk::app
