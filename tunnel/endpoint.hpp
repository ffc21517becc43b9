#pragma once
// A tunnel endpoint: QUIC (ngtcp2 over GnuTLS) between endpoints named by
// their Ed25519 keys. Packets go straight over UDP when the two ends reach
// each other, and through the relay otherwise; either way they are QUIC's,
// encrypted end to end, so the relay sees no plaintext. The dialer checks
// that the peer's certificate carries the key it dialed.
//
// Every call runs on the endpoint's executor (one thread), or on another
// thread that holds the lock every task of that executor runs under (see
// LockedExecutor).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/keys.hpp"
#include "tunnel/stream.hpp"
#include "util/error.hpp"

namespace vesk::tunnel {

inline constexpr std::string_view tunnel_alpn = "vesk/tunnel/1";
// The relay service that serves the system's daemons.
inline constexpr std::string_view default_relay_url = "https://relay.vesk.app:8443";

template <class T>
using ResultTask = Task<Result<T>>;

struct EndpointOptions {
    SecretKey key = SecretKey::generate();
    // The relay this endpoint stays connected to ("https://host:port").
    std::string relay_url;
    // Takes incoming connections offering the tunnel's protocol.
    bool accept = false;
    // Off: packets always go through the relay.
    bool direct_path = true;
    // Where the direct path's UDP socket listens.
    std::string udp_bind = "0.0.0.0";
    // Trust roots for the relay's TLS certificate (PEM); else the system's.
    std::optional<std::filesystem::path> relay_ca;
    // A dead connection is noticed after this much silence.
    std::chrono::milliseconds idle_timeout{30000};
    // A relay link that sent nothing for this long sends a keepalive, well
    // within the relay's own idle timeout.
    std::chrono::milliseconds relay_keepalive{30000};
    // Tests only: packets for the first id go to the second.
    std::map<EndpointId, EndpointId> misroute;
    // Tests only: told the size of each QUIC packet sent and whether it went
    // straight over UDP.
    std::function<void(std::size_t bytes, bool direct)> on_packet_sent;
};

struct StreamHalves {
    std::shared_ptr<StreamReader> reader;
    std::shared_ptr<StreamWriter> writer;
};

class QuicConnection {
public:
    virtual ~QuicConnection() = default;
    virtual const EndpointId& peer() const = 0;
    virtual ResultTask<StreamHalves> open_stream() = 0;
    // The first stream the peer opens.
    virtual ResultTask<StreamHalves> accept_stream() = 0;
    virtual void close() = 0;
};

// A relay URL read into its parts: https, a host and a port (8443 when absent).
struct RelayAddress {
    std::string url;
    std::string host;
    std::uint16_t port = 8443;
};
Result<RelayAddress> parse_relay_url(std::string_view url);

class Endpoint {
public:
    // Binds the UDP socket and starts the relay connection.
    static Result<std::shared_ptr<Endpoint>> bind(const boost::asio::any_io_executor& executor, EndpointOptions options);
    virtual ~Endpoint() = default;

    virtual const EndpointId& id() const = 0;
    // A QUIC connection to `peer` with the handshake done, by way of `relay`
    // (the peer's relay). Fails when the peer's certificate is not its key.
    virtual ResultTask<std::shared_ptr<QuicConnection>> connect(EndpointId peer, RelayAddress relay) = 0;
    // The next incoming connection, after its handshake.
    virtual ResultTask<std::shared_ptr<QuicConnection>> accept() = 0;
    // Whether the home relay has taken this endpoint's proof.
    virtual bool relay_ready() const = 0;
    // Tests: whether packets to `peer` go straight over UDP.
    virtual bool direct_to(const EndpointId& peer) const = 0;
    // Ends every connection and the relay link.
    virtual void close() = 0;
};

}  // namespace vesk::tunnel
