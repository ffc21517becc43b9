#include "daemon/server/router.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "daemon/server/auth.hpp"
#include "daemon/chats/chats.hpp"
#include "daemon/cluster/cluster_service.hpp"
#include "daemon/cluster/peer_link.hpp"
#include "daemon/server/limits.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/ssh/ssh_service.hpp"
#include "daemon/updates/updates_service.hpp"
#include "util/log.hpp"
#include "util/version.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/json.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

// Threads for the blocking requests of all connections.
constexpr std::size_t worker_threads = 4;
// A request longer than this is read on a worker even when it only goes on
// to another node: the network thread serves every connection.
constexpr std::size_t inline_forward_max_bytes = 64 * 1024;

const auto& logger() {
    static auto l = log::get("veskd::router");
    return l;
}

std::string text_of(const wire::ServerMessage& message) { return wire::write_server_message(message); }
SharedBytes shared_text_of(const wire::ServerMessage& message) {
    return std::make_shared<const std::string>(text_of(message));
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Requests about the cluster's own state name a node as their subject; any
// node answers them from the replicated state. Task moves go to their source
// node, whatever else they name.
bool names_subject_node(wire::RequestKind kind) {
    using K = wire::RequestKind;
    switch (kind) {
        case K::RenameNode:
        case K::UpdateNodeCommands:
        case K::UpdateNodeDefaults:
        case K::RemoveNode:
        case K::MoveTask:
        case K::AbortTaskMove:
            return true;
        default:
            return false;
    }
}

// A message a forwarding link carries that is that node's status, not an
// answer to the forwarded request.
bool describes_the_other_node(std::string_view text) {
    auto type = leading_type(text);
    return type && (*type == "cluster_status" || *type == "leader_changed");
}

// The node a request is meant for, when it names one, or names a session
// that an earlier forwarded request made on another node.
std::optional<std::string> named_node(std::string_view text, const cluster::ClusterService& cluster) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    for (const char* field : {"node_id", "target_node_id"}) {
        if (auto* n = json::find_member(*v, field); n && n->get<std::string>() && !n->get<std::string>()->empty()) {
            return *n->get<std::string>();
        }
    }
    if (auto* s = json::find_member(*v, "session_id"); s && s->get<std::string>()) {
        if (auto id = Uuid::parse(*s->get<std::string>())) return cluster.node_of_session(*id);
    }
    return std::nullopt;
}

// Requests about the connection itself.
std::vector<Route> connection_routes() {
    return {
        on<rq::Auth, [](Exchange& x, const rq::Auth&) { x.fail("already authenticated"); }>(),
        on<rq::Keepalive, [](Exchange& x, const rq::Keepalive&) { x.reply(m::KeepaliveAck{}); }>(),
    };
}

}  // namespace

void Exchange::fail(std::string message) { reply(m::Error{std::move(message)}); }

RouteTable::RouteTable(const std::vector<std::vector<Route>>& groups) {
    for (const auto& group : groups) {
        for (const auto& route : group) {
            auto& slot = table_[static_cast<std::size_t>(route.kind)];
            // Two groups claiming one kind is a programming error.
            if (slot.handle) std::abort();
            slot = route;
        }
    }
}

// One connection's side of the protocol. Calls come one at a time from the
// connection; `following_` is also read from the session thread.
class RequestHandler : public ConnectionHandler, public Exchange, public std::enable_shared_from_this<RequestHandler> {
public:
    RequestHandler(std::shared_ptr<Connection> connection, Router& router, DaemonContext& context)
        : connection_(connection),
          id_(connection->id()),
          router_(router),
          context_(context),
          lane_(std::make_shared<SerialLane>(router.workers())) {
        std::weak_ptr<Connection> weak = connection;
        subscriber_ = std::make_shared<ConnectionSubscriber>(weak, [weak](const Uuid& session, std::uint64_t last_seq) {
            // The client could not take its output: it is told, and fetches
            // history before subscribing again.
            auto c = weak.lock();
            if (!c) return;
            wire::ClientNotice notice{.level = wire::ClientNoticeLevel::Warning,
                                      .code = wire::ClientNoticeCode::OutputLagged,
                                      .message = "output fell behind; resynchronising",
                                      .detail = std::nullopt,
                                      .session_id = session};
            c->send_text(text_of(m::ClientNotice{notice}));
            c->send_text(text_of(m::ResyncRequired{session, last_seq}));
        });
        info_.connection_id = id_;
        info_.peer = connection->peer_address();
        info_.connected_at = now_ms();
    }

