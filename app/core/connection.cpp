#include "app/core/connection.hpp"

#include "app/core/tunnel_dialer.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "util/host_port.hpp"
#include "util/log.hpp"
#include "util/version.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::app {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto wait_ok = net::as_tuple(net::use_awaitable);

auto logger() { return log::get("vesk_app_lib::ws::client"); }

// Closes a socket when a limit passes first; the caller then reports its
// own timeout text.
class SocketDeadline {
public:
    SocketDeadline(Executor ex, Millis limit, std::shared_ptr<WsSocket> socket)
        : timer_(std::make_shared<net::steady_timer>(ex, limit)), expired_(std::make_shared<bool>(false)) {
        timer_->async_wait([expired = expired_, weak = std::weak_ptr<WsSocket>(socket)](boost::system::error_code ec) {
            if (ec) return;
            *expired = true;
            if (auto s = weak.lock()) s->close();
        });
    }
    ~SocketDeadline() { timer_->cancel(); }
    bool expired() const { return *expired_; }

private:
    std::shared_ptr<net::steady_timer> timer_;
    std::shared_ptr<bool> expired_;
};

ConnectFailure failure(std::string text) { return ConnectFailure{Error(std::move(text)), std::nullopt}; }

// The next text message as a ServerMessage; binary, ping and pong skipped.
Task<Result<std::optional<wire::ServerMessage>>> recv_raw(WsSocket& socket) {
    for (;;) {
        auto item = co_await socket.receive();
        if (!item) co_return fail(fmt::format("websocket error: {}", item.error().message()));
        if (!*item || (*item)->kind == WsMessage::Kind::close) co_return std::optional<wire::ServerMessage>();
        if ((*item)->kind != WsMessage::Kind::text) continue;
        auto parsed = wire::parse_server_message((*item)->data);
        if (!parsed) co_return fail(parsed.error().error().wrap("invalid server message"));
        co_return std::optional<wire::ServerMessage>(std::move(*parsed));
    }
}

wire::ClientMessage auth_request(std::string token, std::optional<std::string> client_name, bool prefer_leader) {
    return wire::req::Auth{std::move(token), std::move(client_name), prefer_leader,
                           wire::client_kind::App{std::string(app_platform), std::string(vesk::version)}};
}

}  // namespace

bool is_tunnel_address(std::string_view address) {
    for (std::string_view prefix : {"iroh:", "tunnel:"}) {
        if (address.size() > prefix.size() && address.starts_with(prefix)) return true;
    }
    return false;
}

Task<ConnectOutcome> authenticate(std::shared_ptr<WsSocket> socket, std::optional<std::string> client_name,
                                  std::string token, bool prefer_leader, const ConnectionTimes& times) {
    auto ex = co_await net::this_coro::executor;
    std::string text = wire::serialize_client_message(auth_request(std::move(token), std::move(client_name), prefer_leader));
    {
        SocketDeadline deadline(ex, times.auth_send, socket);
        WsMessage request{WsMessage::Kind::text, std::move(text)};
        auto sent = co_await socket->send(std::move(request));
        if (!sent && deadline.expired()) co_return std::unexpected(failure("auth send timed out"));
        if (!sent) co_return std::unexpected(ConnectFailure{std::move(sent).error().wrap("websocket send error"), {}});
    }
    SocketDeadline deadline(ex, times.auth_reply, socket);
    auto answer = co_await recv_raw(*socket);
    if (deadline.expired()) co_return std::unexpected(failure("timed out waiting for auth result"));
    if (!answer) co_return std::unexpected(ConnectFailure{std::move(answer).error(), {}});
    if (!*answer) co_return std::unexpected(failure("connection closed before auth result"));
    auto& m = **answer;
    if (auto* result = m.get<wire::msg::AuthResult>()) {
        if (!result->success) {
            co_return std::unexpected(failure(fmt::format("authentication failed: {}", result->message.value_or("unknown"))));
        }
        AuthenticatedConnection c;
        c.socket = std::move(socket);
        c.daemon_version = result->daemon_version;
        c.platform = result->platform;
        c.peer_token = result->peer_token;
        c.cluster_token = result->cluster_token;
        c.connection_id = result->connection_id;
        c.adoption_mode = result->adoption_mode;
        c.tls_used = c.socket->tls_used();
        co_return c;
    }
    if (auto* redirect = m.get<wire::msg::Redirect>()) {
        logger()->info("ws: received redirect to {}", redirect->leader_address);
        co_return std::unexpected(ConnectFailure{Error(fmt::format("redirected to leader at {}", redirect->leader_address)),
                                                 redirect->leader_address});
    }
    co_return std::unexpected(failure(fmt::format("unexpected server response: {}", m.diagnostic_text())));
}

