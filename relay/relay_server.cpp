#include "relay/relay_server.hpp"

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
#include <fmt/format.h>

#include "tunnel/memory_tls.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/tls_link.hpp"
#include "util/descriptors.hpp"
#include "util/host_port.hpp"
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

// Connections from one address group, by how far they got.
struct AddressCounts {
    std::size_t unproved = 0;
    std::size_t proved = 0;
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
    std::map<std::string, AddressCounts> addresses;
    DescriptorReserve reserve;
    bool stopped = false;

    asio::awaitable<void> accept_loop();
    bool take_tokens(const EndpointId& id, std::size_t n);
    // Forgets what was kept for an endpoint whose connection ended.
    void forget(const EndpointId& id);
};

namespace {

class Client : public std::enable_shared_from_this<Client> {
public:
    // Takes an unproved slot of `group`, which the caller checked is free.
    Client(RelayServer::Impl& relay, tcp::socket socket, asio::ip::address peer_ip, std::string group)
        : relay_(relay),
          link_(std::make_shared<tunnel::TlsLink>(std::move(socket))),
          idle_(relay.io),
          peer_ip_(peer_ip),
          group_(std::move(group)) {
        ++relay_.addresses[group_].unproved;
    }

    asio::awaitable<void> run();

    // Makes a record of one frame and sends it; dropped when what already
    // waits for the endpoint would pass its bound in bytes, so a receiver
    // that stops reading holds no more than that whatever the size of the
    // frames.
    void deliver(std::string_view frame) {
        if (closed_ || link_->queued_bytes() + frame.size() > relay_.options.queue_bytes_per_endpoint) return;
        link_->send(frame);
    }
    void close() {
        if (closed_) return;
        closed_ = true;
        link_->close();
        idle_.cancel();
    }
    // Gives the connection's slot back; once.
    void release() {
        auto it = relay_.addresses.find(group_);
        if (slot_ == Slot::released || it == relay_.addresses.end()) return;
        auto& count = slot_ == Slot::proved ? it->second.proved : it->second.unproved;
        --count;
        slot_ = Slot::released;
        if (it->second.unproved == 0 && it->second.proved == 0) relay_.addresses.erase(it);
    }
    std::string udp_address() const {
        if (!udp_port_ || peer_ip_.is_unspecified()) return {};
        if (peer_ip_.is_v6()) return fmt::format("[{}]:{}", peer_ip_.to_string(), udp_port_);
        return fmt::format("{}:{}", peer_ip_.to_string(), udp_port_);
    }

private:
    enum class Slot { unproved, proved, released };

    asio::awaitable<bool> prove();
    // Moves the connection to its group's proved slots; false when they are full.
    bool take_proved_slot();
    asio::awaitable<bool> handshake();
    // Says why a connection whose frames stopped was dropped, when it sent a malformed one.
    void note_malformed() const;
    void forward(const rw::Frame& frame);
    // Closes the connection once it has sent nothing for the idle timeout.
    void watch_idle();

    RelayServer::Impl& relay_;
    // Plain TCP; its TLS runs over memory buffers, so a forward makes its
    // record and sends it itself, one system call, with no completion to
    // run after it.
    std::shared_ptr<tunnel::TlsLink> link_;
    asio::steady_timer idle_;
    std::chrono::steady_clock::time_point last_heard_;
    std::optional<EndpointId> id_;
    asio::ip::address peer_ip_;
    std::string group_;
    Slot slot_ = Slot::unproved;
    std::uint16_t udp_port_ = 0;
    bool closed_ = false;
};

bool Client::take_proved_slot() {
    auto& counts = relay_.addresses[group_];
    if (counts.proved >= relay_.options.max_proved_per_address) return false;
    --counts.unproved;
    ++counts.proved;
    slot_ = Slot::proved;
    return true;
}

void Client::watch_idle() {
    idle_.expires_at(last_heard_ + relay_.options.idle_timeout);
    idle_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->closed_) return;
        if (std::chrono::steady_clock::now() - self->last_heard_ < self->relay_.options.idle_timeout) {
            self->watch_idle();
            return;
        }
        logger()->debug("relay: closing an endpoint that sent nothing for {} ms",
                        self->relay_.options.idle_timeout.count());
        self->close();
    });
}

