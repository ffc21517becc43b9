#include "daemon/cluster/peer_link.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <thread>

#include <fmt/format.h>
#include "daemon/cluster/link_frames.hpp"
#include "daemon/server/silence_watch.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"
#include "util/tls_client.hpp"
#include "wire/client_message.hpp"
#include "wire/json.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

const auto& logger() {
    static auto l = log::get("veskd::cluster");
    return l;
}

void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
               .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The outcome of connecting `fd` to `address` within `wait`: 0 when taken,
// else errno. A host gone from the network answers no connection at all:
// given up after `wait`, not after the system's minutes of retries (a daemon
// stopping would wait that long for its join or its adoption). The socket is
// left as it was found, blocking or not.
int connect_outcome(int fd, const sockaddr* address, socklen_t size, std::chrono::milliseconds wait) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int error = ::connect(fd, address, size) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        socklen_t length = sizeof error;
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = ETIMEDOUT;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return error;
}

// Connected to the first of `endpoints` that takes us, all within `wait`;
// done here, not on the loop the link will run on, which another thread
// may be running.
beast::error_code connect_within(tcp::socket& socket, const tcp::resolver::results_type& endpoints,
                                 std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    beast::error_code ec = asio::error::host_not_found;
    for (const auto& e : endpoints) {
        beast::error_code ignored;
        socket.close(ignored);
        if (socket.open(e.endpoint().protocol(), ec); ec) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int error = connect_outcome(socket.native_handle(), e.endpoint().data(),
                                    static_cast<socklen_t>(e.endpoint().size()), std::max(left, std::chrono::milliseconds(0)));
        if (error == 0) return {};
        ec = error == ETIMEDOUT ? beast::error_code(asio::error::timed_out) : beast::error_code(error, beast::system_category());
        if (error == ETIMEDOUT) break;
    }
    beast::error_code ignored;
    socket.close(ignored);
    return ec;
}

