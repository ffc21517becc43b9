#pragma once
// A connection from this daemon to another one, as a client of its /ws:
// adoption speaks to the node being adopted with its own token, and a
// request naming another node reaches that node through a link signed in
// with the cluster token. Frames that come back are handed to `on_frame`
// from the link's reader thread until the link closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/error.hpp"
#include "wire/messages/a_chats.hpp"

namespace vesk::daemon::cluster {

// The name a link signs in with; lists asked over one are this node's own.
inline constexpr const char* peer_client_name = "veskd peer";

// Connecting, upgrading and the auth answer, each.
inline constexpr auto peer_link_timeout = std::chrono::seconds(8);

class PeerLink {
public:
    using OnFrame = std::function<void(bool binary, const std::string& data)>;
    using OnClosed = std::function<void()>;

    // Connects to `host:port`, signs in with `token` and starts reading.
    static Result<std::shared_ptr<PeerLink>> open(const std::string& host, std::uint16_t port, const std::string& token,
                                                  OnFrame on_frame, OnClosed on_closed = {});
    ~PeerLink();

    const wire::msg::AuthResult& auth_result() const;
    Status send(const std::string& text);
    bool open() const;
    void close();

private:
    struct Impl;
    explicit PeerLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One request and the first answer of `kind` (or `error`), on a link of its own.
Result<std::string> ask_peer(const std::string& host, std::uint16_t port, const std::string& token,
                             const std::string& request, const std::vector<std::string>& answer_kinds,
                             std::chrono::milliseconds wait);

}  // namespace vesk::daemon::cluster