    wire::ConnectedClientInfo info() const {
        std::lock_guard lock(mutex_);
        return info_;
    }

    // Exchange
    DaemonContext& context() override { return context_; }
    const ConnectionId& connection_id() const override { return id_; }
    // The text moves into the queue: a long list is not copied again.
    void reply(const wire::ServerMessage& message) override {
        if (auto c = connection_.lock()) c->send_text(text_of(message));
    }
    void send(const std::string& text) override {
        if (auto c = connection_.lock()) c->send_text(text);
    }
    // A text many connections are sent: one copy among them all.
    void send_shared(const SharedBytes& text) {
        if (auto c = connection_.lock()) c->send_shared_text(text);
    }
    void tell_others(const wire::ServerMessage& message, const std::function<bool(const Exchange&)>& to) override {
        router_.broadcast(text_of(message), id_, to);
    }
    void tell_others_text(const std::string& text, const std::function<bool(const Exchange&)>& to) override {
        router_.broadcast(text, id_, to);
    }
    void others_session_added(const wire::SessionInfo& session) override { router_.session_added(session, id_); }
    void others_session_removed(const Uuid& session) override { router_.session_removed(session, id_); }
    void reply_session_list() override {
        if (auto c = connection_.lock()) c->send_shared_text(router_.session_list_text());
    }
    std::vector<wire::ConnectedClientInfo> clients() const override {
        std::vector<wire::ConnectedClientInfo> out;
        for (const auto& h : router_.handlers(true)) out.push_back(h->info());
        return out;
    }
    std::shared_ptr<OutputSubscriber> subscriber() override { return subscriber_; }
    bool follows(const Uuid& session) const override {
        std::lock_guard lock(mutex_);
        return following_.count(session) > 0;
    }
    void follow(const Uuid& session, bool on) override {
        std::lock_guard lock(mutex_);
        if (on) following_.insert(session);
        else following_.erase(session);
    }
    void took_history(const Uuid& session, std::uint64_t last_seq) override {
        std::lock_guard lock(mutex_);
        history_seqs_[session] = last_seq;
    }
    std::optional<std::uint64_t> take_history_seq(const Uuid& session) override {
        std::lock_guard lock(mutex_);
        auto it = history_seqs_.find(session);
        if (it == history_seqs_.end()) return std::nullopt;
        auto seq = it->second;
        history_seqs_.erase(it);
        return seq;
    }
    // Asked for the session list or followed a session: such a client keeps
    // a session cache and takes single updates. Others (one-shot requests)
    // tolerate only whole lists among unasked-for messages.
    bool watches_sessions() const override {
        std::lock_guard lock(mutex_);
        return watching_ || !following_.empty();
    }
    void watch_sessions() override {
        std::lock_guard lock(mutex_);
        watching_ = true;
    }
    void watch_tasks() override { watching_tasks_ = true; }
    bool watches_tasks() const override { return watching_tasks_; }
    void watch_team(const Uuid& team) override {
        std::lock_guard lock(mutex_);
        teams_watched_.insert(team);
    }
    bool watches_team(const Uuid& team) const override {
        std::lock_guard lock(mutex_);
        return teams_watched_.count(team) > 0;
    }
    std::function<void(const std::string&)> sender() override {
        return [weak = connection_](const std::string& text) {
            if (auto c = weak.lock()) c->send_text(text);
        };
    }
    std::function<void(std::function<void()>)> drain_notifier() override {
        return [weak = connection_](std::function<void()> ready) {
            if (auto c = weak.lock()) c->when_output_drained(std::move(ready));
        };
    }
    void when_answered(std::function<void()> done) override {
        if (auto c = connection_.lock()) return c->when_output_settled(std::move(done));
        done();
    }
    bool send_to(const ConnectionId& id, const std::string& text) override {
        for (const auto& h : router_.handlers()) {
            if (h->connection_id() == id) {
                h->send(text);
                return true;
            }
        }
        return false;
    }
    bool is_cli() const override {
        std::lock_guard lock(mutex_);
        return info_.kind && std::holds_alternative<wire::client_kind::Cli>(*info_.kind);
    }
    bool from_peer() const override { return from_peer_; }

    // ConnectionHandler
    void on_text(std::string text) override {
        // A client may send its first request right behind `auth`: after a
        // refusal that request is dropped, not taken for a second attempt.
        if (refused_) return;
        if (!authenticated_) return first_message(std::move(text));
        auto parsed = wire::parse_client_message(text);
        if (!parsed) return fail(fmt::format("invalid request: {}", parsed.error().text));
        if (forwarded(*parsed, text)) return;
        handle(*parsed);
    }

