#include "cli/connect/transport.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "util/env.hpp"
#include "util/tls_client.hpp"

namespace vesk::connect {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;

using std::chrono::milliseconds;

constexpr milliseconds default_connect_deadline{10'000};
constexpr milliseconds default_reply_deadline{60'000};

// Whole seconds from the variable, when it holds a positive number.
milliseconds deadline_from_env(std::string_view suffix, milliseconds fallback) {
    auto text = env_text(env_var_prefixed(suffix));
    if (!text) return fallback;
    unsigned seconds = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || end != text->data() + text->size() || seconds == 0) return fallback;
    return std::chrono::seconds(seconds);
}

// The TCP socket under every connection, plain or TLS, kept non-blocking:
// a read or a write that would block waits in poll() for at most what is
// left of the step's deadline, or without end when none is set. A passed
// deadline fails the call with `timed_out` and shuts the socket down, so
// that nothing later reads the rest of a half-done exchange. Beast's
// blocking calls take no time limit of their own; kept here, the deadline
// needs no watching thread (whose start, wake-up per step and join cost a
// short command more than its own work).
class DeadlineSocket {
public:
    using lowest_layer_type = tcp::socket::lowest_layer_type;
    using executor_type = tcp::socket::executor_type;
    explicit DeadlineSocket(net::io_context& io) : socket_(io) {}

    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

    void set_deadline(std::optional<std::chrono::steady_clock::time_point> until) { until_ = until; }

    // Whether a deadline passed since the last call.
    bool take_timed_out() { return std::exchange(timed_out_, false); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        return transfer(POLLIN, ec, [&] { return socket_.read_some(buffers, ec); });
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return or_throw([&](error_code& ec) { return read_some(buffers, ec); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec) {
        return transfer(POLLOUT, ec, [&] { return socket_.write_some(buffers, ec); });
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return or_throw([&](error_code& ec) { return write_some(buffers, ec); });
    }

private:
    // The stream's throwing form of a call that reports its error.
    template <class Call>
    static std::size_t or_throw(Call call) {
        error_code ec;
        std::size_t n = call(ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // The call at once when the socket is ready, else after it becomes so.
    template <class Call>
    std::size_t transfer(short events, error_code& ec, Call call) {
        for (;;) {
            ec.clear();
            std::size_t n = call();
            if (ec != net::error::would_block && ec != net::error::try_again) return n;
            if (!await_ready(events, ec)) return 0;
        }
    }

    bool await_ready(short events, error_code& ec) {
        for (;;) {
            int wait_ms = -1;
            if (until_) {
                auto left = std::chrono::ceil<milliseconds>(*until_ - std::chrono::steady_clock::now());
                wait_ms = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, max_poll_ms));
            }
            pollfd waiting{.fd = socket_.native_handle(), .events = events, .revents = 0};
            int ready = ::poll(&waiting, 1, wait_ms);
            if (ready > 0) return true;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                ec = error_code(errno, boost::system::system_category());
                return false;
            }
            // A long deadline is waited for in slices poll() can take.
            if (std::chrono::steady_clock::now() < *until_) continue;
            timed_out_ = true;
            ::shutdown(socket_.native_handle(), SHUT_RDWR);
            ec = net::error::timed_out;
            return false;
        }
    }

    static constexpr milliseconds::rep max_poll_ms = std::numeric_limits<int>::max();

    tcp::socket socket_;
    std::optional<std::chrono::steady_clock::time_point> until_;
    bool timed_out_ = false;
};

// Session output and exports can be large; bigger messages are refused.
constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;

// The one condition of ours the WebSocket layer cannot name.
enum class TransportErrc { tls_answer = 1 };

class TransportCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "vesk.transport"; }
    std::string message(int) const override { return "invalid HTTP version: the daemon answered with TLS"; }
};

const TransportCategory& transport_category() {
    static TransportCategory category;
    return category;
}

error_code make_error(TransportErrc e) { return {static_cast<int>(e), transport_category()}; }

// A TLS record starts with its content type (change_cipher_spec 20 to
// heartbeat 24) and the major version 3; an HTTP answer starts with "HTTP/".
bool looks_like_tls(const unsigned char* bytes, std::size_t n) {
    if (n == 0 || bytes[0] < 20 || bytes[0] > 24) return false;
    return n < 2 || bytes[1] == 3;
}

// A TCP socket that fails its first read when the answer is TLS bytes, so a
// daemon speaking only TLS is told apart from every other failed upgrade.
class SniffingSocket {
public:
    using executor_type = DeadlineSocket::executor_type;
    explicit SniffingSocket(net::io_context& io) : socket_(io) {}