Task<ConnectOutcome> connect_and_authenticate(DirectTarget target, std::string token,
                                              std::optional<std::string> client_name, bool prefer_leader,
                                              bool log_preference, const ConnectionTimes& times) {
    if (log_preference) {
        logger()->info("ws: connecting (with redirect, prefer_leader={}) to {}:{}", prefer_leader, target.host,
                       target.port);
    }
    OpenRequest open{target.host, target.port, target.use_tls, times.open_attempt, times.write};
    auto socket = co_await open_websocket(std::move(open));
    if (!socket) co_return std::unexpected(ConnectFailure{std::move(socket).error(), {}});
    co_return co_await authenticate(std::move(*socket), std::move(client_name), std::move(token), prefer_leader, times);
}

std::optional<std::string_view> tunnel_endpoint_text(std::string_view address) {
    if (!is_tunnel_address(address)) return std::nullopt;
    return address.substr(address.starts_with("iroh:") ? 5 : 7);
}

std::optional<std::string> relay_url_for(std::string_view address, const std::vector<IrohNodeArg>& nodes) {
    auto id = tunnel_endpoint_text(address);
    if (!id) return std::nullopt;
    for (const auto& node : nodes) {
        if (node.id == *id && node.relay_url) return node.relay_url;
    }
    return std::nullopt;
}

std::optional<std::string> saved_relay_url(std::string_view address, const std::vector<ConnectionProfile>& profiles,
                                           const std::optional<std::string>& profile_name) {
    auto id = tunnel_endpoint_text(address);
    if (!id) return std::nullopt;
    const NodeEntry* node = find_node_client_by_key(profiles, profile_name, *id);
    return node ? node->iroh_relay_url : std::nullopt;
}

Task<ConnectOutcome> connect_target(std::string address, std::string token, std::optional<std::string> client_name,
                                    bool use_tls, const ConnectionTimes& times, std::optional<std::string> relay_url) {
    if (auto id_text = tunnel_endpoint_text(address)) {
        std::string id(*id_text);
        co_return co_await connect_tunnel(std::move(client_name), std::move(id), std::move(token), std::move(relay_url),
                                          false, times);
    }
    auto parsed = parse_daemon_address(address);
    if (!parsed) co_return std::unexpected(failure(fmt::format("invalid address: {}", address)));
    DirectTarget direct{parsed->host, parsed->port, use_tls};
    co_return co_await connect_and_authenticate(std::move(direct), std::move(token),
                                                std::move(client_name), false, false, times);
}

// ---- the writer ----

struct WriterQueues {
    explicit WriterQueues(Executor ex) : wake(ex, Clock::time_point::max()) {}

    struct Queue {
        std::deque<WsMessage> items;
        std::size_t capacity = 0;
        std::deque<std::shared_ptr<net::steady_timer>> room_waiters;
        // Woken for room but not yet resumed: until they have queued their
        // message, a newcomer that finds room must still wait behind them.
        std::size_t admitted = 0;
    };
    Queue queues[2];
    net::steady_timer wake;  // the writer waits on it; producers cancel it
    bool closed = false;       // the writer ended
    bool senders_gone = false; // the last WsWriter went away

    Queue& of(SendQueue q) { return queues[q == SendQueue::priority ? 0 : 1]; }

    void wake_room_waiter(Queue& q) {
        if (!q.room_waiters.empty()) {
            q.room_waiters.front()->cancel();
            q.room_waiters.pop_front();
            ++q.admitted;
        }
    }

    void close() {
        closed = true;
        for (auto& q : queues) {
            q.items.clear();
            for (auto& w : q.room_waiters) w->cancel();
            q.room_waiters.clear();
            q.admitted = 0;
        }
    }
};

WsWriter::~WsWriter() {
    queues_->senders_gone = true;
    queues_->wake.cancel();
}

