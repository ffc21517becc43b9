#pragma once
// What a request handler works with: one connection's side of the protocol
// (answer the requester, tell the others) and the daemon's context. The
// router keeps a table from request kind to handler; each request group
// (sessions, projects and files, the file system, git, ...) gives its rows
// in a file of its own under daemon/handlers/.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/daemon.hpp"
#include "wire/client_message.hpp"
#include "wire/records/client_notice.hpp"
#include "wire/records/session_info.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {

class Exchange {
public:
    virtual ~Exchange() = default;

    virtual DaemonContext& context() = 0;
    virtual const ConnectionId& connection_id() const = 0;

    // To the requester.
    virtual void reply(const wire::ServerMessage& message) = 0;
    virtual void send(const std::string& text) = 0;
    void fail(std::string message);

    // To the other authenticated connections (those `to` accepts, when given).
    virtual void tell_others(const wire::ServerMessage& message,
                             const std::function<bool(const Exchange&)>& to = {}) = 0;
    virtual void tell_others_text(const std::string& text, const std::function<bool(const Exchange&)>& to = {}) = 0;
    // A session joined or left the table: told as that one change to the
    // other connections that keep a session cache (the whole list goes
    // only to who asks for it, so what a change costs does not grow with
    // the table). A new one comes as terminal_opened, which no client
    // takes for the answer to a request of its own.
    virtual void others_session_added(const wire::SessionInfo& session) = 0;
    virtual void others_session_removed(const Uuid& session) = 0;
    // The session table as a session_list, to the requester; its text is
    // shared with every connection sent the same table.
    virtual void reply_session_list() = 0;
    // Every authenticated connection, this one included.
    virtual std::vector<wire::ConnectedClientInfo> clients() const = 0;

    // Session following: attached or subscribed connections hear of output
    // and completion; a connection that listed sessions takes single updates.
    virtual std::shared_ptr<OutputSubscriber> subscriber() = 0;
    virtual void follow(const Uuid& session, bool on) = 0;
    virtual bool follows(const Uuid& session) const = 0;
    // The last seq of the history this connection took of `session`, kept
    // until it next subscribes: a subscription after a history goes on from
    // there, so that output in between (the whole of it, for a program that
    // printed and ended meanwhile) is not lost. Taken once.
    virtual void took_history(const Uuid& session, std::uint64_t last_seq) = 0;
    virtual std::optional<std::uint64_t> take_history_seq(const Uuid& session) = 0;
    virtual void watch_sessions() = 0;
    virtual bool watches_sessions() const = 0;
    // A connection that made a task request hears of the runs the scheduler
    // starts and ends; others are not flooded by a thousand tasks' runs.
    virtual void watch_tasks() = 0;
    virtual bool watches_tasks() const = 0;
    // A connection that asked for a team's messages hears of the ones
    // relayed later; the others are not sent messages of any size they
    // never asked for.
    virtual void watch_team(const Uuid& team) = 0;
    virtual bool watches_team(const Uuid& team) const = 0;
    virtual bool is_cli() const = 0;
    // Another node of the cluster, signed in with the cluster token: it is
    // answered with this node's own items, never the whole cluster's.
    virtual bool from_peer() const = 0;

    // Sends to this connection for as long as it lives (for pushes that
    // come later, from other threads).
    virtual std::function<void(const std::string&)> sender() = 0;
    // Calls `ready` once, on some thread, when this connection took most of
    // what waits for it (never once it has closed); to pace a long reply.
    virtual std::function<void(std::function<void()>)> drain_notifier() = 0;
    void when_drained(std::function<void()> ready) { drain_notifier()(std::move(ready)); }
    // Calls `done` once, on some thread, when this connection took what was
    // answered, or has gone: for what must follow an answer (a restart),
    // which an asker that closed must not hold back for ever.
    virtual void when_answered(std::function<void()> done) = 0;
    // To another authenticated connection; false when there is none of that id.
    virtual bool send_to(const ConnectionId& id, const std::string& text) = 0;
};

// One row of the router's table.
struct Route {
    using Handle = void (*)(Exchange&, const wire::ClientMessage&);
    wire::RequestKind kind;
    Handle handle;
    // Runs on a worker thread (it touches the disk or runs a program); the
    // connection's blocking requests run one at a time, in order.
    bool blocking = false;
};

// The row for request body `R`, handled by `F(Exchange&, const R&)` on the
// connection's own thread (quick, never blocks).
template <class R, auto F>
constexpr Route on() {
    return {wire::body_kind<R>(), [](Exchange& x, const wire::ClientMessage& m) { F(x, *m.get<R>()); }};
}

// The same, for a handler that blocks.
template <class R, auto F>
constexpr Route on_worker() {
    auto r = on<R, F>();
    r.blocking = true;
    return r;
}

// The rows of each request group (daemon/handlers/<group>.cpp, baseline.cpp).
std::vector<Route> session_routes();
std::vector<Route> baseline_routes();
std::vector<Route> project_routes();
std::vector<Route> project_file_routes();
std::vector<Route> fs_routes();
std::vector<Route> git_routes();
std::vector<Route> task_routes();
std::vector<Route> team_routes();
std::vector<Route> agent_routes();
std::vector<Route> chat_routes();
std::vector<Route> note_routes();
std::vector<Route> provider_routes();
std::vector<Route> ssh_routes();
std::vector<Route> agent_doc_routes();
std::vector<Route> update_routes();
std::vector<Route> cluster_routes();
std::vector<Route> tunnel_routes();

}  // namespace vesk::daemon