    executor_type get_executor() { return socket_.get_executor(); }
    DeadlineSocket& base() { return socket_; }
    tcp::socket& socket() { return socket_.socket(); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        std::size_t n = socket_.read_some(buffers, ec);
        if (!checked_ && n > 0) {
            checked_ = true;
            std::array<unsigned char, 2> head{};
            std::size_t got = net::buffer_copy(net::buffer(head), buffers, n);
            if (looks_like_tls(head.data(), got)) {
                ec = make_error(TransportErrc::tls_answer);
                return 0;
            }
        }
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec) {
        return socket_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return socket_.write_some(buffers);
    }

private:
    DeadlineSocket socket_;
    bool checked_ = false;
};

// Beast's teardown of a TCP socket, with its reads through the deadline (on
// the bare non-blocking socket they would fail as "would block"). Found by
// Beast for the socket under TLS, called for the plain one.
void teardown(beast::role_type role, DeadlineSocket& s, error_code& ec) {
    auto& socket = s.socket();
    if (role == beast::role_type::server) socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    for (;;) {
        std::array<char, 2048> drained;
        std::size_t n = s.read_some(net::buffer(drained), ec);
        if (ec) {
            if (ec != net::error::eof) return;
            ec = {};
            break;
        }
        if (n == 0) break;
    }
    if (role == beast::role_type::client) socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    socket.close(ec);
}

void teardown(beast::role_type role, SniffingSocket& s, error_code& ec) { teardown(role, s.base(), ec); }

Error layer_error(const error_code& ec) { return Error(ec.message()); }

std::unexpected<OpenError> open_failed(const error_code& ec) {
    OpenFailure kind = ec == make_error(TransportErrc::tls_answer) ? OpenFailure::tls_answer : OpenFailure::other;
    return std::unexpected(OpenError{kind, layer_error(ec)});
}

// End of stream in any of its forms is the daemon going away.
bool is_closed(const error_code& ec) {
    return ec == websocket::error::closed || ec == net::error::eof || ec == ssl::error::stream_truncated;
}

// The io_context and the TLS context outlive the stream built on them. The
// TLS context is made only for wss: creating one loads OpenSSL's
// configuration, which costs a plain ws:// command much of its start-up.
struct Contexts {
    net::io_context io;
    std::optional<ssl::context> tls;
};

template <class Stream>
class WsConnection final : public Connection {
public:
    WsConnection(std::unique_ptr<Contexts> contexts, std::string url)
        : contexts_(std::move(contexts)), url_(std::move(url)) {
        if constexpr (std::is_same_v<Stream, SniffingSocket>) {
            ws_.emplace(contexts_->io);
        } else {
            ws_.emplace(contexts_->io, *contexts_->tls);
        }
        ws_->read_message_max(max_message_bytes);
        ws_->auto_fragment(false);
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                const auto& reason = ws_->reason();
                close_frame_ = fmt::format("code {}, reason {:?}", static_cast<unsigned>(reason.code),
                                           std::string_view(reason.reason.data(), reason.reason.size()));
            } else if (on_control) {
                on_control(kind == websocket::frame_type::ping ? "ping" : "pong");
            }
        });
    }

    websocket::stream<Stream>& ws() { return *ws_; }

    // The TCP socket under the stream, which keeps the deadlines.
    DeadlineSocket& base() {
        if constexpr (std::is_same_v<Stream, SniffingSocket>) {
            return ws_->next_layer().base();
        } else {
            return ws_->next_layer().next_layer();
        }
    }

    // From the connected TCP socket on, interrupt() may shut it down.
    void connected(int fd) { fd_ = fd; }

    void interrupt() override {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

    // Runs one blocking step within `deadline`; a passed deadline turns the
    // step's failure into "`step`: no answer from ... within ...".
    template <class Step>
    error_code within(std::optional<milliseconds> deadline, Step step) {
        if (!deadline) return step();
        base().set_deadline(std::chrono::steady_clock::now() + *deadline);
        error_code ec = step();
        base().set_deadline(std::nullopt);
        if (base().take_timed_out()) timed_out_ = *deadline;
        return ec;
    }

    bool timed_out() const { return timed_out_.has_value(); }

    // The step's error, or that its deadline passed.
    Error step_error(const error_code& ec, std::string_view awaited) {
        if (!timed_out_) return layer_error(ec);
        return Error(fmt::format("no answer from the daemon at {} to {} within {}", url_, awaited,
                                 deadline_text(*std::exchange(timed_out_, std::nullopt))));
    }

    Status send_text(std::string_view text) override {
        error_code ec;
        ws_->text(true);
        ws_->write(net::buffer(text.data(), text.size()), ec);
        if (ec) return fail(layer_error(ec));
        return {};
    }

    // Read straight into the frame's text: a session list of many records
    // is not copied out of a buffer of its own.
    Result<Frame> receive() override {
        Frame frame;
        auto buffer = net::dynamic_buffer(frame.payload, max_message_bytes);
        error_code ec = within(receive_deadline_, [&] {
            error_code read_ec;
            ws_->read(buffer, read_ec);
            return read_ec;
        });
        if (ec) {
            if (timed_out_) return fail(step_error(ec, awaited_));
            if (is_closed(ec)) return fail(std::string(connection_closed_text));
            return fail(fmt::format("websocket error: {}", ec.message()));
        }
        frame.kind = ws_->got_text() ? FrameKind::text : FrameKind::binary;
        return frame;
    }

private:
    std::unique_ptr<Contexts> contexts_;
    std::optional<websocket::stream<Stream>> ws_;
    std::string url_;
    std::optional<milliseconds> timed_out_;
    int fd_ = -1;  // the TCP socket, once connected
};

