#include "relay/relay_server.hpp"

#include <deque>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "tunnel/relay_wire.hpp"
#include "util/log.hpp"

namespace vesk::relay {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using tunnel::EndpointId;
namespace rw = tunnel::relay_wire;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const auto& logger() {
    static auto l = vesk::log::get("vesk::relay");
    return l;
}

class Client;

struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

}  // namespace

struct RelayServer::Impl {
    RelayOptions options;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::size_t connections = 0;
    std::map<EndpointId, std::weak_ptr<Client>> proved;
    std::set<std::pair<EndpointId, EndpointId>> paths_told;
    std::map<EndpointId, Bucket> buckets;
    bool stopped = false;

    asio::awaitable<void> accept_loop();
    bool take_tokens(const EndpointId& id, std::size_t n);
};

namespace {

class Client : public std::enable_shared_from_this<Client> {
public:
    Client(RelayServer::Impl& relay, tcp::socket socket)
        : relay_(relay), stream_(std::move(socket), relay.tls), wake_(relay.io, asio::steady_timer::time_point::max()) {
        boost::system::error_code ec;
        auto ep = stream_.lowest_layer().remote_endpoint(ec);
        if (!ec) peer_ip_ = ep.address();
    }

    asio::awaitable<void> run();

    // Queues one frame; dropped when the endpoint already has too many waiting.
    void deliver(std::string frame) {
        if (closed_ || queue_.size() >= relay_.options.queue_frames_per_endpoint) return;
        queue_.push_back(std::move(frame));
        wake_.cancel();
    }
    void close() {
        if (closed_) return;
        closed_ = true;
        boost::system::error_code ec;
        stream_.lowest_layer().close(ec);
        wake_.cancel();
    }
    std::string udp_address() const {
        if (!udp_port_ || peer_ip_.is_unspecified()) return {};
        if (peer_ip_.is_v6()) return fmt::format("[{}]:{}", peer_ip_.to_string(), udp_port_);
        return fmt::format("{}:{}", peer_ip_.to_string(), udp_port_);
    }

private:
    asio::awaitable<bool> prove();
    asio::awaitable<void> write_loop();
    asio::awaitable<std::optional<rw::Frame>> read_frame();
    void forward(const rw::Frame& frame);

    RelayServer::Impl& relay_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer wake_;
    std::deque<std::string> queue_;
    rw::Decoder decoder_;
    std::optional<EndpointId> id_;
    asio::ip::address peer_ip_;
    std::uint16_t udp_port_ = 0;
    bool closed_ = false;
};

asio::awaitable<std::optional<rw::Frame>> Client::read_frame() {
    char buf[16 * 1024];
    for (;;) {
        auto next = decoder_.next();
        if (next) {
            if (auto* f = std::get_if<rw::Frame>(&*next)) co_return std::move(*f);
            logger()->debug("relay: dropping a connection: {}", std::get<std::string>(*next));
            co_return std::nullopt;
        }
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf), use_tuple);
        if (ec) co_return std::nullopt;
        decoder_.feed(std::string_view(buf, n));
    }
}

asio::awaitable<bool> Client::prove() {
    std::string challenge(rw::challenge_bytes, '\0');
    tunnel::random_bytes(reinterpret_cast<std::uint8_t*>(challenge.data()), challenge.size());
    deliver(rw::encode(rw::Type::challenge, challenge));
    auto frame = co_await read_frame();
    if (!frame || frame->type != rw::Type::hello) co_return false;
    auto hello = rw::read_hello(frame->body);
    if (!hello || !tunnel::verify_signature(hello->id, rw::challenge_message(challenge), hello->signature)) {
        logger()->info("relay: refused an endpoint whose signature does not hold");
        co_return false;
    }
    id_ = hello->id;
    udp_port_ = hello->udp_port;
    if (auto old = relay_.proved[*id_].lock()) old->close();
    relay_.proved[*id_] = weak_from_this();
    for (auto it = relay_.paths_told.begin(); it != relay_.paths_told.end();) {
        if (it->first == *id_ || it->second == *id_) it = relay_.paths_told.erase(it);
        else ++it;
    }
    deliver(rw::encode(rw::Type::welcome, {}));
    co_return true;
}

