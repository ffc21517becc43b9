#pragma once
// The message layer: reads each client's requests and hands each to the
// handler its kind has in the route table (daemon/handlers/, one file per
// request group). Replies go to the requester; other connections learn of
// changes through the pushes each handler sends.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/agents/agent_sessions.hpp"
#include "daemon/server/auth.hpp"
#include "daemon/daemon.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/workers.hpp"

namespace vesk::daemon {

class RequestHandler;

// The table from request kind to handler, built once from every group's rows.
class RouteTable {
public:
    explicit RouteTable(const std::vector<std::vector<Route>>& groups);
    // Null handle for a kind no group handles.
    const Route& find(wire::RequestKind kind) const { return table_[static_cast<std::size_t>(kind)]; }

private:
    std::array<Route, static_cast<std::size_t>(wire::RequestKind::Unknown) + 1> table_{};
};

class Router : public MessageLayer, public agents::AgentOutlet {
public:
    Router();
    ~Router() override;
    HandlerFactory handler_factory(DaemonContext& context) override;
    void stop() override;
    void session_completed(const SessionRecord& last, std::optional<int> exit_code, bool left_table) override;
    void session_restored(const SessionRecord& record) override;
    void task_changed(const wire::Task& task) override;
    void task_run_changed(const wire::TaskRun& run) override;
    void push_to_all(const std::string& text) override { to_all(text); }
    AuthThrottle* token_throttle() override { return &throttle_; }

    // agents::AgentOutlet
    void to_followers(const Uuid& session, const std::string& text) override;
    void to_all(const std::string& text) override;
    void session_changed(const SessionRecord& record) override;

    // Authenticated connections only; `except` is left out, and so is every
    // connection `to` (when given) refuses.
    void broadcast(const std::string& text, const std::optional<ConnectionId>& except,
                   const std::function<bool(const Exchange&)>& to = {});
    // A session joined or left the table, to the connections that keep a
    // session cache, but `by` (who is answered on its own).
    void session_added(const wire::SessionInfo& session, const ConnectionId& by);
    void session_removed(const Uuid& session, const ConnectionId& by);
    // The session table's session_list text, the same object while the
    // table makes the same text (for anyone to keep).
    SharedBytes session_list_text();

    // A connection that signed in is listed first (it shows among the
    // clients), then enrolled once told so (it hears pushes and is found by
    // its id).
    void list(const ConnectionId& id, std::weak_ptr<RequestHandler> handler);
    void enrol(const ConnectionId& id);
    void leave(const ConnectionId& id);
    // The enrolled connections; with `also_listed`, those not yet enrolled too.
    std::vector<std::shared_ptr<RequestHandler>> handlers(bool also_listed = false) const;
    AuthThrottle& auth_throttle() { return throttle_; }

    const RouteTable& routes() const { return routes_; }
    WorkerPool& workers() { return workers_; }

private:
    AuthThrottle throttle_;
    DaemonContext* context_ = nullptr;
    agents::AgentSessions* agents_ = nullptr;  // outlives the session table
    RouteTable routes_;
    WorkerPool workers_;
    mutable std::mutex mutex_;
    struct Entry {
        std::weak_ptr<RequestHandler> handler;
        bool enrolled = false;
    };
    std::map<ConnectionId, Entry> handlers_;
    std::mutex list_mutex_;
    std::weak_ptr<const std::string> last_list_;  // see session_list_text
};

}  // namespace vesk::daemon