std::string type_of(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return {};
    auto* t = json::find_member(*v, "type");
    auto* s = t ? t->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

std::string pin_of(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// What the certificate check of one TLS link knows, and what it found.
struct TlsCheck {
    std::string pin;
    std::string refusal;
};

// With a pin, the node's certificate is that one or none; without, the
// chain and the name are checked as usual.
int check_certificate(X509_STORE_CTX* store, void* arg) {
    auto* check = static_cast<TlsCheck*>(arg);
    if (check->pin.empty()) return X509_verify_cert(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf && pin_of(leaf) == check->pin) return 1;
    check->refusal = "its certificate is not the one the node published for the cluster";
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

}  // namespace

Result<std::string> certificate_pin(const std::filesystem::path& pem_file) {
    std::FILE* f = std::fopen(pem_file.c_str(), "r");
    if (!f) return fail(fmt::format("cannot open the certificate {}", pem_file.string()));
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return fail(fmt::format("no certificate in {}", pem_file.string()));
    auto pin = pin_of(cert);
    X509_free(cert);
    if (pin.empty()) return fail(fmt::format("cannot take the digest of the certificate in {}", pem_file.string()));
    return pin;
}

// What a link is, whatever carries its WebSocket.
struct PeerLink::Impl : std::enable_shared_from_this<Impl> {
    // A frame waiting to be written, and who hears the outcome.
    struct Outgoing {
        std::string frame;  // whole, masked
        std::size_t sent = 0;
        std::function<void(beast::error_code)> written;
    };

    // The link's own loop, run by `worker`; idle when the link runs on a
    // loop it was given (`given`), which it does not keep alive.
    asio::io_context own;
    std::weak_ptr<asio::io_context> given;
    const bool on_given;
    asio::io_context& loop;  // whichever of the two runs the link
    wire::msg::AuthResult auth;
    std::atomic<bool> open{false};
    std::thread worker;
    OnFrame on_frame;
    OnClosed on_closed;
    // Set once the read has ended; after it nothing more is posted.
    std::mutex post_mutex;
    bool finished = false;

    explicit Impl(const std::shared_ptr<asio::io_context>& to)
        : given(to), on_given(to != nullptr), loop(to ? *to : own) {}
    virtual ~Impl() = default;

    bool on_io_thread() const {
        if (!on_given) return worker.get_id() == std::this_thread::get_id();
        auto l = given.lock();
        return l && l->get_executor().running_in_this_thread();
    }
    // What a handler holds of the link: on a given loop the link is kept
    // until its handlers ran; its own thread holds it on its own loop.
    std::shared_ptr<Impl> keep() { return on_given ? shared_from_this() : nullptr; }
    // On the I/O thread.
    virtual void enqueue(std::shared_ptr<Outgoing> out) = 0;
    virtual void shut() = 0;

    // False once the I/O thread is going away. Called on a given loop's
    // thread, the handler runs at once.
    template <class Handler>
    bool post(Handler&& handler) {
        std::unique_lock lock(post_mutex);
        if (finished) return false;
        if (!on_given) {
            asio::post(own, std::forward<Handler>(handler));
            return true;
        }
        auto l = given.lock();
        if (!l) return false;
        lock.unlock();
        asio::dispatch(*l, std::forward<Handler>(handler));
        return true;
    }
};

namespace {

using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;
namespace lf = link_frames;

// The upgrade's answer is a few hundred bytes; a port that sends far more is no daemon's.
constexpr std::size_t upgrade_answer_max_bytes = 16 * 1024;

// A link over `Stream`: the plain socket, or TLS over it. Its WebSocket
// frames are its own (`link_frames.hpp`): each message leaves as one
// prebuilt frame in one write, and every frame it writes (messages, pongs,
// pings, the close) goes through the one queue below, so none lands inside
// another.
template <class Stream>
struct LinkOver : PeerLink::Impl {
    static constexpr bool plain = std::is_same_v<Stream, PlainStream>;

    std::shared_ptr<ssl::context> tls;  // before the stream, which uses it
    std::unique_ptr<TlsCheck> check;
    Stream stream;
    // Touched only on the I/O thread.
    std::deque<std::shared_ptr<Outgoing>> outgoing;
    bool writing = false;
    beast::error_code write_failed;
    lf::Reader reader;
    SilenceWatch silence{loop.get_executor()};
    bool pinging = false;
    bool closing = false;
    bool ended = false;

    explicit LinkOver(const std::shared_ptr<asio::io_context>& to) requires plain : Impl(to), stream(loop) {}
    LinkOver(const std::shared_ptr<asio::io_context>& to, std::shared_ptr<ssl::context> context,
             std::unique_ptr<TlsCheck> c) requires (!plain)
        : Impl(to), tls(std::move(context)), check(std::move(c)), stream(loop, *tls) {}

    tcp::socket& socket() {
        if constexpr (plain) return stream;
        else return stream.next_layer();
    }

    // Connected and upgraded, or why not; `upgrade_refused` tells a port that
    // took the connection but not the WebSocket on it.
    Status connect(const std::string& host, std::uint16_t port, bool& upgrade_refused) {
        beast::error_code ec;
        tcp::resolver resolver(own);
        auto endpoints = resolver.resolve(host, std::to_string(port), ec);
        if (ec) return fail(fmt::format("cannot resolve {}: {}", host, ec.message()));
        ec = connect_within(socket(), endpoints, peer_link_timeout);
        if (ec == asio::error::timed_out) {
            return fail(fmt::format("cannot reach the daemon at {}:{}: no connection within {} s", host, port,
                                    std::chrono::duration_cast<std::chrono::seconds>(peer_link_timeout).count()));
        }
        if (ec) return fail(fmt::format("cannot reach the daemon at {}:{}: {}", host, port, ec.message()));
        // Each request is one frame, waited for: nothing to gather.
        socket().set_option(tcp::no_delay(true), ec);
        set_receive_timeout(socket(), peer_link_timeout);
        if constexpr (!plain) {
            VESK_TRY_STATUS(expect_tls_peer(stream.native_handle(), bare_host(host)));
            stream.handshake(ssl::stream_base::client, ec);
            if (ec) {
                auto why = check->refusal.empty() ? ec.message() : check->refusal;
                return fail(fmt::format("TLS to the daemon at {}:{} failed: {}", host, port, why));
            }
        }
        if (auto upgraded = upgrade(host); !upgraded) {
            upgrade_refused = true;
            return fail(upgraded.error().wrap(fmt::format("the daemon at {}:{} did not take a WebSocket", host, port)));
        }
        return {};
    }

    Status upgrade(const std::string& host) {
        auto request = lf::upgrade_request(host, "/ws");
        beast::error_code ec;
        asio::write(stream, asio::buffer(request.request), ec);
        if (ec) return fail(ec.message());
        std::string answer;
        char chunk[4096];
        std::size_t end = 0;
        while ((end = lf::upgrade_answer_end(answer)) == 0) {
            if (answer.size() > upgrade_answer_max_bytes) return fail("its answer is no HTTP answer");
            auto n = stream.read_some(asio::buffer(chunk), ec);
            if (ec) return fail(ec.message());
            answer.append(chunk, n);
        }
        VESK_TRY_STATUS(lf::check_upgrade_answer(std::string_view(answer).substr(0, end), request.accept));
        // Frames the daemon sent at once behind its answer are read as any.
        reader.append(std::string_view(answer).substr(end));
        return {};
    }

    // Before the link reads asynchronously: the next message, answering pings meanwhile.
    Result<lf::Frame> read_message() {
        lf::Frame frame;
        for (;;) {
            VESK_TRY(bool whole, reader.next(frame));
            if (whole) {
                if (frame.opcode == lf::Opcode::text || frame.opcode == lf::Opcode::binary) return frame;
                if (frame.opcode == lf::Opcode::close) return fail("it closed the connection");
                if (frame.opcode == lf::Opcode::ping) {
                    beast::error_code ec;
                    asio::write(stream, asio::buffer(lf::client_frame(lf::Opcode::pong, frame.payload, lf::fresh_mask())), ec);
                    if (ec) return fail(ec.message());
                }
                continue;
            }
            beast::error_code ec;
            char* into = reader.space();
            auto n = stream.read_some(asio::buffer(into, reader.space_size()), ec);
            if (ec) return fail(ec.message());
            reader.filled(n);
        }
    }

    Status sign_in(const std::string& host, std::uint16_t port, const std::string& token) {
        wire::req::Auth request{.token = token, .client_name = std::string(peer_client_name), .prefer_leader = false};
        beast::error_code ec;
        asio::write(stream, asio::buffer(lf::client_frame(lf::Opcode::text, wire::serialize_client_message(request), lf::fresh_mask())), ec);
        if (ec) return fail(fmt::format("the daemon at {}:{} did not answer auth: {}", host, port, ec.message()));
        auto message = read_message();
        if (!message) return fail(fmt::format("the daemon at {}:{} did not answer auth: {}", host, port, message.error().message()));
        auto answer = wire::parse_server_message(message->payload);
        const auto* result = answer ? answer->template get<wire::msg::AuthResult>() : nullptr;
        if (!result) return fail(fmt::format("the daemon at {}:{} answered auth with something else", host, port));
        if (!result->success) {
            return fail(fmt::format("the daemon at {}:{} refused us: {}", host, port, result->message.value_or("no reason")));
        }
        auth = *result;
        open = true;
        return {};
    }

    // The handlers below hold a plain `this` and what keep() gives: on its
    // own loop the thread that runs them holds the state, and handlers it
    // never ran are dropped with it unrun.

    Status start() {
        // Signed in, the link lives as long as what it serves; our pings
        // tell a silent peer from a gone one (`silence`).
        set_receive_timeout(socket(), std::chrono::milliseconds(0));
        // A frame is written at once where the socket takes it, and waited
        // for only where it does not.
        beast::error_code ec;
        if constexpr (plain) socket().non_blocking(true, ec);
        if (!post([this, hold = keep()] { watch_and_read(); })) return fail("its loop has ended");
        if (on_given) return {};
        auto started = start_thread([self = shared_from_this()] { self->own.run(); });
        if (!started) return fail(started.error());
        worker = std::move(*started);
        return {};
    }

    // On the I/O thread.
    void watch_and_read() {
        silence.start(peer_link_idle_timeout, keep(), [this](const SilenceWatch::Hold&) { ping(); }, [this] { shut(); });
        read_next();
    }

    void ping() {
        if (pinging || !open) return;
        pinging = true;
        write_frame(lf::Opcode::ping, {}, [this](beast::error_code) { pinging = false; });
    }

    // What is held is handed over first; then the socket is read again.
    void read_next() {
        lf::Frame frame;
        while (!ended) {
            auto whole = reader.next(frame);
            if (!whole) {
                logger()->warn("the link to another node ends: {}", whole.error().message());
                return finish(make_error_code(boost::system::errc::protocol_error));
            }
            if (!*whole) break;
            switch (frame.opcode) {
                case lf::Opcode::text:
                case lf::Opcode::binary:
                    if (on_frame) on_frame(frame.opcode == lf::Opcode::binary, std::move(frame.payload));
                    break;
                case lf::Opcode::ping: write_frame(lf::Opcode::pong, frame.payload, {}); break;
                case lf::Opcode::close:
                    // Its close answered, the daemon ends the connection and with it our read.
                    if (!std::exchange(closing, true)) {
                        write_frame(lf::Opcode::close, std::string_view(frame.payload).substr(0, 2), [this](beast::error_code) { shut(); });
                    }
                    break;
                default: break;
            }
        }
        if (ended) return;
        char* into = reader.space();
        stream.async_read_some(asio::buffer(into, reader.space_size()), [this, hold = keep()](beast::error_code ec, std::size_t n) {
            if (ec) return finish(ec);
            silence.heard();
            reader.filled(n);
            read_next();
        });
    }

    void write_frame(lf::Opcode opcode, std::string_view payload, std::function<void(beast::error_code)> written) {
        auto out = std::make_shared<Outgoing>();
        out->frame = lf::client_frame(opcode, payload, lf::fresh_mask());
        out->written = written ? std::move(written) : [](beast::error_code) {};
        enqueue(std::move(out));
    }

    void enqueue(std::shared_ptr<Outgoing> out) override {
        if (!open && !closing) return out->written(asio::error::not_connected);
        if (write_failed) return out->written(write_failed);
        outgoing.push_back(std::move(out));
        if (!writing) write_next();
    }

    // One frame after the other; the plain socket is offered each at once.
    void write_next() {
        writing = true;
        while (!outgoing.empty()) {
            auto& front = *outgoing.front();
            if constexpr (plain) {
                beast::error_code ec;
                auto n = stream.write_some(asio::buffer(front.frame.data() + front.sent, front.frame.size() - front.sent), ec);
                front.sent += n;
                if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return write_error(ec);
                if (front.sent == front.frame.size()) {
                    wrote_front({});
                    continue;
                }
            }
            asio::async_write(stream, asio::buffer(front.frame.data() + front.sent, front.frame.size() - front.sent),
                              [this, hold = keep()](beast::error_code ec, std::size_t) {
                                  if (outgoing.empty()) return;  // the link ended meanwhile and told the waiter
                                  if (ec) return write_error(ec);
                                  wrote_front({});
                                  write_next();
                              });
            return;
        }
        writing = false;
    }

    void wrote_front(beast::error_code ec) {
        auto done = std::move(outgoing.front());
        outgoing.pop_front();
        done->written(ec);
    }

    // What waits is failed as the read ends, which shutting brings.
    void write_error(beast::error_code ec) {
        write_failed = ec;
        writing = false;
        shut();
    }

    // On the I/O thread: the pending read then ends, and with it the link.
    void shut() override {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // The read ended: fail what still waits, tell the owner, stop the thread.
    void finish(beast::error_code ec) {
        if (std::exchange(ended, true)) return;
        open = false;
        silence.stop();
        auto waiting = std::move(outgoing);
        outgoing.clear();
        for (auto& out : waiting) out->written(write_failed ? write_failed : ec);
        shut();
        if (on_closed) on_closed();
        std::lock_guard lock(post_mutex);
        finished = true;
        // What the shut socket's other operations still complete runs
        // before this, and finds the link whole.
        if (on_given) {
            asio::post(loop, [hold = keep()] {});
            return;
        }
        // Frames posted before this point still run first, and find the link shut.
        asio::post(own, [this] { own.stop(); });
    }
};

Result<std::shared_ptr<LinkOver<TlsStream>>> tls_link(const std::string& pin, const std::shared_ptr<asio::io_context>& loop) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    VESK_TRY_STATUS(configure_tls_client(context->native_handle()));
    auto check = std::make_unique<TlsCheck>(TlsCheck{.pin = pin, .refusal = {}});
    SSL_CTX_set_cert_verify_callback(context->native_handle(), &check_certificate, check.get());
    return std::make_shared<LinkOver<TlsStream>>(loop, std::move(context), std::move(check));
}

// Where a link goes and what it hands its frames to.
struct Dial {
    const std::string& host;
    std::uint16_t port;
    const std::string& token;
    const PeerLink::OnFrame& on_frame;
    const PeerLink::OnClosed& on_closed;
    const std::weak_ptr<asio::io_context>& loop;
};

// Connected, signed in and reading.
template <class Link>
Result<std::shared_ptr<PeerLink::Impl>> run_link(std::shared_ptr<Link> link, const Dial& to, bool& upgrade_refused) {
    const auto& host = to.host;
    auto port = to.port;
    VESK_TRY_STATUS(link->connect(host, port, upgrade_refused));
    VESK_TRY_STATUS(link->sign_in(host, port, to.token));
    link->on_frame = to.on_frame;
    link->on_closed = to.on_closed;
    if (auto started = link->start(); !started) return fail(started.error().wrap(fmt::format("the link to {}:{}", host, port)));
    return std::shared_ptr<PeerLink::Impl>(std::move(link));
}

Result<std::shared_ptr<PeerLink::Impl>> dial(const Dial& to, PeerTls::Use use, const std::string& pin,
                                             bool& upgrade_refused) {
    // Held while the link is made; a loop already gone leaves the link
    // a thread of its own.
    auto loop = to.loop.lock();
    if (use == PeerTls::Use::tls) {
        VESK_TRY(auto link, tls_link(pin, loop));
        return run_link(std::move(link), to, upgrade_refused);
    }
    return run_link(std::make_shared<LinkOver<PlainStream>>(loop), to, upgrade_refused);
}

}  // namespace

PeerLink::PeerLink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerLink::~PeerLink() {
    close();
    if (impl_->on_given) {
        // Let go of on its loop, after what is under way there.
        impl_->post([impl = std::move(impl_)] {});
        return;
    }
    if (impl_->worker.joinable()) {
        // Dropped by a callback on its own thread: that thread holds the
        // state until it ends.
        if (impl_->on_io_thread()) impl_->worker.detach();
        else impl_->worker.join();
    }
}

Result<std::shared_ptr<PeerLink>> PeerLink::open(const std::string& host, std::uint16_t port, const std::string& token,
                                                 OnFrame on_frame, OnClosed on_closed, PeerTls tls,
                                                 std::weak_ptr<boost::asio::io_context> loop) {
    Dial to{host, port, token, on_frame, on_closed, loop};
    bool upgrade_refused = false;
    bool either = tls.use == PeerTls::Use::plain_else_tls;
    auto impl = dial(to, either ? PeerTls::Use::plain : tls.use, tls.pin, upgrade_refused);
    // A port that speaks only TLS takes the connection and refuses the upgrade.
    if (!impl && either && upgrade_refused) {
        bool ignored = false;
        impl = dial(to, PeerTls::Use::tls, tls.pin, ignored);
    }
    if (!impl) return fail(impl.error());
    return std::shared_ptr<PeerLink>(new PeerLink(std::move(*impl)));
}

const wire::msg::AuthResult& PeerLink::auth_result() const { return impl_->auth; }

bool PeerLink::open() const { return impl_->open; }

Status PeerLink::send(const std::string& text) {
    auto written = std::make_shared<std::promise<Status>>();
    auto outcome = written->get_future();
    VESK_TRY_STATUS(queue(text, [written](const Status& sent) { written->set_value(sent); }));
    if (impl_->on_io_thread()) return {};
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        // Dropped unwritten: the loop that was to write it went away.
        return fail("the link to the other node is closed");
    }
}

Status PeerLink::queue(const std::string& text, std::function<void(const Status&)> written) {
    if (!impl_->open) return fail("the link to the other node is closed");
    auto out = std::make_shared<Impl::Outgoing>();
    // Made here, on the sender's thread: the I/O thread only writes it.
    out->frame = link_frames::client_frame(link_frames::Opcode::text, text, link_frames::fresh_mask());
    out->written = [written = std::move(written)](beast::error_code ec) {
        written(ec ? Status(fail("cannot send to the other node: " + ec.message())) : Status{});
    };
    if (!impl_->post([impl = impl_.get(), hold = impl_->keep(), out = std::move(out)]() mutable {
            impl->enqueue(std::move(out));
        })) {
        return fail("the link to the other node is closed");
    }
    return {};
}

void PeerLink::close() {
    if (!impl_->open.exchange(false)) return;
    impl_->post([impl = impl_.get(), hold = impl_->keep()] { impl->shut(); });
}

namespace {

// The outcome of one connection attempt to `a`: 0 when taken, else errno.
int connect_outcome(const addrinfo& a, std::chrono::milliseconds wait) {
    int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return errno;
    int error = connect_outcome(fd, a.ai_addr, a.ai_addrlen, wait);
    ::close(fd);
    return error;
}

}  // namespace

bool refuses_connections(const std::string& host, std::uint16_t port, std::chrono::milliseconds wait) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
    bool refused = true;
    for (const addrinfo* a = found; a && refused; a = a->ai_next) refused = connect_outcome(*a, wait) == ECONNREFUSED;
    ::freeaddrinfo(found);
    return refused;
}