    // Keystrokes: a write to a terminal that never blocks.
    bool handles_inline(std::string_view type) const override {
        return type == wire::wire_name(wire::RequestKind::SendPtyInput);
    }

    // A node alone checks a sign-in without blocking: the token, the
    // throttle and its name kept from the store. In a cluster a client that
    // prefers the leader may make it ask etcd, so there it goes to a worker.
    bool signs_in_inline(std::string_view type) const override {
        if (type != wire::wire_name(wire::RequestKind::Auth)) return false;
        return !context_.cluster || !context_.cluster->clustered();
    }

    void on_oversized(const std::string& type, std::size_t limit_bytes) override {
        if (type.empty()) {
            return fail(fmt::format("message dropped: it is larger than {} bytes and does not begin with its type",
                                    limit_bytes));
        }
        fail(fmt::format("request `{}` dropped: it is larger than {} bytes", type, limit_bytes));
    }

    std::string overflow_notice() const override {
        wire::ClientNotice notice{.level = wire::ClientNoticeLevel::Warning,
                                  .code = wire::ClientNoticeCode::OutputLagged,
                                  .message = "too much output is waiting for this client; disconnecting",
                                  .detail = std::nullopt,
                                  .session_id = std::nullopt};
        return text_of(m::ClientNotice{notice});
    }

    void on_closed() override {
        router_.leave(id_);
        if (context_.cluster) context_.cluster->connection_closed(id_);
        context_.sessions.connection_closed(id_, subscriber_.get());
        context_.watches.connection_closed(id_);
        if (context_.updates) context_.updates->reports.connection_closed(id_);
    }

    // On the network thread: a request that goes on over a link already
    // open needs no worker, neither here nor on the way back.
    bool took_inline(std::string_view type, std::string_view text) override {
        if (refused_ || !authenticated_ || text.size() > inline_forward_max_bytes) return false;
        if (!context_.cluster || !context_.cluster->has_links(id_)) return false;
        auto kind = wire::visit_client_message_tag(type);
        if (kind == wire::RequestKind::Unknown) return false;
        auto node = other_node_for(kind, text);
        return node && !leader_elsewhere() && sent_on_open_link(*node, std::string(text));
    }

private:
    // The node that answers a request of `kind`, when that is another one.
    std::optional<std::string> other_node_for(wire::RequestKind kind, std::string_view text) const {
        auto* cluster = context_.cluster;
        if (!cluster || !cluster->clustered() || names_subject_node(kind)) return std::nullopt;
        auto node = named_node(text, *cluster);
        if (!node || *node == context_.node_id) return std::nullopt;
        return node;
    }

    // The leader forwards; a follower sends the client there (its address).
    // While no leader is known the request goes on from here.
    std::optional<std::string> leader_elsewhere() const {
        auto* cluster = context_.cluster;
        auto leader = cluster->leader();
        if (!leader || leader->address.empty() || cluster->leads() || leader->node_id == context_.node_id) return std::nullopt;
        return leader->address;
    }

    // On a link already open, and with nothing of this connection before it
    // on the lane, the request goes from here: the lane's thread would cost
    // a hand-over for nothing.
    bool sent_on_open_link(const std::string& node, const std::string& text) {
        if (!lane_->idle()) return false;
        std::weak_ptr<RequestHandler> weak = shared_from_this();
        auto sent = context_.cluster->send_on_link(id_, node, text, [weak, node](const Error& e) {
            if (auto h = weak.lock()) h->fail(fmt::format("cannot reach node {}: {}", node, e.message()));
        });
        return sent && *sent;
    }

