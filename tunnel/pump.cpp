#include "tunnel/pump.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vesk::tunnel {

struct PumpQueues {
    BoundedQueue<TunnelMessage> outgoing{pump_queue_capacity};
    BoundedQueue<IncomingItem> incoming{pump_queue_capacity};
    std::optional<std::uint64_t> inbound_budget;  // read by the reader task, lifted by the socket
    // The sending half, shared by the writer task and a send that writes
    // its message itself (see TunnelSocket::send); one of them at a time.
    std::shared_ptr<StreamWriter> writer;
    bool writer_parked = false;  // the writer task waits for a message, none queued
    bool sender_writing = false;
    bool write_failed = false;
    Wakeup sender_wrote;
};

namespace {

constexpr std::size_t read_chunk_bytes = 64 * 1024;
// Messages up to this size are copied behind their header; larger ones are
// written where they lie.
constexpr std::size_t joined_frame_bytes = 16 * 1024;

Task<IoResult<Done>> write_all(StreamWriter& writer, std::span<const char> bytes) {
    while (!bytes.empty()) {
        auto n = co_await writer.write_some(bytes);
        if (auto* e = std::get_if<IoError>(&n)) co_return *e;
        auto written = std::get<std::size_t>(n);
        if (written == 0) co_return IoError{IoError::Kind::write_zero, "write zero"};
        bytes = bytes.subspan(written);
    }
    co_return Done{};
}

// Owns the sending half and the outgoing queue's receiving end.
Task<void> tunnel_pump_writer(std::shared_ptr<PumpQueues> q, std::shared_ptr<StreamWriter> writer) {
    struct Leave {
        PumpQueues& q;
        ~Leave() {
            q.writer_parked = false;
            q.writer.reset();  // the stream is let go of as before, with the task
            q.outgoing.drop_receiver();
        }
    } leave{*q};
    for (;;) {
        q->writer_parked = true;
        auto message = co_await q->outgoing.pop();
        q->writer_parked = false;
        // A message a send is writing itself went before this one.
        while (q->sender_writing) co_await q->sender_wrote.wait();
        if (q->write_failed) co_return;
        if (!message) {
            const TunnelMessage close{TunnelMessage::Kind::close, {}};
            (void)co_await write_frame(*writer, close);
            (void)co_await writer->finish();
            co_return;
        }
        auto written = co_await write_frame(*writer, *message);
        if (std::holds_alternative<IoError>(written)) co_return;
        if (message->kind == TunnelMessage::Kind::close) {
            (void)co_await writer->finish();
            co_return;
        }
    }
}

// Owns the receiving half, the incoming queue's sending end and a second
// sender of the outgoing queue (for the automatic pongs).
Task<void> tunnel_pump_reader(std::shared_ptr<PumpQueues> q, std::shared_ptr<StreamReader> reader) {
    struct Leave {
        PumpQueues& q;
        ~Leave() {
            q.incoming.drop_sender();
            q.outgoing.drop_sender();
        }
    } leave{*q};
    FrameReader frames(*reader, &q->inbound_budget);
    for (;;) {
        auto frame = co_await frames.read_frame();
        if (auto* e = std::get_if<IoError>(&frame)) {
            IncomingItem item = *e;
            (void)co_await q->incoming.push(item);
            co_return;
        }
        auto& message = std::get<std::optional<TunnelMessage>>(frame);
        if (!message) co_return;
        if (message->kind == TunnelMessage::Kind::ping) {
            TunnelMessage pong{TunnelMessage::Kind::pong, message->data};
            (void)co_await q->outgoing.push(pong);
        }
        bool is_close = message->kind == TunnelMessage::Kind::close;
        // The user waiting takes the message in this turn: the reader runs
        // between reads of its stream, holding nothing the user may change.
        bool delivered = co_await q->incoming.reserve();
        if (!delivered) co_return;
        q->incoming.put_reserved_now(std::move(*message));
        if (is_close) co_return;
    }
}

}  // namespace

Task<IoResult<Done>> write_frame(StreamWriter& writer, const TunnelMessage& message) {
    auto header = frame_header(message);
    if (auto* e = std::get_if<IoError>(&header)) co_return *e;
    auto& h = std::get<std::string>(header);
    // A small message goes to the stream in one write, its header with it:
    // one packet, where a header on its own would be a packet of its own and
    // a second packet that the peer acknowledges at once.
    if (!message.data.empty() && message.data.size() <= joined_frame_bytes) {
        h.reserve(h.size() + message.data.size());
        h += message.data;
        co_return co_await write_all(writer, std::span<const char>(h.data(), h.size()));
    }
    auto r = co_await write_all(writer, std::span<const char>(h.data(), h.size()));
    if (std::holds_alternative<IoError>(r) || message.kind == TunnelMessage::Kind::close || message.data.empty()) co_return r;
    co_return co_await write_all(writer, std::span<const char>(message.data.data(), message.data.size()));
}

Task<IoResult<std::optional<TunnelMessage>>> FrameReader::read_frame() {
    for (;;) {
        if (budget_) decoder_.limit_total(*budget_);
        at_ += decoder_.feed(std::string_view(buffer_.get(), filled_).substr(at_));
        if (auto item = decoder_.take()) {
            if (auto* e = std::get_if<IoError>(&*item)) co_return *e;
            co_return std::optional<TunnelMessage>(std::get<TunnelMessage>(std::move(*item)));
        }
        if (ended_) {
            if (auto e = decoder_.end_of_stream()) co_return *e;
            co_return std::optional<TunnelMessage>{};
        }
        // Made once and never cleared: zeroing 64 KiB before every read
        // cost more than a small message's whole way through the reader.
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(read_chunk_bytes);
        at_ = filled_ = 0;
        auto n = co_await reader_.read_some(std::span<char>(buffer_.get(), read_chunk_bytes));
        if (auto* e = std::get_if<IoError>(&n)) {
            // An unexpected end before a frame's first byte is a clean end.
            if (e->kind == IoError::Kind::unexpected_eof) {
                ended_ = true;
                continue;
            }
            co_return *e;
        }
        filled_ = std::get<std::size_t>(n);
        if (filled_ == 0) ended_ = true;
    }
}