Task<Status> WsWriter::enqueue(SendQueue which, WsMessage message, std::optional<Millis> room_limit) {
    auto queues = queues_;
    auto& q = queues->of(which);
    // Senders that wait for room are admitted in the order they came; the
    // writer wakes the first by cancelling its timer, so a timer that runs
    // out means no room came in time.
    if (!queues->closed && (q.items.size() >= q.capacity || !q.room_waiters.empty() || q.admitted > 0)) {
        auto ex = co_await net::this_coro::executor;
        auto waiter = std::make_shared<net::steady_timer>(ex, Clock::time_point::max());
        if (room_limit) waiter->expires_after(*room_limit);
        q.room_waiters.push_back(waiter);
        auto [ec] = co_await waiter->async_wait(wait_ok);
        // Still in line when the time ran out: no room came. Out of line, the
        // writer woke it as its time ran out, and the room is its.
        if (!ec && std::erase(q.room_waiters, waiter) > 0) co_return fail(std::string(no_room_text));
        if (queues->closed) co_return fail(Error("channel closed").wrap(std::string(writer_gone_text)));
        --q.admitted;
    }
    if (queues->closed) co_return fail(Error("channel closed").wrap(std::string(writer_gone_text)));
    q.items.push_back(std::move(message));
    // Room the writer made while this sender was on its way goes to the next
    // in line.
    if (q.items.size() + q.admitted < q.capacity) queues->wake_room_waiter(q);
    queues->wake.cancel();
    co_return Status{};
}

Task<Status> WsWriter::send_message(const wire::ClientMessage& m) {
    WsMessage text{WsMessage::Kind::text, wire::serialize_client_message(m)};
    co_return co_await enqueue(SendQueue::normal, std::move(text));
}

Task<Status> WsWriter::send_priority_message(const wire::ClientMessage& m) {
    WsMessage text{WsMessage::Kind::text, wire::serialize_client_message(m)};
    co_return co_await enqueue(SendQueue::priority, std::move(text));
}

std::size_t WsWriter::queued(SendQueue queue) const { return queues_->of(queue).items.size(); }

namespace {

Task<> writer_task(std::shared_ptr<WriterQueues> queues, std::shared_ptr<WsSocket> socket) {
    struct CloseOnExit {
        std::shared_ptr<WriterQueues> queues;
        ~CloseOnExit() { queues->close(); }
    } close_on_exit{queues};
    for (;;) {
        auto& priority = queues->of(SendQueue::priority);
        auto& normal = queues->of(SendQueue::normal);
        if (priority.items.empty() && queues->senders_gone) break;
        if (priority.items.empty() && normal.items.empty()) {
            queues->wake.expires_at(Clock::time_point::max());
            co_await queues->wake.async_wait(wait_ok);
            if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none) co_return;
            continue;
        }
        bool from_priority = !priority.items.empty();
        auto& q = from_priority ? priority : normal;
        WsMessage message = std::move(q.items.front());
        q.items.pop_front();
        queues->wake_room_waiter(q);
        auto sent = co_await socket->send(std::move(message));
        if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none) co_return;
        if (!sent) {
            logger()->warn("ws writer: send failed ({}) error={}", from_priority ? "priority" : "normal",
                           sent.error().message());
            break;
        }
    }
    logger()->debug("ws writer task exiting");
}

}  // namespace

SpawnedWriter spawn_writer(Executor executor, std::shared_ptr<WsSocket> socket,
                           const std::function<TaskHandle(Task<>)>& spawn) {
    auto queues = std::make_shared<WriterQueues>(executor);
    queues->of(SendQueue::priority).capacity = priority_queue_capacity;
    queues->of(SendQueue::normal).capacity = normal_queue_capacity;
    SpawnedWriter out;
    out.writer = std::make_shared<WsWriter>(queues);
    out.task = spawn(writer_task(queues, std::move(socket)));
    return out;
}

// ---- the race ----

