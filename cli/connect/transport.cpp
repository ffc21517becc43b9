#include "cli/connect/transport.hpp"

#include <openssl/ssl.h>

#include <array>
#include <optional>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "util/tls_client.hpp"

namespace vesk::connect {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;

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
    using executor_type = tcp::socket::executor_type;
    explicit SniffingSocket(net::io_context& io) : socket_(io) {}

    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }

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
    tcp::socket socket_;
    bool checked_ = false;
};

void teardown(beast::role_type role, SniffingSocket& s, error_code& ec) {
    websocket::teardown(role, s.socket(), ec);
}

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
    explicit WsConnection(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {
        if constexpr (std::is_same_v<Stream, SniffingSocket>) {
            ws_.emplace(contexts_->io);
        } else {
            ws_.emplace(contexts_->io, *contexts_->tls);
        }
        ws_->read_message_max(max_message_bytes);
        ws_->auto_fragment(false);
    }

    websocket::stream<Stream>& ws() { return *ws_; }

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
        error_code ec;
        ws_->read(buffer, ec);
        if (ec) {
            if (is_closed(ec)) return fail(std::string(connection_closed_text));
            return fail(fmt::format("websocket error: {}", ec.message()));
        }
        frame.kind = ws_->got_text() ? FrameKind::text : FrameKind::binary;
        return frame;
    }

private:
    std::unique_ptr<Contexts> contexts_;
    std::optional<websocket::stream<Stream>> ws_;
};

error_code connect_tcp(tcp::socket& socket, const Endpoint& endpoint) {
    error_code ec;
    tcp::resolver resolver(socket.get_executor());
    auto results = resolver.resolve(bare_host(endpoint.host), std::to_string(endpoint.port), ec);
    if (ec) return ec;
    net::connect(socket, results, ec);
    return ec;
}

std::string host_header(const Endpoint& endpoint) { return fmt::format("{}:{}", endpoint.host, endpoint.port); }

std::expected<std::unique_ptr<Connection>, OpenError> open_plain(const Endpoint& endpoint) {
    auto conn = std::make_unique<WsConnection<SniffingSocket>>(std::make_unique<Contexts>());
    if (auto ec = connect_tcp(conn->ws().next_layer().socket(), endpoint)) return open_failed(ec);
    error_code ec;
    conn->ws().handshake(host_header(endpoint), "/ws", ec);
    if (ec) return open_failed(ec);
    return conn;
}

// The shared TLS set-up fails with a text; the open reports it as its own error.
std::unexpected<OpenError> tls_setup_failed(const Error& e) { return std::unexpected(OpenError{OpenFailure::other, e}); }

std::expected<std::unique_ptr<Connection>, OpenError> open_tls(const Endpoint& endpoint) {
    using TlsStream = ssl::stream<tcp::socket>;
    auto contexts = std::make_unique<Contexts>();
    contexts->tls.emplace(ssl::context::tls_client);
    if (auto configured = configure_tls_client(contexts->tls->native_handle()); !configured) {
        return tls_setup_failed(configured.error());
    }
    auto conn = std::make_unique<WsConnection<TlsStream>>(std::move(contexts));
    auto& tls = conn->ws().next_layer();
    if (auto expected = expect_tls_peer(tls.native_handle(), bare_host(endpoint.host)); !expected) {
        return tls_setup_failed(expected.error());
    }
    if (auto e = connect_tcp(tls.next_layer(), endpoint)) return open_failed(e);
    error_code ec;
    tls.handshake(ssl::stream_base::client, ec);
    if (ec) return open_failed(ec);
    conn->ws().handshake(host_header(endpoint), "/ws", ec);
    if (ec) return open_failed(ec);
    return conn;
}

}  // namespace

std::string Endpoint::url() const { return fmt::format("{}://{}:{}/ws", tls ? "wss" : "ws", host, port); }

std::expected<std::unique_ptr<Connection>, OpenError> open_websocket(const Endpoint& endpoint) {
    return endpoint.tls ? open_tls(endpoint) : open_plain(endpoint);
}

}  // namespace vesk::connect
