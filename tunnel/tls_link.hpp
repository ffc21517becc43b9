#pragma once
// One relay-wire connection, either end of it: a TCP socket whose TLS runs
// over memory buffers (MemoryTls). Its owner makes the session (client or
// server, and what it checks of the peer) and bounds what may wait; this
// holds what both ends do alike: the handshake over the plain socket,
// frames read as their records come, and records sent by the call that made
// them, from whichever thread holds the owner's lock.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "tunnel/memory_tls.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/stream.hpp"
#include "util/error.hpp"

namespace vesk::tunnel {

class TlsLink : public std::enable_shared_from_this<TlsLink> {
public:
    // Every call runs on the socket's executor or under its lock.
    explicit TlsLink(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Runs the handshake of `session` over the socket; once it is done the
    // link sends. A failure's alert is sent before it returns.
    Task<Status> handshake(std::unique_ptr<MemoryTls> session);
    // The next frame; none at the end of the connection, or at a malformed
    // frame (`malformed()` then says what was wrong).
    Task<std::optional<relay_wire::Frame>> read_frame();
    const std::string& malformed() const { return malformed_; }

    // Makes a record of `frame` and sends it: in one send from this call
    // unless a write is under way, what the socket does not take at once
    // going on asynchronously with the records made meanwhile joined behind
    // it. False when the link does not send (before its handshake, or ended).
    bool send(std::string_view frame);
    // Records made and not yet taken by the socket.
    std::size_t queued_bytes() const;
    // When records last went to the socket.
    std::chrono::steady_clock::time_point last_send() const { return last_send_; }

    // Ends the connection without touching the socket's pending operations
    // (so another thread holding the lock may): its pending read sees the end.
    void shut_down();
    // Ends it and closes the socket now; what waits to go is dropped.
    void close();
    bool ended() const { return ended_; }

private:
    void send_out();
    Task<Status> write_handshake_records();
    // Reads the socket once into the session; an error at its end.
    Task<Status> read_socket();

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<MemoryTls> tls_;
    std::string unsent_;           // records the socket has not taken yet
    std::size_t in_flight_ = 0;    // bytes of the asynchronous write under way
    std::unique_ptr<char[]> read_buffer_;
    std::string plain_;            // what the records read last held
    relay_wire::Decoder decoder_;
    std::string malformed_;
    std::chrono::steady_clock::time_point last_send_{};
    bool open_ = false;  // the handshake is done: its records are its own
    bool writing_ = false;
    bool ended_ = false;
};

}  // namespace vesk::tunnel