namespace {

struct RedirectFailures {
    std::mutex mutex;
    struct Entry {
        std::uint32_t count = 0;
        Clock::time_point last;
    };
    std::map<std::string, Entry> entries;
};

RedirectFailures& redirect_failures() {
    static RedirectFailures table;
    return table;
}

constexpr std::uint32_t broken_after_failures = 3;

std::string candidate_label(const RaceTarget& t) { return t.tunnel ? "iroh:" + t.address : t.address; }

struct Outcome {
    std::string label;
    ConnectOutcome result;
};

// Where candidate tasks leave their outcomes for the race.
struct RaceInbox {
    explicit RaceInbox(Executor ex) : wake(ex) {}
    std::deque<Outcome> outcomes;
    net::steady_timer wake;
    bool closed = false;
    std::size_t running = 0;
};

Task<> candidate_task(std::shared_ptr<RaceInbox> inbox, RaceTarget target, std::string token,
                      std::optional<std::string> client_name, bool use_tls, bool prefer_leader, Millis delay,
                      ConnectionTimes times, CandidateObserver observer) {
    struct Finish {
        std::shared_ptr<RaceInbox> inbox;
        std::optional<Outcome> outcome;
        ~Finish() {
            --inbox->running;
            if (!inbox->closed && outcome) inbox->outcomes.push_back(std::move(*outcome));
            inbox->wake.cancel();
        }
    } finish{inbox, std::nullopt};
    co_await sleep_for(delay);
    if (inbox->closed) co_return;
    std::string label = candidate_label(target);
    if (observer) observer(label, prefer_leader);
    if (target.tunnel) {
        auto result = co_await connect_tunnel(std::move(client_name), target.address, std::move(token), target.relay_url,
                                              prefer_leader, times);
        finish.outcome = Outcome{std::move(label), std::move(result)};
        co_return;
    }
    auto parsed = parse_daemon_address(target.address);
    if (!parsed) {
        finish.outcome = Outcome{label, std::unexpected(failure("invalid address format"))};
        co_return;
    }
    DirectTarget direct{parsed->host, parsed->port, use_tls};
    auto result = co_await connect_and_authenticate(std::move(direct), std::move(token),
                                                    std::move(client_name), prefer_leader, true, times);
    finish.outcome = Outcome{std::move(label), std::move(result)};
}

std::string address_key(const std::string& address) {
    auto parsed = parse_daemon_address(address);
    return parsed ? fmt::format("{}:{}", parsed->host, parsed->port) : address;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string race_failure_text(const std::vector<std::string>& tried) {
    std::string out = "failed to connect to any cluster node.\nTried:\n";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (i) out += '\n';
        out += tried[i];
    }
    return out;
}

}  // namespace

void record_redirect_failure(const std::string& address, Millis window) {
    auto& table = redirect_failures();
    std::lock_guard lock(table.mutex);
    auto now = Clock::now();
    auto [it, fresh] = table.entries.try_emplace(address, RedirectFailures::Entry{0, now});
    auto& e = it->second;
    e.count = now - e.last < window ? e.count + 1 : 1;
    e.last = now;
}

void clear_redirect_failures(const std::string& address) {
    auto& table = redirect_failures();
    std::lock_guard lock(table.mutex);
    table.entries.erase(address);
}

bool is_redirect_target_broken(const std::string& address, Millis window) {
    auto& table = redirect_failures();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(address);
    return it != table.entries.end() && Clock::now() - it->second.last < window &&
           it->second.count >= broken_after_failures;
}

RacePlan plan_race(const std::vector<RaceTarget>& targets, const ConnectionTimes& times) {
    RacePlan plan;
    std::vector<RaceTarget> direct;
    for (const auto& t : targets) {
        std::string key;
        if (t.tunnel) {
            key = "iroh:" + t.address;
        } else {
            auto parsed = parse_daemon_address(t.address);
            if (!parsed) {
                plan.tried.push_back(t.address + ": invalid address format");
                continue;
            }
            key = fmt::format("{}:{}", parsed->host, parsed->port);
        }
        if (contains(plan.seen_keys, key)) continue;
        plan.seen_keys.push_back(key);
        (t.tunnel ? plan.candidates : direct).push_back(t);
    }
    std::size_t tunnels = plan.candidates.size();
    plan.candidates.insert(plan.candidates.end(), direct.begin(), direct.end());
    for (std::size_t k = 0; k < plan.candidates.size(); ++k) {
        const auto& c = plan.candidates[k];
        Millis delay = times.race_step * static_cast<long>(k);
        if (!c.tunnel && tunnels > 0) delay += times.tunnel_head_start;
        if (c.fallback) delay += times.fallback_delay;
        plan.schedule.push_back(PlannedCandidate{candidate_label(c), delay});
    }
    return plan;
}

