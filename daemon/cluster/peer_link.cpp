#include "daemon/cluster/peer_link.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include "wire/client_message.hpp"
#include "wire/json.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
               .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string type_of(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return {};
    auto* t = json::find_member(*v, "type");
    auto* s = t ? t->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

}  // namespace

struct PeerLink::Impl {
    asio::io_context io;
    ws::stream<tcp::socket> stream{io};
    wire::msg::AuthResult auth;
    std::mutex write_mutex;
    std::atomic<bool> open{false};
    std::thread reader;
    OnFrame on_frame;
    OnClosed on_closed;

    void read_loop() {
        // Reads wait without end once signed in: the link lives as long as
        // what it serves.
        set_receive_timeout(stream.next_layer(), std::chrono::milliseconds(0));
        beast::flat_buffer buffer;
        beast::error_code ec;
        while (open) {
            stream.read(buffer, ec);
            if (ec) break;
            bool binary = stream.got_binary();
            std::string data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (on_frame) on_frame(binary, data);
        }
        open = false;
        if (on_closed) on_closed();
    }
};

PeerLink::PeerLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerLink::~PeerLink() {
    close();
    if (impl_->reader.joinable()) {
        if (impl_->reader.get_id() == std::this_thread::get_id()) impl_->reader.detach();
        else impl_->reader.join();
    }
}

Result<std::shared_ptr<PeerLink>> PeerLink::open(const std::string& host, std::uint16_t port, const std::string& token,
                                                 OnFrame on_frame, OnClosed on_closed) {
    auto impl = std::make_unique<Impl>();
    impl->on_frame = std::move(on_frame);
    impl->on_closed = std::move(on_closed);
    beast::error_code ec;
    tcp::resolver resolver(impl->io);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return fail(fmt::format("cannot resolve {}: {}", host, ec.message()));
    auto& socket = impl->stream.next_layer();
    asio::connect(socket, endpoints, ec);
    if (ec) return fail(fmt::format("cannot reach the daemon at {}:{}: {}", host, port, ec.message()));
    set_receive_timeout(socket, peer_link_timeout);
    impl->stream.handshake(host, "/ws", ec);
    if (ec) return fail(fmt::format("the daemon at {}:{} did not take a WebSocket: {}", host, port, ec.message()));
    impl->stream.text(true);
    wire::req::Auth auth{.token = token, .client_name = std::string(peer_client_name), .prefer_leader = false};
    impl->stream.write(asio::buffer(wire::serialize_client_message(auth)), ec);
    beast::flat_buffer buffer;
    if (!ec) impl->stream.read(buffer, ec);
    if (ec) return fail(fmt::format("the daemon at {}:{} did not answer auth: {}", host, port, ec.message()));
    auto answer = wire::parse_server_message(beast::buffers_to_string(buffer.data()));
    const auto* result = answer ? answer->get<wire::msg::AuthResult>() : nullptr;
    if (!result) return fail(fmt::format("the daemon at {}:{} answered auth with something else", host, port));
    if (!result->success) {
        return fail(fmt::format("the daemon at {}:{} refused us: {}", host, port, result->message.value_or("no reason")));
    }
    impl->auth = *result;
    impl->open = true;
    std::shared_ptr<PeerLink> link(new PeerLink(std::move(impl)));
    link->impl_->reader = std::thread([raw = link->impl_.get()] { raw->read_loop(); });
    return link;
}

const wire::msg::AuthResult& PeerLink::auth_result() const { return impl_->auth; }

bool PeerLink::open() const { return impl_->open; }

Status PeerLink::send(const std::string& text) {
    if (!impl_->open) return fail("the link to the other node is closed");
    std::lock_guard lock(impl_->write_mutex);
    beast::error_code ec;
    impl_->stream.write(asio::buffer(text), ec);
    if (ec) return fail("cannot send to the other node: " + ec.message());
    return {};
}

void PeerLink::close() {
    if (!impl_->open.exchange(false)) return;
    beast::error_code ec;
    impl_->stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
}

Result<std::string> ask_peer(const std::string& host, std::uint16_t port, const std::string& token,
                             const std::string& request, const std::vector<std::string>& answer_kinds,
                             std::chrono::milliseconds wait) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> answer;
    bool closed = false;
    auto link = PeerLink::open(
        host, port, token,
        [&](bool binary, const std::string& data) {
            if (binary) return;
            auto type = type_of(data);
            if (type != "error" && std::find(answer_kinds.begin(), answer_kinds.end(), type) == answer_kinds.end()) return;
            std::lock_guard lock(mutex);
            if (!answer) answer = data;
            done.notify_all();
        },
        [&] {
            std::lock_guard lock(mutex);
            closed = true;
            done.notify_all();
        });
    if (!link) return fail(link.error());
    VESK_TRY_STATUS((*link)->send(request));
    std::unique_lock lock(mutex);
    done.wait_for(lock, wait, [&] { return answer.has_value() || closed; });
    auto out = answer;
    lock.unlock();
    (*link)->close();
    link->reset();
    if (!out) return fail(fmt::format("the daemon at {}:{} gave no answer", host, port));
    return *out;
}

}  // namespace vesk::daemon::cluster
