#pragma once
// The socket under a link's WebSocket, read ahead: one read takes what the
// kernel holds (a frame's header, its payload and any frames behind it).
// Beast reads a frame in pieces of at most 1,536 bytes, so an answer larger
// than that took a read per piece, and frames that came together a read each.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vesk::daemon::cluster {

class ReadAhead {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using executor_type = Socket::executor_type;
    static constexpr std::size_t capacity = 16 * 1024;

    template <class... Args>
    explicit ReadAhead(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Socket& next_layer() noexcept { return next_; }
    const Socket& next_layer() const noexcept { return next_; }

    // Before the link starts reading asynchronously (connecting, signing in).
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
        ec = {};
        if (held() == 0) {
            auto n = next_.read_some(boost::asio::buffer(store(), capacity), ec);
            if (ec) return 0;
            filled(n);
        }
        return take(buffers);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::beast::error_code ec;
        auto n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
        return next_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return next_.write_some(buffers);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            [this, buffers, started = false](auto& self, boost::beast::error_code ec = {}, std::size_t n = 0) mutable {
                if (!started) {
                    started = true;
                    if (held() == 0 && boost::asio::buffer_size(buffers) > 0) {
                        return next_.async_read_some(boost::asio::buffer(store(), capacity), std::move(self));
                    }
                    // What is held is handed over after this call, never inside it.
                    return boost::asio::post(next_.get_executor(), std::move(self));
                }
                if (ec) return self.complete(ec, 0);
                if (n > 0) filled(n);
                self.complete({}, take(buffers));
            },
            token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    char* store() {
        if (!store_) store_ = std::make_unique<char[]>(capacity);
        return store_.get();
    }
    std::size_t held() const { return end_ - begin_; }
    void filled(std::size_t n) {
        begin_ = 0;
        end_ = n;
    }
    template <class Buffers>
    std::size_t take(const Buffers& buffers) {
        auto n = boost::asio::buffer_copy(buffers, boost::asio::buffer(store_.get() + begin_, held()));
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
        return n;
    }

    Socket next_;
    std::unique_ptr<char[]> store_;
    std::size_t begin_ = 0, end_ = 0;
};

inline void teardown(boost::beast::role_type role, ReadAhead& stream, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, ReadAhead& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace vesk::daemon::cluster