// A failed step of opening; one whose deadline passed is never the TLS answer.
template <class Conn>
std::unexpected<OpenError> step_failed(Conn& conn, const error_code& ec, std::string_view step) {
    if (!conn.timed_out()) return open_failed(ec);
    return std::unexpected(OpenError{OpenFailure::other, conn.step_error(ec, step)});
}

std::string host_header(const Endpoint& endpoint) { return fmt::format("{}:{}", endpoint.host, endpoint.port); }

// One address within the deadline: a non-blocking connect waited for by poll.
error_code connect_one(tcp::socket& socket, const tcp::endpoint& address, milliseconds deadline, bool& timed_out) {
    error_code ec;
    socket.close(ec);
    socket.open(address.protocol(), ec);
    if (ec) return ec;
    socket.non_blocking(true, ec);
    if (ec) return ec;
    // Asio's own connect waits without end even on a non-blocking socket.
    if (::connect(socket.native_handle(), address.data(), static_cast<socklen_t>(address.size())) != 0) {
        ec = error_code(errno, boost::system::system_category());
    }
    if (ec == net::error::in_progress || ec == net::error::would_block) {
        pollfd waiting{.fd = socket.native_handle(), .events = POLLOUT, .revents = 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(deadline.count()));
        if (ready == 0) {
            timed_out = true;
            return net::error::timed_out;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return {errno, boost::system::system_category()};
        }
        ec = error ? error_code(error, boost::system::system_category()) : error_code();
    }
    // It stays non-blocking: DeadlineSocket waits for it.
    return ec;
}