asio::awaitable<bool> Client::handshake() {
    auto session = tunnel::MemoryTls::server(relay_.tls.native_handle());
    if (!session) co_return false;
    co_return static_cast<bool>(co_await link_->handshake(std::move(*session)));
}

void Client::note_malformed() const {
    if (!link_->malformed().empty()) logger()->debug("relay: dropping a connection: {}", link_->malformed());
}

asio::awaitable<bool> Client::prove() {
    std::string challenge(rw::challenge_bytes, '\0');
    tunnel::random_bytes(reinterpret_cast<std::uint8_t*>(challenge.data()), challenge.size());
    deliver(rw::encode(rw::Type::challenge, challenge));
    auto frame = co_await link_->read_frame();
    if (!frame || frame->type != rw::Type::hello) co_return false;
    auto hello = rw::read_hello(frame->body);
    if (!hello || !tunnel::verify_signature(hello->id, rw::challenge_message(challenge), hello->signature)) {
        logger()->info("relay: refused an endpoint whose signature does not hold");
        co_return false;
    }
    // The same endpoint again: its older connection gives way, and its slot.
    if (auto it = relay_.proved.find(hello->id); it != relay_.proved.end()) {
        if (auto old = it->second.lock()) {
            old->close();
            old->release();
        }
    }
    if (!take_proved_slot()) {
        logger()->debug("relay: refused an endpoint from {}: too many proved connections from its address", group_);
        co_return false;
    }
    id_ = hello->id;
    udp_port_ = hello->udp_port;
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

asio::awaitable<void> Client::run() {
    auto self = shared_from_this();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(relay_.io, relay_.options.hello_timeout);
    deadline.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto s = weak.lock();
        if (!ec && s && !s->id_) s->close();
    });
    if (!co_await handshake()) co_return close();
    bool proved = co_await prove();
    deadline.cancel();
    if (!proved) {
        note_malformed();
        co_return close();
    }
    last_heard_ = std::chrono::steady_clock::now();
    watch_idle();
    while (auto frame = co_await link_->read_frame()) {
        last_heard_ = std::chrono::steady_clock::now();
        forward(*frame);
    }
    note_malformed();
    close();
    auto it = relay_.proved.find(*id_);
    if (it != relay_.proved.end() && it->second.lock().get() == this) {
        relay_.proved.erase(it);
        relay_.forget(*id_);
    }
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

void RelayServer::Impl::forget(const EndpointId& id) {
    buckets.erase(id);
    std::erase_if(paths_told, [&](const auto& pair) { return pair.first == id || pair.second == id; });
}

asio::awaitable<void> RelayServer::Impl::accept_loop() {
    asio::steady_timer pause(io);
    AcceptBackoff backoff;
    bool failing = false;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            if (stopped || !acceptor.is_open()) co_return;
            if (ec == asio::error::connection_aborted) continue;
            // Out of descriptors the listener stays ready: take the oldest
            // waiting connection off it and pause rather than spin.
            if (out_of_descriptors(ec.value())) reserve.shed_one(acceptor.native_handle());
            if (!failing) logger()->warn("relay: accepting connections failed: {}", ec.message());
            failing = true;
            pause.expires_after(backoff.next());
            co_await pause.async_wait(use_tuple);
            continue;
        }
        failing = false;
        backoff.reset();
        boost::system::error_code gone;
        auto remote = socket.remote_endpoint(gone);
        if (gone || connections >= options.max_connections) continue;  // the socket closes as it goes
        auto group = address_group(remote.address().to_string());
        if (auto it = addresses.find(group); it != addresses.end() && it->second.unproved >= options.max_unproved_per_address) {
            logger()->debug("relay: refused a connection from {}: too many connections proving their id", group);
            continue;
        }
        ++connections;
        socket.set_option(tcp::no_delay(true), gone);
        auto client = std::make_shared<Client>(*this, std::move(socket), remote.address(), std::move(group));
        // The handler lives in `io`, which this object owns: holding this
        // object by a shared pointer from there kept both alive for good
        // once the loop stopped with connections still open.
        asio::co_spawn(io, client->run(), [this, client](std::exception_ptr) {
            client->release();
            --connections;
        });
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