TunnelSocket::TunnelSocket(std::shared_ptr<PumpQueues> queues) : queues_(std::move(queues)) {}

TunnelSocket::~TunnelSocket() {
    if (sink_ == Sink::reserved || sink_ == Sink::closing_after_send) queues_->outgoing.release_reserved();
    if (sink_ != Sink::closed) queues_->outgoing.drop_sender();
    queues_->incoming.drop_receiver();
}

Task<IoResult<Done>> TunnelSocket::ready() {
    if (sink_ == Sink::reserved || sink_ == Sink::closing_after_send) co_return Done{};
    if (sink_ == Sink::closed) co_return IoError{IoError::Kind::broken_pipe, std::string(tunnel_closed_text)};
    auto q = queues_;  // the socket may go while this waits
    bool held = co_await q->outgoing.reserve();
    if (!held) {
        if (sink_ == Sink::idle) {
            sink_ = Sink::closed;
            q->outgoing.drop_sender();
        }
        co_return IoError{IoError::Kind::broken_pipe, std::string(tunnel_closed_text)};
    }
    if (sink_ == Sink::closed) {
        q->outgoing.release_reserved();
        co_return IoError{IoError::Kind::broken_pipe, std::string(tunnel_closed_text)};
    }
    sink_ = Sink::reserved;
    co_return Done{};
}

IoResult<Done> TunnelSocket::start_send(TunnelMessage message) {
    if (sink_ == Sink::closed || sink_ == Sink::idle) {
        return IoError{IoError::Kind::broken_pipe, std::string(tunnel_closed_text)};
    }
    queues_->outgoing.put_reserved(std::move(message));
    if (sink_ == Sink::closing_after_send) {
        sink_ = Sink::closed;
        queues_->outgoing.drop_sender();
    } else {
        sink_ = Sink::idle;
    }
    return Done{};
}

// Nothing queued and the writer task idle: the message may be written by
// its sender, which spares it the hand-over to that task (a wake-up and a
// turn of the event loop). Small ones only: their frame is one write.
bool TunnelSocket::may_write_itself(const TunnelMessage& message) const {
    const auto& q = *queues_;
    bool plain = message.kind == TunnelMessage::Kind::text || message.kind == TunnelMessage::Kind::binary;
    return sink_ == Sink::idle && plain && !message.data.empty() && message.data.size() <= joined_frame_bytes &&
           q.writer && q.writer_parked && !q.sender_writing && q.outgoing.size() == 0 && q.outgoing.receiver_alive();
}

bool TunnelSocket::try_send_now(const TunnelMessage& message) {
    if (!may_write_itself(message)) return false;
    auto header = frame_header(message);
    if (std::holds_alternative<IoError>(header)) return false;
    auto& frame = std::get<std::string>(header);
    frame += message.data;
    return queues_->writer->write_now(std::span<const char>(frame.data(), frame.size()));
}

Task<IoResult<Done>> TunnelSocket::send(TunnelMessage& message) {
    auto q = queues_;  // the socket may go while the write waits
    if (may_write_itself(message)) {
        q->sender_writing = true;
        auto writer = q->writer;
        auto written = co_await write_frame(*writer, message);
        q->sender_writing = false;
        q->sender_wrote.notify();
        // As when the writer task fails: it ends, and later sends fail.
        if (std::holds_alternative<IoError>(written)) {
            q->write_failed = true;
            q->outgoing.drop_receiver();
        }
        co_return Done{};
    }
    auto r = co_await ready();
    if (std::holds_alternative<IoError>(r)) co_return r;
    co_return start_send(std::move(message));
}

void TunnelSocket::close_sink() {
    if (sink_ == Sink::reserved) {
        sink_ = Sink::closing_after_send;
        return;
    }
    if (sink_ == Sink::idle) queues_->outgoing.drop_sender();
    if (sink_ != Sink::closing_after_send) sink_ = Sink::closed;
}

Task<std::optional<IncomingItem>> TunnelSocket::next() {
    if (stream_done_) co_return std::nullopt;
    auto q = queues_;
    auto item = co_await q->incoming.pop();
    if (!item) stream_done_ = true;
    co_return item;
}

void TunnelSocket::lift_inbound_budget() { queues_->inbound_budget.reset(); }

std::unique_ptr<TunnelSocket> spawn_tunnel_pump(const net::any_io_executor& executor,
                                                std::shared_ptr<StreamReader> reader,
                                                std::shared_ptr<StreamWriter> writer, PumpOptions options) {
    auto q = std::make_shared<PumpQueues>();
    q->inbound_budget = options.inbound_budget;
    q->incoming.add_sender();  // the reader task
    q->outgoing.add_sender();  // the socket's sink
    q->outgoing.add_sender();  // the reader task's pongs
    q->writer = writer;
    net::co_spawn(executor, tunnel_pump_writer(q, std::move(writer)), net::detached);
    net::co_spawn(executor, tunnel_pump_reader(q, std::move(reader)), net::detached);
    return std::make_unique<TunnelSocket>(q);
}

}  // namespace vesk::tunnel