void Client::forward(const rw::Frame& frame) {
    if (frame.type != rw::Type::send) return;
    auto split = rw::split_peer(frame.body);
    if (!split || split->second.size() > rw::max_packet_bytes) return;
    auto it = relay_.proved.find(split->first);
    if (it == relay_.proved.end()) return;
    auto peer = it->second.lock();
    if (!peer || !relay_.take_tokens(*id_, split->second.size())) return;
    peer->deliver(rw::encode_packet(rw::Type::recv, *id_, split->second));
    // Tell both ends once where the other takes UDP, for a direct path.
    auto pair = std::minmax(*id_, split->first);
    if (relay_.paths_told.insert(pair).second) {
        auto mine = udp_address(), theirs = peer->udp_address();
        if (!theirs.empty()) deliver(rw::encode_packet(rw::Type::peer_path, split->first, theirs));
        if (!mine.empty()) peer->deliver(rw::encode_packet(rw::Type::peer_path, *id_, mine));
    }
}

asio::awaitable<void> Client::write_loop() {
    auto self = shared_from_this();
    while (!closed_) {
        if (queue_.empty()) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(use_tuple);
            continue;
        }
        std::string batch;
        while (!queue_.empty() && batch.size() < 256 * 1024) {
            batch += queue_.front();
            queue_.pop_front();
        }
        auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(batch), use_tuple);
        if (ec) {
            close();
            co_return;
        }
    }
}

asio::awaitable<void> Client::run() {
    auto self = shared_from_this();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(relay_.io, relay_.options.hello_timeout);
    deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto s = weak.lock();
        if (!ec && s && !s->id_) s->close();
    });
    auto [hs] = co_await stream_.async_handshake(ssl::stream_base::server, use_tuple);
    if (hs) co_return close();
    asio::co_spawn(relay_.io, write_loop(), asio::detached);
    bool proved = co_await prove();
    deadline.cancel();
    if (!proved) co_return close();
    while (auto frame = co_await read_frame()) forward(*frame);
    close();
    auto it = relay_.proved.find(*id_);
    if (it != relay_.proved.end() && it->second.lock().get() == this) relay_.proved.erase(it);
}

}  // namespace

bool RelayServer::Impl::take_tokens(const EndpointId& id, std::size_t n) {
    auto [slot, fresh] = buckets.try_emplace(id);
    auto& b = slot->second;
    if (fresh) b.tokens = static_cast<double>(options.burst_bytes_per_endpoint);
    auto now = std::chrono::steady_clock::now();
    double rate = static_cast<double>(options.bytes_per_second_per_endpoint);
    b.tokens = std::min<double>(static_cast<double>(options.burst_bytes_per_endpoint),
                                b.tokens + rate * std::chrono::duration<double>(now - b.at).count());
    b.at = now;
    if (b.tokens < static_cast<double>(n)) return false;
    b.tokens -= static_cast<double>(n);
    return true;
}

asio::awaitable<void> RelayServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            if (stopped) co_return;
            continue;
        }
        if (connections >= options.max_connections) continue;  // the socket closes as it goes
        ++connections;
        socket.set_option(tcp::no_delay(true));
        auto client = std::make_shared<Client>(*this, std::move(socket));
        // The handler lives in `io`, which this object owns: holding this
        // object by a shared pointer from there kept both alive for good
        // once the loop stopped with connections still open.
        asio::co_spawn(io, client->run(), [this, client](std::exception_ptr) { --connections; });
    }
}

RelayServer::RelayServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() {
    stop();
    wait();
}

Result<std::unique_ptr<RelayServer>> RelayServer::start(RelayOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    boost::system::error_code ec;
    impl->tls.use_certificate_chain_file(impl->options.cert.string(), ec);
    if (ec) return fail(fmt::format("reading the relay certificate {}: {}", impl->options.cert.string(), ec.message()));
    impl->tls.use_private_key_file(impl->options.key.string(), ssl::context::pem, ec);
    if (ec) return fail(fmt::format("reading the relay key {}: {}", impl->options.key.string(), ec.message()));
    auto address = asio::ip::make_address(impl->options.bind, ec);
    if (ec) return fail(fmt::format("invalid relay listen address {}", impl->options.bind));
    tcp::endpoint at(address, impl->options.port);
    impl->acceptor.open(at.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(at, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(fmt::format("listening on {}:{}: {}", impl->options.bind, impl->options.port, ec.message()));
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    impl->thread = std::thread([impl = impl.get()] { impl->io.run(); });
    return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

std::uint16_t RelayServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void RelayServer::stop() {
    asio::post(impl_->io, [impl = impl_] {
        impl->stopped = true;
        boost::system::error_code ec;
        impl->acceptor.close(ec);
        for (auto& [id, weak] : impl->proved) {
            if (auto c = weak.lock()) c->close();
        }
        impl->io.stop();
    });
}

void RelayServer::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace vesk::relay