    // A request for another node of the cluster goes to that node over a
    // link of this connection's own; what it answers comes back here.
    bool forwarded(const wire::ClientMessage& message, const std::string& text) {
        auto node = other_node_for(message.kind(), text);
        if (!node) return false;
        if (auto leader = leader_elsewhere()) {
            reply(m::Redirect{*leader});
            return true;
        }
        if (sent_on_open_link(*node, text)) return true;
        lane_->post([self = shared_from_this(), node = *node, text] {
            // A link for a connection that has gone would stay unused.
            auto connection = self->connection_.lock();
            if (!connection) return;
            std::weak_ptr<RequestHandler> weak = self;
            // The link runs where the connection does: a request and its
            // answer then pass no other thread here.
            auto loop = connection->network_loop();
            connection.reset();
            auto sent = self->context_.cluster->forward(self->id_, node, text, [weak](bool binary, std::string data) {
                auto h = weak.lock();
                if (!h) return;
                auto c = h->connection_.lock();
                if (!c) return;
                // A session's output: the node already held it to its
                // budget for our link, so here it is never dropped.
                if (binary) c->send_binary(std::make_shared<const std::string>(std::move(data)), true);
                // The other node's own status pushes describe that node; the
                // client hears this node's from here.
                else if (!describes_the_other_node(data)) c->send_text(std::move(data));
            }, std::move(loop));
            if (!sent) self->fail(fmt::format("cannot reach node {}: {}", node, sent.error().message()));
        });
        return true;
    }

    void handle(const wire::ClientMessage& message) {
        if (message.kind() == wire::RequestKind::Unknown) return fail("unknown request type");
        const auto& route = router_.routes().find(message.kind());
        if (!route.handle) return fail(fmt::format("unsupported request `{}`", wire::wire_name(message.kind())));
        if (!route.blocking) return run(route.handle, message);
        lane_->post([self = shared_from_this(), handle = route.handle, message] { self->run(handle, message); });
    }

    // What a handler throws (the system out of threads or memory) fails
    // that request alone: the thread it runs on serves everyone.
    void run(const auto& handle, const wire::ClientMessage& message) {
        try {
            handle(*this, message);
        } catch (const std::exception& e) {
            logger()->error("request `{}` failed: {}", wire::wire_name(message.kind()), e.what());
            fail(fmt::format("the request failed: {}", e.what()));
        }
    }

    // The right token is let in at once; a wrong one from an address that
    // failed before is checked only at that address's turn, so guessing
    // stays slow while the owner of the token is never locked out by
    // someone else's guesses. One before its turn is answered and closed at
    // once: a connection waiting there would hold its place among the
    // unauthenticated ones.
    void first_message(std::string text) {
        auto c = connection_.lock();
        if (!c) return;
        auto parsed = wire::parse_client_message(text);
        const rq::Auth* auth = parsed ? parsed->get<rq::Auth>() : nullptr;
        // No token to check (not an auth, or one that does not read): its
        // reason is answered at once, and it guesses nothing.
        if (!auth || token_of(auth->token) != TokenMatch::none) return check_auth(text);
        auto group = address_group(address_of_peer(c->peer_address()));
        auto wait = router_.auth_throttle().admit(group, std::chrono::steady_clock::now());
        if (wait <= std::chrono::steady_clock::duration::zero()) return check_auth(text);
        auto seconds = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
        answer_refusal(*c, fmt::format("too many failed authentication attempts: try again in {} s", seconds));
    }

    TokenMatch token_of(const std::string& token) const {
        auto match = match_token(context_.config, token);
        if (match == TokenMatch::none && context_.cluster && context_.cluster->accepts_token(token)) {
            return TokenMatch::cluster;
        }
        return match;
    }

    // A client that prefers the leader is sent there when this node follows.
    // A node that believes it leads, or knows no leader, asks etcd first:
    // resumed from a pause it believes what it did before it, or has just
    // forgotten its leader for having lost touch, while another node may
    // lead now. When that cannot be told, the client is refused rather than
    // taken in.
    bool redirected(const rq::Auth& auth, Connection& c) {
        if (!auth.prefer_leader || !context_.cluster) return false;
        auto& cluster = *context_.cluster;
        auto leader = cluster.leader();
        if (cluster.clustered() && (!leader || leader->node_id == context_.node_id)) {
            auto now = cluster.leader_now();
            if (now && *now && (*now)->node_id == context_.node_id) return false;
            // Nobody leads while the others choose: a node in touch with them
            // serves meanwhile, as it does before its first leader is known.
            if (now && !*now && !leader && !cluster.lost_touch()) return false;
            if (!now || !*now || (*now)->address.empty()) {
                answer_refusal(c, "this node cannot tell which node of the cluster leads now: try again");
                return true;
            }
            leader = *now;
        }
        if (!leader || leader->address.empty() || leader->node_id == context_.node_id) return false;
        refused_ = true;
        c.send_text(text_of(m::Redirect{leader->address}));
        c.close();
        return true;
    }