// Each resolved address in turn; the last failure stands.
Result<void> connect_tcp(tcp::socket& socket, const Endpoint& endpoint) {
    error_code ec;
    tcp::resolver resolver(socket.get_executor());
    auto results = resolver.resolve(bare_host(endpoint.host), std::to_string(endpoint.port), ec);
    if (ec) return fail(layer_error(ec));
    const milliseconds deadline = connect_deadline();
    bool timed_out = false;
    ec = net::error::host_not_found;
    for (const auto& entry : results) {
        ec = connect_one(socket, entry.endpoint(), deadline, timed_out);
        if (!ec) return {};
    }
    if (timed_out) return fail(fmt::format("no answer from {} to the TCP connect within {}", host_header(endpoint),
                                           deadline_text(deadline)));
    return fail(layer_error(ec));
}

// The upgrade, then the answer to `auth` waited for as long as a step of opening.
template <class Stream>
std::expected<std::unique_ptr<Connection>, OpenError> upgrade(std::unique_ptr<WsConnection<Stream>> conn,
                                                              const Endpoint& endpoint) {
    const milliseconds deadline = connect_deadline();
    error_code ec = conn->within(deadline, [&] {
        error_code step_ec;
        conn->ws().handshake(host_header(endpoint), "/ws", step_ec);
        return step_ec;
    });
    if (ec) return step_failed(*conn, ec, "the WebSocket upgrade");
    conn->set_receive_deadline(deadline, "authentication");
    return conn;
}

std::expected<std::unique_ptr<Connection>, OpenError> open_plain(const Endpoint& endpoint) {
    auto conn = std::make_unique<WsConnection<SniffingSocket>>(std::make_unique<Contexts>(), endpoint.url());
    auto& socket = conn->ws().next_layer().socket();
    if (auto connected = connect_tcp(socket, endpoint); !connected) {
        return std::unexpected(OpenError{OpenFailure::other, std::move(connected.error())});
    }
    conn->connected(socket.native_handle());
    return upgrade(std::move(conn), endpoint);
}

// The shared TLS set-up fails with a text; the open reports it as its own error.
std::unexpected<OpenError> tls_setup_failed(const Error& e) { return std::unexpected(OpenError{OpenFailure::other, e}); }

std::expected<std::unique_ptr<Connection>, OpenError> open_tls(const Endpoint& endpoint) {
    using TlsStream = ssl::stream<DeadlineSocket>;
    auto contexts = std::make_unique<Contexts>();
    contexts->tls.emplace(ssl::context::tls_client);
    if (auto configured = configure_tls_client(contexts->tls->native_handle()); !configured) {
        return tls_setup_failed(configured.error());
    }
    auto conn = std::make_unique<WsConnection<TlsStream>>(std::move(contexts), endpoint.url());
    auto& tls = conn->ws().next_layer();
    if (auto expected = expect_tls_peer(tls.native_handle(), bare_host(endpoint.host)); !expected) {
        return tls_setup_failed(expected.error());
    }
    auto& socket = tls.next_layer().socket();
    if (auto connected = connect_tcp(socket, endpoint); !connected) {
        return tls_setup_failed(connected.error());
    }
    conn->connected(socket.native_handle());
    error_code ec = conn->within(connect_deadline(), [&] {
        error_code step_ec;
        tls.handshake(ssl::stream_base::client, step_ec);
        return step_ec;
    });
    if (ec) return step_failed(*conn, ec, "the TLS handshake");
    return upgrade(std::move(conn), endpoint);
}

}  // namespace

milliseconds connect_deadline() { return deadline_from_env("CONNECT_TIMEOUT", default_connect_deadline); }
milliseconds reply_deadline() { return deadline_from_env("REPLY_TIMEOUT", default_reply_deadline); }

std::string deadline_text(milliseconds deadline) {
    if (deadline.count() % 1000 == 0) return fmt::format("{} s", deadline.count() / 1000);
    return fmt::format("{} ms", deadline.count());
}

std::string Endpoint::url() const { return fmt::format("{}://{}:{}/ws", tls ? "wss" : "ws", host, port); }

std::expected<std::unique_ptr<Connection>, OpenError> open_websocket(const Endpoint& endpoint) {
    return endpoint.tls ? open_tls(endpoint) : open_plain(endpoint);
}

}  // namespace vesk::connect
