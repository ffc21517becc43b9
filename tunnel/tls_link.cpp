#include "tunnel/tls_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_bytes = 64 * 1024;

}  // namespace

Task<Status> TlsLink::handshake(std::unique_ptr<MemoryTls> session) {
    tls_ = std::move(session);
    for (;;) {
        auto step = tls_->handshake();
        // Records to send, the alert of a failure among them.
        auto written = co_await write_handshake_records();
        if (!step) co_return fail(step.error());
        if (!written) co_return fail(fmt::format("TLS: {}", written.error().message()));
        if (*step == MemoryTls::Step::done) break;
        if (auto r = co_await read_socket(); !r) co_return fail(fmt::format("TLS: {}", r.error().message()));
    }
    open_ = true;
    send_out();
    co_return Status{};
}

Task<Status> TlsLink::write_handshake_records() {
    std::string records;
    tls_->take_output(records);
    if (records.empty()) co_return Status{};
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(records), use_tuple);
    if (ec) co_return fail(ec.message());
    if (ended_) co_return fail("the connection closed");
    co_return Status{};
}

Task<Status> TlsLink::read_socket() {
    if (!read_buffer_) read_buffer_ = std::make_unique_for_overwrite<char[]>(read_bytes);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(read_buffer_.get(), read_bytes), use_tuple);
    if (ec) co_return fail(ec.message());
    if (ended_) co_return fail("the connection closed");
    tls_->feed(std::string_view(read_buffer_.get(), n));
    co_return Status{};
}

Task<std::optional<relay_wire::Frame>> TlsLink::read_frame() {
    for (;;) {
        if (auto next = decoder_.next()) {
            if (auto* f = std::get_if<relay_wire::Frame>(&*next)) co_return std::move(*f);
            malformed_ = std::get<std::string>(*next);
            co_return std::nullopt;
        }
        // A record may have come whole with the last read, or only in part.
        plain_.clear();
        bool open = tls_->read(plain_);
        // Records the session made itself while reading (a key update's).
        if (tls_->output_bytes() != 0) send_out();
        if (!plain_.empty()) {
            decoder_.feed(plain_);
            continue;
        }
        if (!open || !co_await read_socket()) co_return std::nullopt;
    }
}

bool TlsLink::send(std::string_view frame) {
    if (ended_ || !open_) return false;
    if (!tls_->write(frame)) {
        shut_down();
        return false;
    }
    send_out();
    return true;
}

std::size_t TlsLink::queued_bytes() const { return unsent_.size() + in_flight_ + (tls_ ? tls_->output_bytes() : 0); }

// A record goes out from the call that made it, in one send of its own,
// before the reader looks for more (a read that finds nothing yet costs a
// system call), and with no hand-over to another thread.
void TlsLink::send_out() {
    if (ended_ || !open_) return;
    tls_->take_output(unsent_);
    if (writing_ || unsent_.empty()) return;
    last_send_ = std::chrono::steady_clock::now();
    auto n = ::send(socket_.native_handle(), unsent_.data(), unsent_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return shut_down();
    if (n > 0) unsent_.erase(0, static_cast<std::size_t>(n));
    if (unsent_.empty()) return;
    auto batch = std::make_shared<std::string>(std::move(unsent_));
    unsent_.clear();
    writing_ = true;
    in_flight_ = batch->size();
    asio::async_write(socket_, asio::buffer(*batch), [self = shared_from_this(), batch](boost::system::error_code ec, std::size_t) {
        self->writing_ = false;
        self->in_flight_ = 0;
        if (ec) return self->shut_down();
        self->send_out();
    });
}

void TlsLink::shut_down() {
    if (std::exchange(ended_, true)) return;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

void TlsLink::close() {
    ended_ = true;
    // Nobody will read what waits: it goes now, not with the last holder.
    std::string().swap(unsent_);
    boost::system::error_code ignored;
    socket_.close(ignored);
}

}  // namespace vesk::tunnel
