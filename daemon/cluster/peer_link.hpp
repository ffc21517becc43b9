#pragma once
// A connection from this daemon to another one, as a client of its /ws:
// adoption speaks to the node being adopted with its own token, and a
// request naming another node reaches that node through a link signed in
// with the cluster token. Frames that come back are handed to `on_frame`
// from the link's own I/O thread until the link closes. That one thread does
// every read and write, through one queue of whole frames, so the pongs
// that answer the other daemon's pings never land inside a message.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "wire/messages/a_chats.hpp"

namespace boost::asio {
class io_context;
}

namespace vesk::daemon::cluster {

// The name a link signs in with; lists asked over one are this node's own.
inline constexpr const char* peer_client_name = "veskd peer";

// Connecting, upgrading and the auth answer, each.
inline constexpr auto peer_link_timeout = std::chrono::seconds(8);
// A peer that sends nothing, not even a pong to our pings, for this long is gone.
inline constexpr auto peer_link_idle_timeout = std::chrono::seconds(60);

// How a link reaches a node's port. Over TLS the node is taken to be itself
// when its certificate is the one it published for the cluster (`pin`), or,
// without a pin, when the system's roots (or SSL_CERT_FILE) vouch for it
// under the host the link dials, as they do for the CLI.
struct PeerTls {
    enum class Use {
        plain,
        tls,
        // In the clear first, over TLS when the port does not take that: a
        // node not yet in the cluster has said nothing of its port.
        plain_else_tls,
    };
    Use use = Use::plain;
    std::string pin;  // the certificate's SHA-256 (hex, of its DER); empty: none known
};

// A node whose port serves TLS: its pin when it published one.
inline PeerTls tls_to(bool tls_enabled, std::string pin) {
    return {tls_enabled ? PeerTls::Use::tls : PeerTls::Use::plain, std::move(pin)};
}

// The pin of the first certificate in `pem_file`.
Result<std::string> certificate_pin(const std::filesystem::path& pem_file);

class PeerLink {
public:
    // The frame is the callee's to keep.
    using OnFrame = std::function<void(bool binary, std::string data)>;
    using OnClosed = std::function<void()>;

    // Connects to `host:port`, signs in with `token` and starts reading.
    // Given a loop (run by one thread, as a client connection's network
    // loop), the link reads and writes there and `on_frame` is called there:
    // a link that serves one connection then costs no thread of its own and
    // no hand-over between threads. The link must be dropped before the
    // loop is destroyed (a connection's links go when it closes); a loop
    // that stopped fails what is sent. Without one the link runs a thread
    // of its own.
    static Result<std::shared_ptr<PeerLink>> open(const std::string& host, std::uint16_t port, const std::string& token,
                                                  OnFrame on_frame, OnClosed on_closed = {}, PeerTls tls = {},
                                                  std::weak_ptr<boost::asio::io_context> loop = {});
    ~PeerLink();

    const wire::msg::AuthResult& auth_result() const;
    // Waits until the frame is written (or the link failed), except when
    // called on the link's own thread (from `on_frame`, or on its loop),
    // which only queues it. Do not call it holding a lock that `on_frame`
    // takes.
    Status send(const std::string& text);
    // Queues the frame and returns; `written` hears the outcome, on the
    // link's own thread. On that thread the write starts at once.
    Status queue(const std::string& text, std::function<void(const Status&)> written);
    bool open() const;
    void close();

    // What carries the link (the plain socket or TLS), known to its file only.
    struct Impl;

private:
    explicit PeerLink(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;  // shared with the I/O thread, which may outlive us
};

// True when nothing listens at `host:port`: a connection there is refused
// (on every address the name has). False when it is taken, or when no
// answer came within `wait`, which tells nothing.
bool refuses_connections(const std::string& host, std::uint16_t port, std::chrono::milliseconds wait);

// One request and the first answer of `kind` (or `error`), on a link of its own.
Result<std::string> ask_peer(const std::string& host, std::uint16_t port, const std::string& token,
                             const std::string& request, const std::vector<std::string>& answer_kinds,
                             std::chrono::milliseconds wait, PeerTls tls = {});

// Whether a text frame that came back is the answer waited for: its type
// and its whole text.
using AnswerTest = std::function<bool(const std::string& type, const std::string& text)>;
// The same, ending at the first answer `accepts`, or when `stop` is asked for.
Result<std::string> ask_peer_for(const std::string& host, std::uint16_t port, const std::string& token,
                                 const std::string& request, const AnswerTest& accepts, std::chrono::milliseconds wait,
                                 std::stop_token stop, PeerTls tls = {});

}  // namespace vesk::daemon::cluster
