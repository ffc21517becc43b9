#pragma once
// The close code a client gets for a close frame whose reason is not UTF-8.
// Beast fails such a frame itself, as a protocol error (1002), before any
// of our code sees it; RFC 6455 (7.4.1) names 1007 for data that does not
// fit its type. So the bytes under the WebSocket layer are watched: the
// client's frames are followed as they pass, and when a close frame's
// reason fails UTF-8, the close frame Beast answers with carries 1007.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vesk::daemon::server_detail {

// Follows the frames a client sends, byte by byte as they arrive, and keeps
// what a close frame says (no copy of any other payload).
class ClientFrameWatch {
public:
    void observe(const unsigned char* data, std::size_t size);
    // A close frame came whose reason is not valid UTF-8.
    bool bad_close_reason() const { return bad_close_reason_; }
    // When `frame` is the start of the protocol-error close frame sent in
    // answer to that, makes its code 1007; true when it did.
    bool mend_close_code(unsigned char* frame, std::size_t size);

private:
    void header_byte(unsigned char byte);
    void payload_byte(unsigned char byte);
    void frame_ended();

    std::array<unsigned char, 14> header_{};
    std::size_t header_size_ = 0;
    std::size_t header_needed_ = 2;
    std::uint64_t payload_left_ = 0;
    std::uint64_t payload_seen_ = 0;
    bool in_payload_ = false;
    bool close_frame_ = false;
    bool close_well_formed_ = false;
    std::string close_payload_;
    bool done_ = false;  // a close frame ends what a client may send
    bool bad_close_reason_ = false;
    bool mended_ = false;
};

// The stream under `websocket::stream`: `Next` itself, with its reads
// watched and the one close frame mended on its way out.
template <class Next>
class CloseGuard {
public:
    using executor_type = typename Next::executor_type;

    explicit CloseGuard(Next&& next) : next_(std::move(next)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, boost::beast::error_code ec = {}, std::size_t n = 0) mutable {
                if (!started) {
                    started = true;
                    next_.async_read_some(buffers, std::move(self));
                    return;
                }
                std::size_t left = n;
                for (auto it = boost::asio::buffer_sequence_begin(buffers);
                     left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
                    boost::asio::mutable_buffer piece = *it;
                    std::size_t used = std::min(left, piece.size());
                    watch_.observe(static_cast<const unsigned char*>(piece.data()), used);
                    left -= used;
                }
                self.complete(ec, n);
            },
            token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        if (watch_.bad_close_reason() && mend(buffers)) {
            return next_.async_write_some(boost::asio::buffer(mended_), std::forward<Token>(token));
        }
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    template <class Buffers>
    bool mend(const Buffers& buffers) {
        std::string bytes(boost::asio::buffer_size(buffers), '\0');
        boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
        if (!watch_.mend_close_code(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size())) return false;
        mended_ = std::move(bytes);
        return true;
    }

    Next next_;
    ClientFrameWatch watch_;
    std::string mended_;
};

template <class Next>
void teardown(boost::beast::role_type role, CloseGuard<Next>& stream, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, CloseGuard<Next>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace vesk::daemon::server_detail
