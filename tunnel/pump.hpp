#pragma once
// The pump between one tunnel stream and its user: a writer task that turns
// queued messages into frames on the stream, a reader task that turns frames
// into queued messages (answering pings on its own), and the TunnelSocket
// that joins the two queue ends.
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/frame.hpp"
#include "tunnel/queue.hpp"
#include "tunnel/stream.hpp"

namespace vesk::tunnel {

inline constexpr std::size_t pump_queue_capacity = 16;  // messages, each direction

inline constexpr std::string_view tunnel_closed_text = "tunnel closed";

using IncomingItem = std::variant<TunnelMessage, IoError>;

Task<IoResult<Done>> write_frame(StreamWriter& writer, const TunnelMessage& message);

// One frame from the stream: a message, nothing at a clean end, or an error.
class FrameReader {
public:
    // `budget`, when given, is read before every header: the bound on all the
    // stream may send (FrameDecoder::limit_total), which its owner may lift
    // while a read waits.
    explicit FrameReader(StreamReader& reader, const std::optional<std::uint64_t>* budget = nullptr)
        : reader_(reader), budget_(budget) {}
    Task<IoResult<std::optional<TunnelMessage>>> read_frame();

private:
    StreamReader& reader_;
    const std::optional<std::uint64_t>* budget_;
    FrameDecoder decoder_;
    std::unique_ptr<char[]> buffer_;  // read_chunk_bytes, of which filled_ were read
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
};

struct PumpQueues;

// The user's side of one pump. One task sends and one receives.
class TunnelSocket {
public:
    explicit TunnelSocket(std::shared_ptr<PumpQueues> queues);
    ~TunnelSocket();
    TunnelSocket(const TunnelSocket&) = delete;
    TunnelSocket& operator=(const TunnelSocket&) = delete;

    // Holds one slot of the outgoing queue; "tunnel closed" once the writer
    // task has ended or the sink was closed.
    Task<IoResult<Done>> ready();
    // Fills the held slot (which must be held).
    IoResult<Done> start_send(TunnelMessage message);
    // ready, then start_send; a small message with nothing queued ahead of
    // it and the writer task waiting is written from here instead.
    // `message` may be moved from (by reference: see BoundedQueue::push).
    Task<IoResult<Done>> send(TunnelMessage& message);
    // Writes `message` at once where send would write it itself and the
    // stream takes it without waiting; false: nothing was written, send it.
    // For a thread other than the executor's, holding its lock.
    bool try_send_now(const TunnelMessage& message);
    // Gives up the sending side.
    void close_sink();

    // The next incoming message or error; none once the stream side has ended.
    Task<std::optional<IncomingItem>> next();

    // The peer has shown who it is: what it sends is no longer bounded in all
    // (see PumpOptions::inbound_budget).
    void lift_inbound_budget();

private:
    enum class Sink { idle, reserved, closed, closing_after_send };
    bool may_write_itself(const TunnelMessage& message) const;
    std::shared_ptr<PumpQueues> queues_;
    Sink sink_ = Sink::idle;
    bool stream_done_ = false;
};

struct PumpOptions {
    // Set: the most the peer may send in all (headers too) until the user
    // lifts it; a frame past it ends the stream with an error, unread.
    std::optional<std::uint64_t> inbound_budget;
};

// Starts the writer and the reader task on `executor`; the tasks own the
// halves and end by themselves.
std::unique_ptr<TunnelSocket> spawn_tunnel_pump(const net::any_io_executor& executor,
                                                std::shared_ptr<StreamReader> reader,
                                                std::shared_ptr<StreamWriter> writer, PumpOptions options = {});

}  // namespace vesk::tunnel