    // Answers a refused first message and closes.
    void answer_refusal(Connection& c, std::string message) {
        refused_ = true;
        c.send_text(text_of(m::AuthResult{.success = false,
                                          .message = std::move(message),
                                          .daemon_version = std::string(version),
                                          .platform = std::string(wire_platform),
                                          .node_name = context_.node_name}));
        c.close();
    }

    void check_auth(const std::string& text) {
        auto c = connection_.lock();
        if (!c) return;
        auto parsed = wire::parse_client_message(text);
        m::AuthResult result{.success = false,
                             .daemon_version = std::string(version),
                             .platform = std::string(wire_platform),
                             .node_name = context_.node_name};
        const rq::Auth* auth = parsed ? parsed->get<rq::Auth>() : nullptr;
        auto match = auth ? token_of(auth->token) : TokenMatch::none;
        if (!parsed && parsed.error().kind == wire::RequestKind::Auth) {
            result.message = fmt::format("invalid auth: {}", parsed.error().text);
        } else if (!auth) {
            result.message = "authentication required: the first message must be auth";
        } else if (match == TokenMatch::none) {
            result.message = "invalid token";
        }
        auto address = address_group(address_of_peer(c->peer_address()));
        if (match == TokenMatch::none) {
            // A token that was checked and is wrong counts: the address's
            // next turn moves away.
            if (auth) {
                if (auto quiet = router_.auth_throttle().failed(address, std::chrono::steady_clock::now())) {
                    logger()->warn("authentication failed from {}: {}{}", address, *result.message,
                                   *quiet ? fmt::format(" ({} more failures since the last line)", *quiet) : "");
                }
            }
            return answer_refusal(*c, *result.message);
        }
        router_.auth_throttle().succeeded(address);
        if (redirected(*auth, *c)) return;
        authenticated_ = true;
        c->mark_authenticated();
        {
            std::lock_guard lock(mutex_);
            info_.kind = auth->client_kind;
            info_.name = auth->client_name;
        }
        from_peer_ = match == TokenMatch::cluster && auth->client_name == cluster::peer_client_name;
        context_.sessions.connection_opened(id_);
        result.success = true;
        result.connection_id = id_;
        if (const auto& cluster = context_.config.cluster; cluster && !cluster->cluster_token.empty()) {
            result.cluster_token = cluster->cluster_token;
        }
        if (context_.cluster) {
            if (auto token = context_.cluster->cluster_token()) result.cluster_token = *token;
            result.node_name = context_.cluster->node_name();
        }
        // Listed before it is told it is in: whoever it tells next finds it
        // among the clients. Pushes reach it only once its auth_result is
        // queued, so none comes before it.
        router_.list(id_, weak_from_this());
        c->send_text(text_of(result));
        router_.enrol(id_);
        logger()->info("connection {} from {} authenticated", id_, c->peer_address());
    }

    std::weak_ptr<Connection> connection_;
    const ConnectionId id_;
    Router& router_;
    DaemonContext& context_;
    std::shared_ptr<ConnectionSubscriber> subscriber_;
    std::shared_ptr<SerialLane> lane_;
    bool authenticated_ = false;
    bool refused_ = false;
    std::atomic<bool> from_peer_{false};

    mutable std::mutex mutex_;
    std::set<Uuid> following_;  // attached or subscribed: told of completion
    std::map<Uuid, std::uint64_t> history_seqs_;  // see took_history
    bool watching_ = false;     // asked for the session list
    std::atomic<bool> watching_tasks_{false};  // made a task request
    std::set<Uuid> teams_watched_;  // asked for the team's messages
    wire::ConnectedClientInfo info_;
};

Router::Router()
    : routes_({connection_routes(), session_routes(), baseline_routes(), project_routes(), project_file_routes(),
               fs_routes(), git_routes(), task_routes(), team_routes(), agent_routes(), chat_routes(), note_routes(),
               provider_routes(), ssh_routes(), agent_doc_routes(), update_routes(),
               cluster_routes(), tunnel_routes()}),
      workers_(worker_threads) {}

Router::~Router() { workers_.stop(); }

void Router::stop() { workers_.stop(); }

HandlerFactory Router::handler_factory(DaemonContext& context) {
    context_ = &context;
    context.teams.attach(context, [this](const wire::ServerMessage& m) { broadcast(text_of(m), std::nullopt, {}); });
    agents_ = context.agents;
    if (agents_) agents_->set_outlet(this);
    if (context.chats) context.chats->set_outlet(this);
    return [this, &context](std::shared_ptr<Connection> connection) -> std::shared_ptr<ConnectionHandler> {
        return std::make_shared<RequestHandler>(std::move(connection), *this, context);
    };
}