Task<Result<RaceWinner>> race_connect(RaceRequest request, const ConnectionTimes& times, CandidateObserver observer) {
    auto ex = co_await net::this_coro::executor;
    auto plan = plan_race(request.targets, times);
    auto inbox = std::make_shared<RaceInbox>(ex);
    std::vector<TaskHandle> tasks;
    auto start = [&](RaceTarget target, bool prefer_leader, Millis delay) {
        ++inbox->running;
        tasks.push_back(spawn_task(ex, candidate_task(inbox, std::move(target), request.token, request.client_name,
                                                      request.use_tls, prefer_leader, delay, times, observer)));
    };
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        start(plan.candidates[i], request.prefer_leader, plan.schedule[i].start_delay);
    }
    struct CancelOnExit {
        std::shared_ptr<RaceInbox> inbox;
        std::vector<TaskHandle>& tasks;
        ~CancelOnExit() {
            inbox->closed = true;
            inbox->outcomes.clear();  // connections complete but not taken are dropped
            for (auto& t : tasks) t.abort();
        }
    } cancel_on_exit{inbox, tasks};

    auto deadline = Clock::now() + times.race_limit;
    std::map<std::string, std::string> redirect_sources;
    std::vector<std::string> retried;
    auto& tried = plan.tried;
    auto& seen = plan.seen_keys;

    auto retry_source = [&](const std::string& source) {
        for (const auto& c : plan.candidates) {
            if (c.tunnel && candidate_label(c) == source) {
                start(c, false, Millis(0));
                return;
            }
        }
        start(RaceTarget{false, source, std::nullopt, false}, false, Millis(0));
    };

    for (;;) {
        if (inbox->outcomes.empty()) {
            if (inbox->running == 0) co_return fail(race_failure_text(tried));
            if (Clock::now() >= deadline) {
                tried.push_back(fmt::format("connection race timed out after {}s",
                                            std::chrono::duration_cast<std::chrono::seconds>(times.race_limit).count()));
                co_return fail(race_failure_text(tried));
            }
            inbox->wake.expires_at(deadline);
            co_await inbox->wake.async_wait(wait_ok);
            continue;
        }
        Outcome outcome = std::move(inbox->outcomes.front());
        inbox->outcomes.pop_front();
        if (outcome.result) {
            clear_redirect_failures(outcome.label);
            co_return RaceWinner{std::move(outcome.label), std::move(*outcome.result)};
        }
        auto& error = outcome.result.error();
        if (error.leader_address) {
            const std::string& leader = *error.leader_address;
            tried.push_back(fmt::format("{}: redirected to {}", outcome.label, leader));
            redirect_sources.try_emplace(leader, outcome.label);
            if (is_redirect_target_broken(leader, times.redirect_failure_window)) {
                if (!contains(retried, outcome.label)) {
                    logger()->info(
                        "ws: redirect target {} is circuit-broken ({}+ recent failures within {}s); retrying source {} "
                        "with prefer_leader=false",
                        leader, broken_after_failures,
                        std::chrono::duration_cast<std::chrono::seconds>(times.redirect_failure_window).count(),
                        outcome.label);
                    retried.push_back(outcome.label);
                    retry_source(outcome.label);
                }
                continue;
            }
            auto key = address_key(leader);
            if (contains(seen, key)) continue;
            seen.push_back(key);
            start(RaceTarget{false, leader, std::nullopt, false}, request.prefer_leader, Millis(0));
            continue;
        }
        if (auto source = redirect_sources.find(outcome.label); source != redirect_sources.end()) {
            record_redirect_failure(outcome.label, times.redirect_failure_window);
            if (!contains(retried, source->second)) {
                logger()->info("ws: redirect target {} unreachable - retrying source {} with prefer_leader=false",
                               outcome.label, source->second);
                retried.push_back(source->second);
                retry_source(source->second);
            }
        }
        tried.push_back(fmt::format("{}: {}", outcome.label, error.error.message()));
    }
}

// ---- private connections ----

Task<Result<std::optional<wire::ServerMessage>>> recv_response(WsSocket& socket) {
    for (;;) {
        auto m = co_await recv_raw(socket);
        if (!m || !*m) co_return m;
        switch ((*m)->kind()) {
            case wire::ServerKind::SessionList:
            case wire::ServerKind::ClusterStatus:
            case wire::ServerKind::ClusterConfig:
            case wire::ServerKind::ClusterActionAck:
                logger()->debug("recv_response: skipping unsolicited push");
                continue;
            default:
                co_return m;
        }
    }
}

Task<Result<std::optional<wire::ServerMessage>>> recv_response_within(std::shared_ptr<WsSocket> socket, Millis limit) {
    auto ex = co_await net::this_coro::executor;
    SocketDeadline deadline(ex, limit, socket);
    auto m = co_await recv_response(*socket);
    if (deadline.expired()) co_return fail("timed out waiting for the daemon's reply");
    co_return m;
}

}  // namespace vesk::app
