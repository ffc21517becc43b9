#pragma once
// The message layer: reads each client's requests, turns them into calls on
// the session table and answers them. Replies go to the requester; other
// connections learn of changes through session_list and session_updated.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/auth.hpp"
#include "daemon/daemon.hpp"

namespace vesk::daemon {

class RequestHandler;

class Router : public MessageLayer {
public:
    HandlerFactory handler_factory(DaemonContext& context) override;
    void session_completed(const SessionRecord& last, std::optional<int> exit_code) override;

    // Authenticated connections only; `except` is left out, and so is every
    // connection `to` (when given) refuses.
    void broadcast(const std::string& text, const std::optional<ConnectionId>& except,
                   const std::function<bool(const RequestHandler&)>& to = {});
    // The session table as a session_list, to everyone but `except`.
    void broadcast_session_list(const std::optional<ConnectionId>& except);

    void enrol(const ConnectionId& id, std::weak_ptr<RequestHandler> handler);
    void leave(const ConnectionId& id);
    std::vector<std::shared_ptr<RequestHandler>> handlers() const;
    AuthThrottle& auth_throttle() { return throttle_; }

private:
    AuthThrottle throttle_;
    DaemonContext* context_ = nullptr;
    mutable std::mutex mutex_;
    std::map<ConnectionId, std::weak_ptr<RequestHandler>> handlers_;
};

}  // namespace vesk::daemon