void Router::list(const ConnectionId& id, std::weak_ptr<RequestHandler> handler) {
    std::lock_guard lock(mutex_);
    handlers_[id] = {std::move(handler), false};
}

void Router::enrol(const ConnectionId& id) {
    std::lock_guard lock(mutex_);
    // Gone already: closed between the two.
    if (auto it = handlers_.find(id); it != handlers_.end()) it->second.enrolled = true;
}

void Router::leave(const ConnectionId& id) {
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
}

std::vector<std::shared_ptr<RequestHandler>> Router::handlers(bool also_listed) const {
    std::vector<std::shared_ptr<RequestHandler>> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : handlers_) {
        if (!entry.enrolled && !also_listed) continue;
        if (auto h = entry.handler.lock()) out.push_back(std::move(h));
    }
    return out;
}

void Router::broadcast(const std::string& text, const std::optional<ConnectionId>& except,
                       const std::function<bool(const Exchange&)>& to) {
    SharedBytes shared;
    for (const auto& h : handlers()) {
        if (except && h->connection_id() == *except) continue;
        if (to && !to(*h)) continue;
        if (!shared) shared = std::make_shared<const std::string>(text);
        h->send_shared(shared);
    }
}

// A list equal to the one last made is that one: many clients listing at
// once hold one text between them instead of a copy each waiting in their
// queues.
SharedBytes Router::session_list_text() {
    std::size_t hint = 0;
    {
        std::lock_guard lock(list_mutex_);
        if (auto last = last_list_.lock()) hint = last->size() + last->size() / 8;
    }
    auto text = daemon::session_list_text(*context_, hint);
    std::lock_guard lock(list_mutex_);
    if (auto last = last_list_.lock(); last && *last == text) return last;
    auto made = std::make_shared<const std::string>(std::move(text));
    last_list_ = made;
    return made;
}

namespace {
bool session_watchers(const Exchange& x) { return x.watches_sessions(); }
}  // namespace

void Router::session_added(const wire::SessionInfo& session, const ConnectionId& by) {
    broadcast(text_of(m::TerminalOpened{session}), by, session_watchers);
}

void Router::session_removed(const Uuid& session, const ConnectionId& by) {
    broadcast(text_of(m::SessionKilled{session}), by, session_watchers);
}

void Router::to_followers(const Uuid& session, const std::string& text) {
    broadcast(text, std::nullopt, [&](const Exchange& x) { return x.follows(session); });
}

void Router::to_all(const std::string& text) { broadcast(text, std::nullopt); }

void Router::session_changed(const SessionRecord& record) {
    if (!context_) return;
    broadcast(text_of(m::SessionUpdated{session_info(record, *context_)}), std::nullopt, session_watchers);
}

void Router::session_completed(const SessionRecord& last, std::optional<int> exit_code, bool left_table) {
    if (agents_) agents_->session_completed(last, exit_code);
    // Those following the session hear that it ended; the other session
    // caches that it left the table, when it left now (a command-line
    // stream stops on any completion). A killed session left it already.
    if (context_) context_->teams.session_ended(last, exit_code);
    if (context_ && context_->ssh) context_->ssh->session_ended(last.id);
    SharedBytes completed, gone;
    for (const auto& h : handlers()) {
        if (h->follows(last.id)) {
            if (!completed) completed = shared_text_of(m::SessionCompleted{last.id, exit_code});
            h->send_shared(completed);
        } else if (left_table && h->watches_sessions()) {
            if (!gone) gone = shared_text_of(m::SessionKilled{last.id});
            h->send_shared(gone);
        }
    }
}

// A kept session whose holder answered late joins the table: viewers hear
// it as any other new terminal.
void Router::session_restored(const SessionRecord& record) {
    if (!context_) return;
    broadcast(text_of(m::TerminalOpened{session_info(record, *context_)}), std::nullopt, session_watchers);
}

namespace {
bool task_watchers(const Exchange& x) { return x.watches_tasks(); }
}  // namespace

void Router::task_changed(const wire::Task& task) {
    broadcast(text_of(m::TaskUpdated{task}), std::nullopt, task_watchers);
}

void Router::task_run_changed(const wire::TaskRun& run) {
    broadcast(text_of(m::TaskRunUpdated{run}), std::nullopt, task_watchers);
}

std::unique_ptr<MessageLayer> make_message_layer() { return std::make_unique<Router>(); }

}  // namespace vesk::daemon