Result<std::string> ask_peer(const std::string& host, std::uint16_t port, const std::string& token,
                             const std::string& request, const std::vector<std::string>& answer_kinds,
                             std::chrono::milliseconds wait, PeerTls tls) {
    auto of_kinds = [&](const std::string& type, const std::string&) {
        return type == "error" || std::find(answer_kinds.begin(), answer_kinds.end(), type) != answer_kinds.end();
    };
    return ask_peer_for(host, port, token, request, of_kinds, wait, {}, std::move(tls));
}

Result<std::string> ask_peer_for(const std::string& host, std::uint16_t port, const std::string& token,
                                 const std::string& request, const AnswerTest& accepts, std::chrono::milliseconds wait,
                                 std::stop_token stop, PeerTls tls) {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<std::string> answer;
    bool closed = false;
    auto link = PeerLink::open(
        host, port, token,
        [&](bool binary, const std::string& data) {
            if (binary || !accepts(type_of(data), data)) return;
            std::lock_guard lock(mutex);
            if (!answer) answer = data;
            done.notify_all();
        },
        [&] {
            std::lock_guard lock(mutex);
            closed = true;
            done.notify_all();
        },
        std::move(tls));
    if (!link) return fail(link.error());
    VESK_TRY_STATUS((*link)->send(request));
    std::unique_lock lock(mutex);
    done.wait_for(lock, stop, wait, [&] { return answer.has_value() || closed; });
    auto out = answer;
    lock.unlock();
    (*link)->close();
    link->reset();
    if (!out) return fail(fmt::format("the daemon at {}:{} gave no answer", host, port));
    return *out;
}

}  // namespace vesk::daemon::cluster
