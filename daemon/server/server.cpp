#include "daemon/server/server.hpp"

#include <malloc.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "daemon/cluster/link_frames.hpp"
#include "daemon/server/auth.hpp"
#include "daemon/server/close_guard.hpp"
#include "daemon/server/limits.hpp"
#include "daemon/server/message_stream.hpp"
#include "daemon/server/silence_watch.hpp"
#include "daemon/server/tls_context.hpp"
#include "util/descriptors.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

namespace vesk::daemon {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
namespace lf = cluster::link_frames;
using namespace std::chrono_literals;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// A file answered over HTTP goes out in pieces of this size, each within this time.
constexpr std::size_t file_piece_bytes = 256 * 1024;
constexpr auto file_piece_timeout = std::chrono::seconds(60);
constexpr std::size_t http_header_limit_bytes = 16 * 1024;
// Large messages go out in frames of this size, so that a ping or a pong can
// pass between them instead of waiting for the whole message. An output
// frame of a whole 64 KiB terminal read (and its header) fits one.
constexpr std::size_t write_fragment_bytes = 65 * 1024;
// A message is read in pieces of at most this size, each allocated once: the
// network thread never copies what it already read to grow one buffer.
constexpr std::size_t read_chunk_bytes = 256 * 1024;
// Messages read ahead of a connection's handler, in bytes and in number.
constexpr std::size_t inbound_budget_bytes = 8 * 1024 * 1024;
constexpr std::size_t inbound_queue_len = 64;
// Descriptors kept free of unauthenticated connections: half of what the
// process may open.
constexpr std::size_t unauthenticated_share_of_descriptors = 2;

const auto& logger() {
    static auto l = log::get("veskd::server");
    return l;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// What connections that never authenticate do is logged at debug, and at
// most once per address group and interval: a stream of them must not
// rotate the log away.
PeerLogGate& unauthenticated_log() {
    static PeerLogGate gate;
    return gate;
}

template <class... Args>
void log_unauthenticated(const std::string& group, fmt::format_string<Args...> format, Args&&... args) {
    if (!logger()->should_log(spdlog::level::debug)) return;
    auto quiet = unauthenticated_log().admit(group, std::chrono::steady_clock::now());
    if (!quiet) return;
    auto line = fmt::format(format, std::forward<Args>(args)...);
    if (*quiet) line += fmt::format(" ({} more from {} since the last line)", *quiet, group);
    logger()->debug("{}", line);
}

class PreAuth;

// Counts the connections that have not authenticated yet, in all and per
// address group (an IPv4 address, an IPv6 /64, a tunnel peer). When a cap is
// full the oldest connection under it makes room, whatever it has sent: what
// it sent cannot tell an owner slow to authenticate from one holding its
// place, and a place held longest is the one least likely to be the owner's.
class PreAuthGate {
public:
    PreAuthGate(std::size_t total, std::size_t per_address) : max_total_(total), max_per_address_(per_address) {}

    bool try_enter(const std::shared_ptr<PreAuth>& who);
    // Called once per admitted connection (PreAuth makes sure).
    void leave(PreAuth& who);

    struct Entry {
        std::weak_ptr<PreAuth> who;
        std::chrono::steady_clock::time_point since;
    };
    using List = std::list<Entry>;

private:
    // The oldest entry of `group` (all groups when empty); end() if none.
    List::iterator oldest_locked(const std::string& group);
    void evict_locked(List::iterator it);

    std::mutex mutex_;
    std::size_t max_total_;
    std::size_t max_per_address_;
    List waiting_;  // oldest first
    std::map<std::string, std::size_t> per_group_;
};

// A connection's life before authentication: its place in the gate, and
// deadlines from the TCP accept that end it in whatever phase it is: a short
// one until its upgrade request is read, the whole one until it is
// authenticated. Used on the connection's strand, except where noted.
class PreAuth : public std::enable_shared_from_this<PreAuth> {
public:
    // `cut` ends the connection's transport, on its strand.
    PreAuth(asio::any_io_executor executor, std::function<void()> cut, const std::string& address, std::string peer,
            PreAuthGate& gate)
        : timer_(executor),
          cut_(std::move(cut)),
          group_(address_group(address)),
          peer_(std::move(peer)),
          gate_(gate),
          accepted_at_(std::chrono::steady_clock::now()) {}

    const std::string& group() const { return group_; }

    void arm(std::chrono::milliseconds timeout) { arm_until(accepted_at_ + timeout); }

    // The upgrade request was read: the whole deadline holds from now on.
    void upgraded(std::chrono::milliseconds whole) {
        if (finished_) return;
        arm_until(accepted_at_ + whole);
    }
    // Authenticated, or the connection ended: the deadline no longer holds.
    void finish() {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        leave_gate();
    }
    // Made room for a newer connection (any thread): its place is given up
    // now, and the socket is cut on its own strand.
    void evicted() {
        asio::post(timer_.get_executor(), [self = shared_from_this()] {
            if (self->finished_ || self->was_let_in()) return;
            log_unauthenticated(self->group_, "connection from {} made room for a newer one before it authenticated",
                                self->peer_);
            self->cut_();
        });
    }
    bool take_gate_exit() { return !left_gate_.exchange(true); }
    // Its token was taken (any thread): it no longer makes room for others,
    // though its place is given up only on its strand.
    void let_in() { let_in_.store(true); }
    bool was_let_in() const { return let_in_.load(); }

private:
    void arm_until(std::chrono::steady_clock::time_point deadline) {
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->finished_) return;
            log_unauthenticated(self->group_, "connection from {} did not authenticate in time", self->peer_);
            self->cut_();
        });
    }
    void leave_gate() {
        if (take_gate_exit()) gate_.leave(*this);
    }

    asio::steady_timer timer_;
    std::function<void()> cut_;
    std::string group_;
    std::string peer_;
    PreAuthGate& gate_;
    std::chrono::steady_clock::time_point accepted_at_;
    bool finished_ = false;
    std::atomic<bool> left_gate_{false};
    std::atomic<bool> let_in_{false};

public:
    // The gate's entry for it (guarded by the gate's lock).
    std::optional<PreAuthGate::List::iterator> slot;
};

bool PreAuthGate::try_enter(const std::shared_ptr<PreAuth>& who) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    const auto& group = who->group();
    if (auto mine = per_group_.find(group); mine != per_group_.end() && mine->second >= max_per_address_) {
        auto victim = oldest_locked(group);
        if (victim == waiting_.end()) return false;
        evict_locked(victim);
    }
    if (waiting_.size() >= max_total_) {
        auto victim = oldest_locked({});
        if (victim == waiting_.end()) return false;
        evict_locked(victim);
    }
    ++per_group_[group];
    who->slot = waiting_.insert(waiting_.end(), Entry{who, now});
    return true;
}

void PreAuthGate::leave(PreAuth& who) {
    std::lock_guard lock(mutex_);
    if (!who.slot) return;
    waiting_.erase(*who.slot);
    who.slot.reset();
    auto it = per_group_.find(who.group());
    if (it != per_group_.end() && --it->second == 0) per_group_.erase(it);
}

PreAuthGate::List::iterator PreAuthGate::oldest_locked(const std::string& group) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        auto who = it->who.lock();
        if (!who || who->was_let_in()) continue;
        if (!group.empty() && who->group() != group) continue;
        return it;
    }
    return waiting_.end();
}

void PreAuthGate::evict_locked(List::iterator it) {
    if (auto who = it->who.lock()) {
        if (!who->take_gate_exit()) return;
        who->slot.reset();
        auto g = per_group_.find(who->group());
        if (g != per_group_.end() && --g->second == 0) per_group_.erase(g);
        waiting_.erase(it);
        who->evicted();
    }
}

// Finishes the pre-authentication phase when the serving coroutine ends.
struct PreAuthScope {
    std::shared_ptr<PreAuth> pre_auth;
    ~PreAuthScope() { pre_auth->finish(); }
};

// One queued outgoing frame; a close marker ends the stream after what came before.
struct Outgoing {
    std::variant<std::string, SharedBytes, std::monostate> payload;
    bool shared_text = false;  // a SharedBytes payload sent as a text frame
    std::size_t size() const {
        if (auto t = std::get_if<std::string>(&payload)) return t->size();
        if (auto b = std::get_if<SharedBytes>(&payload)) return (*b)->size();
        return 0;
    }
    bool binary() const { return std::holds_alternative<SharedBytes>(payload) && !shared_text; }
};

// After a burst has gone out, the heap hands what it holds free back to the
// system: soon after this much was written, at most once per interval; and
// once the writes have been quiet for an interval after at least the tail's
// bytes, so that the frees at a burst's end, after its last return, go back
// too. A thread of its own does it: the return of large heaps takes a while,
// and a held-back one must come even when no more writes do.
constexpr std::size_t heap_return_after_bytes = 16 * 1024 * 1024;
constexpr std::size_t heap_return_tail_bytes = 1024 * 1024;
constexpr auto heap_return_interval = std::chrono::seconds(1);

class HeapReturn {
public:
    HeapReturn()
        : thread_([this](std::stop_token stop) {
              run_to_end([&] { run(stop); },
                         [](std::string_view what) { logger()->error("returning freed memory failed: {}", what); });
          }) {}

    // The thread is woken only when a threshold is passed: a due time that
    // a later write moves only comes later, and the thread reads it again
    // when it wakes. Woken at every write, it cost each answer a futex call
    // and a wake of another thread once a MiB had gone out.
    void written(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            auto before = since_last_;
            since_last_ += bytes;
            last_write_ = std::chrono::steady_clock::now();
            if (!passed(before, heap_return_tail_bytes) && !passed(before, heap_return_after_bytes)) return;
        }
        wake_.notify_one();
    }

private:
    using clock = std::chrono::steady_clock;

    bool passed(std::size_t before, std::size_t threshold) const { return before < threshold && since_last_ >= threshold; }

    // When the next return is due, with this much written since the last.
    clock::time_point due_locked() const {
        if (since_last_ >= heap_return_after_bytes) return last_return_ + heap_return_interval;
        return std::max(last_return_, last_write_) + heap_return_interval;
    }

    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (!wake_.wait(lock, stop, [&] { return since_last_ >= heap_return_tail_bytes; })) return;
            if (clock::now() < due_locked()) {
                // A write meanwhile may move the due time; it is read again.
                wake_.wait_until(lock, stop, due_locked(), [] { return false; });
                continue;
            }
            since_last_ = 0;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
            last_return_ = clock::now();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::size_t since_last_ = 0;
    clock::time_point last_write_{}, last_return_{};
    std::jthread thread_;  // last: it starts once the rest is in place
};

// One message read from the client, on its way to the handler: its pieces
// are joined on the handler's thread, not on the network thread.
struct Incoming {
    std::vector<std::string> pieces;
    std::size_t size = 0;
    bool text = true;
    std::optional<std::string> oversized_type;  // set: dropped, longer than `limit`
    std::size_t limit = 0;
    std::size_t received = 0;  // as read, dropped or not

    // The piece the next read appends to; a full one is followed by a new one
    // of its final size.
    std::string& piece_to_fill() {
        if (pieces.empty()) return pieces.emplace_back();
        if (pieces.back().size() >= read_chunk_bytes) pieces.emplace_back().reserve(read_chunk_bytes);
        return pieces.back();
    }
    std::string take() {
        if (pieces.size() == 1) return std::move(pieces.front());
        std::string whole;
        whole.reserve(size);
        for (auto& p : pieces) whole += p;
        pieces.clear();
        return whole;
    }
};

class ConnectionRegistry;

// Calls into the connections from outside the server (the message layer's
// threads: replies, pushes, session output) pass through here. Once the
// server has stopped it lets none through, and waits for those under way:
// no such call then holds a connection, whose socket, timers and strand
// belong to the server and must go before it does.
class CallGate {
public:
    // False once closed: the call is not made.
    bool enter() {
        calls_.fetch_add(1);
        if (!closed_.load()) return true;
        leave();
        return false;
    }
    void leave() {
        if (calls_.fetch_sub(1) == 1 && closed_.load()) calls_.notify_all();
    }
    void close() {
        closed_.store(true);
        for (auto n = calls_.load(); n != 0; n = calls_.load()) calls_.wait(n);
    }

private:
    std::atomic<std::size_t> calls_{0};
    std::atomic<bool> closed_{false};
};

// The connection as the message layer holds it. The layer may keep it (or
// take it from a weak reference) on any thread for as long as it likes; the
// connection itself is reached only through the gate, so the last hold of
// the connection is never the layer's once the server has stopped.
class ConnectionDoor : public Connection {
public:
    ConnectionDoor(std::weak_ptr<Connection> target, std::shared_ptr<CallGate> gate, ConnectionId id, std::string peer)
        : target_(std::move(target)), gate_(std::move(gate)), id_(std::move(id)), peer_(std::move(peer)) {}

    const ConnectionId& id() const override { return id_; }
    const std::string& peer_address() const override { return peer_; }
    void send_text(std::string text) override {
        through(false, [&](Connection& c) { return c.send_text(std::move(text)), true; });
    }
    void send_shared_text(SharedBytes text) override {
        through(false, [&](Connection& c) { return c.send_shared_text(std::move(text)), true; });
    }
    bool send_binary(SharedBytes frame, bool past_budget) override {
        return through(false, [&](Connection& c) { return c.send_binary(std::move(frame), past_budget); });
    }
    void when_output_drained(std::function<void()> ready) override {
        through(false, [&](Connection& c) { return c.when_output_drained(std::move(ready)), true; });
    }
    void when_output_settled(std::function<void()> done) override {
        if (!through(false, [&](Connection& c) { return c.when_output_settled(std::move(done)), true; })) done();
    }
    // Nothing taken since the epoch once the connection is out of reach.
    std::chrono::steady_clock::time_point output_taken_at() const override {
        return through(std::chrono::steady_clock::time_point{}, [](Connection& c) { return c.output_taken_at(); });
    }
    void mark_authenticated() override {
        through(false, [](Connection& c) { return c.mark_authenticated(), true; });
    }
    bool authenticated() const override {
        return through(false, [](Connection& c) { return c.authenticated(); });
    }
    void close() override {
        through(false, [](Connection& c) { return c.close(), true; });
    }
    std::weak_ptr<asio::io_context> network_loop() const override {
        return through(std::weak_ptr<asio::io_context>(), [](Connection& c) { return c.network_loop(); });
    }

private:
    struct Pass {
        CallGate& gate;
        ~Pass() { gate.leave(); }
    };

    // `call` on the connection while the server runs and the connection
    // lives, else `otherwise`. The hold on the connection ends before the
    // gate is left.
    template <class R, class F>
    R through(R otherwise, F&& call) const {
        if (!gate_->enter()) return otherwise;
        Pass pass{*gate_};
        auto c = target_.lock();
        return c ? call(*c) : otherwise;
    }

    std::weak_ptr<Connection> target_;
    std::shared_ptr<CallGate> gate_;
    const ConnectionId id_;
    const std::string peer_;
};

// The largest message of `type` once authenticated.
std::size_t message_limit_of(const ServerOptions& options, const std::string& type) {
    auto by_type = options.message_limit ? options.message_limit(type) : options.max_message_bytes;
    return std::min(options.max_message_bytes, by_type);
}

// A client that came to the port: its WebSocket.
template <class NextLayer>
class WsTransport {
public:
    WsTransport(NextLayer&& next, http::request<http::string_body> request)
        : ws_(server_detail::CloseGuard<NextLayer>(std::move(next))),
          request_(std::move(request)),
          silence_(ws_.get_executor()) {}

    auto get_executor() { return ws_.get_executor(); }

    // Answers the upgrade request.
    asio::awaitable<bool> open(const ServerOptions& options) {
        // A quiet client is pinged and a silent one dropped by `silence_`
        // (see `watch`), not by Beast's idle timeout, which sets a timer
        // again per read.
        ws_.set_option(websocket::stream_base::timeout{
            .handshake_timeout = options.unauthenticated_timeout,
            .idle_timeout = websocket::stream_base::none(),
            .keep_alive_pings = false,
        });
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { silence_.heard(); });
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "veskd"); }));
        ws_.read_message_max(options.unauthenticated_max_bytes);
        ws_.auto_fragment(true);
        ws_.write_buffer_bytes(write_fragment_bytes);
        auto [ec] = co_await ws_.async_accept(std::exchange(request_, {}), tuple_awaitable);
        co_return !ec;
    }
    void lift_limits(const ServerOptions& options) { ws_.read_message_max(options.max_message_bytes); }
    void let_in() {}
    // Once open, on the stream's executor; `hold` keeps what the stream is part of.
    void watch(const ServerOptions& options, std::shared_ptr<void> hold) {
        silence_.start(options.idle_timeout, std::move(hold), [this](const SilenceWatch::Hold& h) { ping(h); },
                       [this] { shut(); });
    }

    asio::awaitable<beast::error_code> read(Incoming& in, bool bounded, const ServerOptions& options);

    asio::awaitable<beast::error_code> write(Outgoing& item) {
        if (std::holds_alternative<std::monostate>(item.payload)) co_return beast::error_code{};
        auto [ec, n] = co_await write_frame(item, tuple_awaitable);
        co_return ec;
    }
    // From the loop's own thread, while nothing else is being written: the
    // frame goes out from here, and `done` hears how on that thread.
    template <class Done>
    void write_from_loop(const Outgoing& item, Done&& done) {
        write_frame(item, std::forward<Done>(done));
    }
    asio::awaitable<void> close() {
        closing_ = true;
        co_await ws_.async_close(websocket::close_code::normal, tuple_awaitable);
    }
    void shut() {
        silence_.stop();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // One message of text or bytes (not a close), as its item says.
    template <class Token>
    auto write_frame(const Outgoing& item, Token&& token) {
        if (auto text = std::get_if<std::string>(&item.payload)) {
            ws_.text(true);
            return ws_.async_write(asio::buffer(*text), std::forward<Token>(token));
        }
        ws_.binary(!item.shared_text);
        return ws_.async_write(asio::buffer(*std::get<SharedBytes>(item.payload)), std::forward<Token>(token));
    }
    // One ping at a time, none once the close began; Beast lets it pass a write under way.
    void ping(const SilenceWatch::Hold& hold) {
        if (pinging_ || closing_) return;
        pinging_ = true;
        ws_.async_ping({}, [this, hold](beast::error_code) { pinging_ = false; });
    }

    websocket::stream<server_detail::CloseGuard<NextLayer>> ws_;
    http::request<http::string_body> request_;
    SilenceWatch silence_;
    bool pinging_ = false;
    bool closing_ = false;
};

// Reads one message. Once authenticated, a message longer than its type
// allows is read to its end and dropped, so that it never sits in memory
// whole and the connection stays usable.
template <class NextLayer>
asio::awaitable<beast::error_code> WsTransport<NextLayer>::read(Incoming& in, bool bounded, const ServerOptions& options) {
    std::optional<std::size_t> limit;
    std::string type;
    std::size_t total = 0;
    for (;;) {
        auto& piece = in.piece_to_fill();
        auto buffer = asio::dynamic_buffer(piece);
        auto [ec, n] = co_await ws_.async_read_some(buffer, read_chunk_bytes - piece.size(), tuple_awaitable);
        if (ec) co_return ec;
        silence_.heard();
        total += n;
        bool done = ws_.is_message_done();
        if (bounded && !limit && (done || total >= type_scan_bytes)) {
            if (ws_.got_text()) type = std::string(leading_type(in.pieces.front()).value_or(""));
            limit = message_limit_of(options, type);
        }
        if (limit && total > *limit && !in.oversized_type) {
            in.oversized_type = type;
            in.limit = *limit;
        }
        if (in.oversized_type) {
            // Only the piece being filled stays, empty, to take the rest.
            in.pieces.erase(in.pieces.begin(), in.pieces.end() - 1);
            in.pieces.back().clear();
        }
        if (done) break;
    }
    in.text = ws_.got_text();
    in.size = in.oversized_type ? 0 : total;
    in.received = total;
    co_return beast::error_code{};
}

// A link from another daemon on the plain port: the upgrade request a link
// sends says `User-Agent: veskd`, and its connection's frames are read and
// written by our own code (`link_frames.hpp`) rather than by Beast. A
// forwarded request crosses two nodes, and Beast's layers on each message
// were the larger part of what the second crossing cost. The wire is plain
// WebSocket either way, so a client of any kind that sends that name is
// served as correctly, only by other code.
class LinkTransport {
public:
    LinkTransport(beast::tcp_stream&& stream, http::request<http::string_body> request, std::string_view early)
        : socket_(std::move(stream).release_socket()),
          request_(std::move(request)),
          silence_(socket_.get_executor()),
          close_timer_(socket_.get_executor()),
          reader_(lf::message_max_bytes, lf::Sender::client) {
        if (!early.empty()) reader_.append(early);
    }

    // The upgrade requests this transport takes: the name a link gives, on
    // a well-formed version 13 upgrade.
    static bool takes(const http::request<http::string_body>& request) {
        return request[http::field::user_agent] == "veskd" && request[http::field::sec_websocket_version] == "13" &&
               !request[http::field::sec_websocket_key].empty();
    }

    auto get_executor() { return socket_.get_executor(); }

    asio::awaitable<bool> open(const ServerOptions& options) {
        reader_.set_max_message(options.unauthenticated_max_bytes);
        close_wait_ = options.unauthenticated_timeout;
        auto answer = fmt::format(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {}\r\n"
            "Server: veskd\r\n\r\n",
            lf::accept_of_key(std::string_view(request_[http::field::sec_websocket_key])));
        request_ = {};
        beast::error_code ec;
        // Frames are written at once where the socket takes them.
        socket_.non_blocking(true, ec);
        auto [write_ec, n] = co_await asio::async_write(socket_, asio::buffer(answer), tuple_awaitable);
        co_return !write_ec;
    }
    void lift_limits(const ServerOptions& options) { reader_.set_max_message(options.max_message_bytes); }
    void let_in() {}
    void watch(const ServerOptions& options, std::shared_ptr<void> hold) {
        owner_ = hold;
        silence_.start(options.idle_timeout, std::move(hold), [this](const SilenceWatch::Hold& h) { ping(h); },
                       [this] { shut(); });
    }

    // The next message; pings are answered and a close is echoed on the way.
    asio::awaitable<beast::error_code> read(Incoming& in, bool bounded, const ServerOptions& options) {
        for (;;) {
            lf::Frame frame;
            auto whole = reader_.next(frame);
            if (!whole) co_return co_await refuse(reader_.fault_code());
            if (*whole) {
                silence_.heard();
                switch (frame.opcode) {
                    case lf::Opcode::ping: send_control(lf::Opcode::pong, frame.payload, {}); continue;
                    case lf::Opcode::pong: continue;
                    case lf::Opcode::close: co_return co_await closed_by_peer(frame.payload);
                    default: break;
                }
                const bool text = frame.opcode == lf::Opcode::text;
                if (text && !is_valid_utf8(frame.payload)) co_return co_await refuse(lf::close_invalid_text);
                in.text = text;
                in.received = frame.payload.size();
                if (bounded) {
                    auto type = text ? std::string(leading_type(std::string_view(frame.payload).substr(0, type_scan_bytes)).value_or(""))
                                     : std::string();
                    if (auto limit = message_limit_of(options, type); in.received > limit) {
                        in.oversized_type = std::move(type);
                        in.limit = limit;
                        in.size = 0;
                        co_return beast::error_code{};
                    }
                }
                in.size = in.received;
                in.pieces.push_back(std::move(frame.payload));
                co_return beast::error_code{};
            }
            if (ended_) co_return beast::error_code(websocket::error::closed);
            char* into = reader_.space();
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into, reader_.space_size()), tuple_awaitable);
            if (ec) co_return ended_ ? beast::error_code(websocket::error::closed) : ec;
            reader_.filled(n);
        }
    }

    asio::awaitable<beast::error_code> write(Outgoing& item) {
        if (std::holds_alternative<std::monostate>(item.payload)) co_return beast::error_code{};
        auto [ec] = co_await asio::async_initiate<decltype(tuple_awaitable), void(beast::error_code)>(
            [this, &item](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                send_message(item, [h](beast::error_code ec) { (*h)(ec); });
            },
            tuple_awaitable);
        co_return ec;
    }
    // From the thread that made the answer (a handler's), while nothing of
    // the connection's is queued or being written: the frame goes out from
    // there, and the network thread is not woken for it. What the socket
    // does not take at once is finished on the network thread.
    bool write_now(const Outgoing& item) {
        auto text = std::get_if<std::string>(&item.payload);
        if (!text || text->size() > write_fragment_bytes) return false;
        std::lock_guard lock(*wire_);
        if (writing_ || ended_ || !socket_.is_open()) return false;
        auto header = lf::server_frame_header(lf::Opcode::text, text->size());
        iovec parts[2] = {{header.data(), header.size()}, {const_cast<char*>(text->data()), text->size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        // Under the lock: the network thread closes the socket only under it.
        auto n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // the reader will see the end
        const std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
        if (sent == header.size() + text->size()) return true;
        writing_ = true;
        rest_ = header + *text;
        rest_.erase(0, sent);
        asio::post(socket_.get_executor(), [this, hold = owner_.lock()] {
            asio::async_write(socket_, asio::buffer(rest_), [this, hold](beast::error_code ec, std::size_t) {
                wrote(ec);
                pump();
            });
        });
        return true;
    }

    // From the loop's own thread, while nothing else is being written: the
    // frame goes out from here, and `done` hears how on that thread, later.
    template <class Done>
    void write_from_loop(const Outgoing& item, Done&& done) {
        send_message(item, [done = std::forward<Done>(done)](beast::error_code ec) mutable { done(ec, 0); });
    }
    asio::awaitable<void> close() {
        if (closing_) co_return;
        closing_ = true;
        co_await control_written(lf::Opcode::close, close_code(1000));
        // The peer answers with its close, which ends the read; one that
        // does not is cut off in the time a handshake has.
        close_timer_.expires_after(close_wait_);
        close_timer_.async_wait([this](beast::error_code ec) {
            if (!ec) shut();
        });
    }
    void shut() {
        silence_.stop();
        close_timer_.cancel();
        std::lock_guard lock(*wire_);
        ended_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    using Done = std::function<void(beast::error_code)>;
    // A control frame waits for the fragment being written, never inside one.
    struct Control {
        std::string frame;
        Done done;
    };
    // The message being written, in fragments of at most write_fragment_bytes.
    struct Message {
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t at = 0;
        lf::Opcode opcode = lf::Opcode::text;
        Done done;
    };

    static std::string close_code(std::uint16_t code) {
        return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    }

    // Until the control frame is written (or the connection ended).
    asio::awaitable<void> control_written(lf::Opcode opcode, std::string payload) {
        co_await asio::async_initiate<decltype(tuple_awaitable), void(beast::error_code)>(
            [this, &opcode, &payload](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                send_control(opcode, payload, [h](beast::error_code ec) { (*h)(ec); });
            },
            tuple_awaitable);
    }

    // A fault of the peer's: our close says which, and the connection ends.
    asio::awaitable<beast::error_code> refuse(std::uint16_t code) {
        if (!std::exchange(closing_, true)) co_await control_written(lf::Opcode::close, close_code(code));
        shut();
        co_return make_error_code(boost::system::errc::protocol_error);
    }

    // Its close is echoed (ours went before when we began it), then the connection ends.
    asio::awaitable<beast::error_code> closed_by_peer(const std::string& payload) {
        if (payload.size() == 1) co_return co_await refuse(lf::close_protocol_error);
        if (payload.size() > 2 && !is_valid_utf8(std::string_view(payload).substr(2))) {
            co_return co_await refuse(lf::close_invalid_text);
        }
        if (!std::exchange(closing_, true)) co_await control_written(lf::Opcode::close, payload.substr(0, 2));
        shut();
        co_return beast::error_code(websocket::error::closed);
    }

    void ping(const SilenceWatch::Hold& hold) {
        if (pinging_ || closing_) return;
        pinging_ = true;
        send_control(lf::Opcode::ping, {}, [this, hold](beast::error_code) { pinging_ = false; });
    }

    void send_control(lf::Opcode opcode, std::string_view payload, Done done) {
        controls_.push_back({lf::server_frame(opcode, payload), std::move(done)});
        pump();
    }

    void send_message(const Outgoing& item, Done done) {
        std::string_view bytes;
        if (auto text = std::get_if<std::string>(&item.payload)) bytes = *text;
        else bytes = *std::get<SharedBytes>(item.payload);
        message_.emplace(Message{.data = bytes.data(),
                                 .size = bytes.size(),
                                 .at = 0,
                                 .opcode = item.binary() ? lf::Opcode::binary : lf::Opcode::text,
                                 .done = std::move(done)});
        pump();
    }

    // One write out at a time: the control frames first, then the next
    // fragment of the message. A write the socket takes whole at once
    // completes on a later turn of the loop (its waiter may hold a lock
    // here); one it does not is finished by Asio.
    void pump() {
        {
            // A handler's thread may be writing (write_now); it is the one
            // other thread that takes the wire.
            std::lock_guard lock(*wire_);
            if (writing_) return;
            if (!ended_) writing_ = !controls_.empty() || message_.has_value();
        }
        if (ended_) return fail_waiting_if_ended();
        if (!controls_.empty()) {
            write_out(std::array{asio::const_buffer(controls_.front().frame.data(), controls_.front().frame.size())},
                      [this](beast::error_code ec) {
                          auto c = std::move(controls_.front());
                          controls_.pop_front();
                          wrote(ec);
                          if (c.done) c.done(ec);
                          pump();
                      });
            return;
        }
        if (!message_) return;
        auto& m = *message_;
        const std::size_t piece = std::min(m.size - m.at, write_fragment_bytes);
        const bool fin = m.at + piece == m.size;
        header_ = lf::server_frame_header(m.at == 0 ? m.opcode : lf::Opcode::continuation, piece, fin);
        write_out(std::array{asio::const_buffer(header_.data(), header_.size()), asio::const_buffer(m.data + m.at, piece)},
                  [this, piece, fin](beast::error_code ec) {
                      wrote(ec);
                      if (ec || fin) {
                          auto done = std::move(message_->done);
                          message_.reset();
                          done(ec);
                      } else {
                          message_->at += piece;
                      }
                      pump();
                  });
    }

    template <class Buffers, class Then>
    void write_out(const Buffers& buffers, Then then) {
        beast::error_code ec;
        std::size_t total = asio::buffer_size(buffers);
        std::size_t n = socket_.write_some(buffers, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        // What the connection is part of stays until the write is heard of,
        // also when the connection ends meanwhile.
        if (ec || n == total) {
            asio::post(socket_.get_executor(), [then = std::move(then), ec, hold = owner_.lock()]() mutable { then(ec); });
            return;
        }
        // The rest, copied, when the socket takes it.
        rest_.clear();
        for (auto b : buffers) rest_.append(static_cast<const char*>(b.data()), b.size());
        rest_.erase(0, n);
        asio::async_write(socket_, asio::buffer(rest_),
                          [then = std::move(then), hold = owner_.lock()](beast::error_code ec, std::size_t) mutable { then(ec); });
    }

    void wrote(beast::error_code ec) {
        {
            std::lock_guard lock(*wire_);
            writing_ = false;
        }
        if (ec && !write_failed_) write_failed_ = ec;
        if (ec) shut();
    }

    // Once the connection has ended what still waits hears so.
    void fail_waiting_if_ended() {
        // Heard on a later turn: the caller may hold a lock their waiters take.
        auto failed = write_failed_ ? write_failed_ : beast::error_code(asio::error::not_connected);
        for (auto& c : controls_) {
            if (c.done) asio::post(socket_.get_executor(), [done = std::move(c.done), failed, hold = owner_.lock()] { done(failed); });
        }
        controls_.clear();
        if (message_) {
            asio::post(socket_.get_executor(), [done = std::move(message_->done), failed, hold = owner_.lock()] { done(failed); });
            message_.reset();
        }
    }

    tcp::socket socket_;
    http::request<http::string_body> request_;
    std::weak_ptr<void> owner_;  // the connection, once it watches
    SilenceWatch silence_;
    asio::steady_timer close_timer_;
    std::chrono::milliseconds close_wait_{10000};
    lf::Reader reader_;
    std::deque<Control> controls_;
    std::optional<Message> message_;
    std::string header_;
    std::string rest_;  // what a partial write left, copied
    // Taken by whoever writes; write_now takes it from another thread.
    std::unique_ptr<std::mutex> wire_ = std::make_unique<std::mutex>();  // the transport is moved into place
    bool writing_ = false;
    beast::error_code write_failed_;
    bool pinging_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

// A client whose whole messages come over a stream of another kind (a relay
// tunnel's), in this process: its connection runs on the stream's executor.
// What the client may send before it authenticates is bounded by the stream.
class StreamTransport {
public:
    explicit StreamTransport(std::shared_ptr<MessageStream> stream) : stream_(std::move(stream)) {}

    asio::any_io_executor get_executor() const { return stream_->executor(); }
    asio::awaitable<bool> open(const ServerOptions&) { co_return true; }
    void lift_limits(const ServerOptions&) {}
    void let_in() { stream_->let_in(); }
    // The stream tells a gone peer itself.
    void watch(const ServerOptions&, std::shared_ptr<void>) {}

    asio::awaitable<beast::error_code> read(Incoming& in, bool bounded, const ServerOptions& options) {
        auto message = co_await stream_->next();
        if (!message) co_return beast::error_code(websocket::error::closed);
        in.text = message->text;
        in.received = message->data.size();
        if (bounded) {
            auto type = in.text ? std::string(leading_type(std::string_view(message->data).substr(0, type_scan_bytes)).value_or(""))
                                : std::string();
            if (auto limit = message_limit_of(options, type); in.received > limit) {
                in.oversized_type = std::move(type);
                in.limit = limit;
                co_return beast::error_code{};
            }
        }
        in.size = in.received;
        in.pieces.push_back(std::move(message->data));
        co_return beast::error_code{};
    }

    // From the thread that queues `item` while the writer waits with nothing
    // queued: a text the stream takes at once skips the writer's thread.
    bool write_now(const Outgoing& item) {
        auto text = std::get_if<std::string>(&item.payload);
        return text && stream_->try_send_now(StreamMessage{.text = true, .data = *text});
    }

    // The item is spent: its text is handed to the stream, not copied.
    asio::awaitable<beast::error_code> write(Outgoing& item) {
        StreamMessage message{.text = !item.binary()};
        if (auto text = std::get_if<std::string>(&item.payload)) message.data = std::move(*text);
        else if (auto frame = std::get_if<SharedBytes>(&item.payload)) message.data = **frame;
        if (!co_await stream_->send(std::move(message))) co_return beast::error_code(asio::error::broken_pipe);
        co_return beast::error_code{};
    }
    asio::awaitable<void> close() { co_await stream_->finish(); }
    void shut() { stream_->cut(); }

private:
    std::shared_ptr<MessageStream> stream_;
};

using HandlerStrand = asio::strand<asio::thread_pool::executor_type>;

template <class Transport>
class ClientConnection : public Connection, public std::enable_shared_from_this<ClientConnection<Transport>> {
public:
    ClientConnection(Transport&& transport, const ServerOptions& options, std::string peer, ConnectionRegistry& registry,
                     HeapReturn& heap, asio::thread_pool& handlers, std::shared_ptr<PreAuth> pre_auth,
                     std::shared_ptr<CallGate> calls, std::weak_ptr<asio::io_context> loop)
        : transport_(std::move(transport)),
          options_(options),
          id_(Uuid::random_v4().to_string()),
          peer_(std::move(peer)),
          wake_(transport_.get_executor()),
          drained_(transport_.get_executor()),
          registry_(registry),
          heap_(heap),
          strand_(asio::make_strand(handlers.get_executor())),
          pre_auth_(std::move(pre_auth)),
          calls_(std::move(calls)),
          loop_(std::move(loop)) {}

    const ConnectionId& id() const override { return id_; }
    const std::string& peer_address() const override { return peer_; }
    bool authenticated() const override { return authenticated_; }

    void send_text(std::string text) override { push(Outgoing{std::move(text)}, false); }
    void send_shared_text(SharedBytes text) override { push(Outgoing{std::move(text), true}, false); }

    bool send_binary(SharedBytes frame, bool past_budget) override {
        std::lock_guard lock(mutex_);
        if (closed_ || close_queued_) return false;
        if (!past_budget && queued_binary_bytes_ + frame->size() > options_.output_budget_bytes) return false;
        if (past_budget && queued_bytes_ + frame->size() > options_.queue_hard_cap_bytes) {
            overflow_locked();
            return false;
        }
        queued_binary_bytes_ += frame->size();
        queued_bytes_ += frame->size();
        enqueue_locked(Outgoing{std::move(frame)});
        return true;
    }

    std::chrono::steady_clock::time_point output_taken_at() const override {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(output_taken_at_.load(std::memory_order_relaxed)));
    }

    void when_output_drained(std::function<void()> ready) override {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || close_queued_) return;
            if (!drained_enough_locked()) {
                drain_waiters_.push_back(std::move(ready));
                return;
            }
        }
        ready();
    }

    void when_output_settled(std::function<void()> done) override {
        {
            std::lock_guard lock(mutex_);
            if (!settled_locked()) {
                settle_waiters_.push_back(std::move(done));
                return;
            }
        }
        done();
    }

    // The reader lifts the limits before its next read.
    void mark_authenticated() override {
        if (authenticated_.exchange(true)) return;
        pre_auth_->let_in();
        asio::post(transport_.get_executor(), [self = this->shared_from_this()] {
            self->pre_auth_->finish();
            self->transport_.let_in();
        });
    }

    void close() override { push(Outgoing{std::monostate{}}, true); }
    std::weak_ptr<asio::io_context> network_loop() const override { return loop_; }

    // Kills the socket at once (server shutdown, or a misbehaving peer).
    void abort() {
        asio::post(transport_.get_executor(), [self = this->shared_from_this()] { self->transport_.shut(); });
    }

    asio::awaitable<void> run(const HandlerFactory& factory);

private:
    void push(Outgoing item, bool is_close) {
        std::lock_guard lock(mutex_);
        if (closed_ || close_queued_) return;
        if (is_close) close_queued_ = true;
        if (queued_bytes_ + item.size() > options_.queue_hard_cap_bytes) return overflow_locked();
        if (written_by_sender_locked(item)) return;
        queued_bytes_ += item.size();
        if (written_from_loop_locked(item)) return;
        enqueue_locked(std::move(item));
    }

    // Queued on the network thread (an answer that came over a link) while
    // the writer waits with nothing before it: the write starts here. Woken,
    // the writer would only run after a turn of the loop, behind the link's
    // next read and a poll of the sockets.
    bool written_from_loop_locked(Outgoing& item) {
        if constexpr (requires { transport_.write_from_loop(item, [](beast::error_code, std::size_t) {}); }) {
            if (!writer_waiting_ || loop_write_ || !queue_.empty() || queued_bytes_ != item.size() ||
                std::holds_alternative<std::monostate>(item.payload) || !on_network_thread()) {
                return false;
            }
            in_flight_bytes_ = item.size();
            in_flight_binary_ = item.binary();
            loop_write_.emplace(std::move(item));
            transport_.write_from_loop(*loop_write_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                self->written_from_loop(ec);
            });
            return true;
        } else {
            return false;
        }
    }

    bool on_network_thread() const {
        auto loop = loop_.lock();
        return loop && loop->get_executor().running_in_this_thread();
    }

    // As the writer does after each of its writes, and the writer is woken
    // for what was queued meanwhile. A write that failed ends the
    // connection: the writer, which stops at one, was not there to.
    void written_from_loop(beast::error_code ec) {
        write_ended(loop_write_->size(), loop_write_->binary(), ec, [this] {
            loop_write_.reset();
            if (!queue_.empty() && writer_waiting_) wake_writer_locked();
        });
        if (ec) transport_.shut();
    }

    // What every write does once it has ended, whoever made it: its bytes
    // leave the queue's count, the waiters for a drained queue run once it
    // went out, and a burst that ends with the queue empty is told to the
    // heap. `also` runs under the same lock.
    template <class Also>
    void write_ended(std::size_t size, bool binary, beast::error_code ec, Also also) {
        if (!ec) output_taken_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        std::vector<std::function<void()>> ready;
        std::size_t burst = 0;
        {
            std::lock_guard lock(mutex_);
            queued_bytes_ -= size;
            if (binary) queued_binary_bytes_ -= size;
            in_flight_bytes_ = 0;
            in_flight_binary_ = false;
            if (!ec) ready = take_drain_waiters_locked();
            burst_bytes_ += size;
            if (queue_.empty()) std::swap(burst, burst_bytes_);
            also();
        }
        if (burst) heap_.written(burst);
        for (auto& r : ready) r();
    }

    // The client let too much pile up: what waits is dropped, and it is told
    // why before the connection closes.
    void overflow_locked() {
        logger()->warn("connection {} from {}: more than {} bytes waiting, disconnecting", id_, peer_,
                       options_.queue_hard_cap_bytes);
        queue_.clear();
        queued_bytes_ = in_flight_bytes_;
        queued_binary_bytes_ = in_flight_binary_ ? in_flight_bytes_ : 0;
        close_queued_ = true;
        if (!overflow_notice_.empty()) enqueue_locked(Outgoing{overflow_notice_});
        enqueue_locked(Outgoing{std::monostate{}});
    }

    // The writer waits with nothing before `item`: a transport that can
    // write it from this thread at once does, as the writer would have.
    bool written_by_sender_locked(const Outgoing& item) {
        if constexpr (requires { transport_.write_now(item); }) {
            if (!writer_waiting_ || !queue_.empty() || queued_bytes_ != 0 || !transport_.write_now(item)) return false;
            output_taken_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            return true;
        } else {
            return false;
        }
    }

    bool drained_enough_locked() const { return queued_binary_bytes_ <= options_.output_budget_bytes / 2; }
    // Every answer written out (text too), or none ever will be.
    bool settled_locked() const { return closed_ || close_queued_ || queued_bytes_ == 0; }

    // Taken out under the lock, called outside it.
    std::vector<std::function<void()>> take_drain_waiters_locked() {
        // After every write: nothing to do is the usual case.
        if (drain_waiters_.empty() && settle_waiters_.empty()) return {};
        if (!(closed_ || close_queued_ || drained_enough_locked())) return {};
        auto waiters = std::move(drain_waiters_);
        drain_waiters_.clear();
        if (closed_ || close_queued_) waiters.clear();
        if (!settled_locked()) return waiters;
        for (auto& w : settle_waiters_) waiters.push_back(std::move(w));
        settle_waiters_.clear();
        return waiters;
    }

    // While a write started from the loop is out, the writer is woken when it ends.
    void enqueue_locked(Outgoing item) {
        queue_.push_back(std::move(item));
        if (writer_waiting_ && !loop_write_) wake_writer_locked();
    }

    void wake_writer_locked() {
        writer_waiting_ = false;
        // On the network thread the writer is woken from here: a post would cost a turn of the loop.
        asio::dispatch(transport_.get_executor(), [self = this->shared_from_this()] { self->wake_.cancel(); });
    }

    // Before authentication each message is handled before the next is read
    // (the limits depend on its outcome); after it, a bounded read-ahead.
    bool may_read_locked() const {
        if (!authenticated_) return inbound_messages_ == 0;
        return inbound_bytes_ < inbound_budget_bytes && inbound_messages_ < inbound_queue_len;
    }

    void handled(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        inbound_bytes_ -= bytes;
        --inbound_messages_;
        if (reader_waiting_ && may_read_locked()) {
            reader_waiting_ = false;
            asio::post(transport_.get_executor(), [self = this->shared_from_this()] { self->drained_.cancel(); });
        }
    }

    asio::awaitable<void> wait_until_readable() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (may_read_locked()) break;
                reader_waiting_ = true;
            }
            drained_.expires_at(asio::steady_timer::time_point::max());
            co_await drained_.async_wait(tuple_awaitable);
        }
    }

    void dispatch(std::shared_ptr<ConnectionHandler> handler, Incoming in) {
        auto bytes = in.size;
        bool alone;
        {
            std::lock_guard lock(mutex_);
            alone = inbound_messages_ == 0;
        }
        // Nothing of this connection waits on the handlers' strand (only this
        // thread adds to it): a quick request runs here, in order all the same.
        if (alone && whole_request(in)) {
            std::string_view text = in.pieces.front();
            auto type = leading_type(text.substr(0, type_scan_bytes));
            if (type && handler->handles_inline(*type)) return handler->on_text(in.take());
            if (type && handler->took_inline(*type, text)) return;
        }
        if (alone && first_message(in)) {
            std::string_view text = in.pieces.front();
            auto type = leading_type(text.substr(0, type_scan_bytes));
            if (type && handler->signs_in_inline(*type)) return handler->on_text(in.take());
        }
        {
            std::lock_guard lock(mutex_);
            inbound_bytes_ += bytes;
            ++inbound_messages_;
        }
        asio::post(strand_, [self = this->shared_from_this(), handler = std::move(handler), in = std::move(in), bytes]() mutable {
            if (in.oversized_type) handler->on_oversized(*in.oversized_type, in.limit);
            else if (in.text) handler->on_text(in.take());
            else handler->on_binary(in.take());
            self->handled(bytes);
        });
    }

    bool whole_request(const Incoming& in) const {
        return authenticated_ && in.text && !in.oversized_type && in.pieces.size() == 1;
    }

    // Before authentication each message is handled before the next is read,
    // so the one read now is the first the handler sees.
    bool first_message(const Incoming& in) const {
        return !authenticated_ && in.text && !in.oversized_type && in.pieces.size() == 1;
    }

    asio::awaitable<void> write_loop();

    Transport transport_;
    const ServerOptions& options_;
    ConnectionId id_;
    std::string peer_;
    asio::steady_timer wake_;
    asio::steady_timer drained_;
    ConnectionRegistry& registry_;
    HeapReturn& heap_;
    HandlerStrand strand_;
    std::shared_ptr<PreAuth> pre_auth_;
    std::shared_ptr<CallGate> calls_;
    const std::weak_ptr<asio::io_context> loop_;
    std::shared_ptr<ConnectionDoor> door_;  // what the handler is given; set before it is made
    std::atomic<bool> authenticated_{false};
    // steady_clock ticks; read by the sessions' thread without the lock.
    std::atomic<std::chrono::steady_clock::rep> output_taken_at_{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    std::string overflow_notice_;  // set before the writer starts

    std::mutex mutex_;
    std::deque<Outgoing> queue_;
    std::size_t queued_bytes_ = 0;  // queued and in flight
    std::size_t queued_binary_bytes_ = 0;
    std::size_t burst_bytes_ = 0;  // written since the queue was last empty
    std::size_t in_flight_bytes_ = 0;
    bool in_flight_binary_ = false;
    bool writer_waiting_ = false;
    std::optional<Outgoing> loop_write_;  // being written from the network thread, not by the writer
    bool close_queued_ = false;
    bool closed_ = false;
    std::size_t inbound_bytes_ = 0;
    std::size_t inbound_messages_ = 0;
    bool reader_waiting_ = false;
    std::vector<std::function<void()>> drain_waiters_;
    std::vector<std::function<void()>> settle_waiters_;  // run however the output ends
};

// The live connections, so that stop() can end them.
class ConnectionRegistry {
public:
    void add(const void* key, std::function<void()> abort) {
        std::lock_guard lock(mutex_);
        aborts_[key] = std::move(abort);
    }
    void remove(const void* key) {
        std::lock_guard lock(mutex_);
        aborts_.erase(key);
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return aborts_.empty();
    }
    void abort_all() {
        std::map<const void*, std::function<void()>> all;
        {
            std::lock_guard lock(mutex_);
            all = aborts_;
        }
        for (auto& [key, abort] : all) abort();
    }

private:
    mutable std::mutex mutex_;
    std::map<const void*, std::function<void()>> aborts_;
};

template <class Transport>
asio::awaitable<void> ClientConnection<Transport>::run(const HandlerFactory& factory) {
    auto self = this->shared_from_this();
    if (!co_await transport_.open(options_)) co_return;
    transport_.watch(options_, self);

    registry_.add(self.get(), [weak = std::weak_ptr(self)] {
        if (auto s = weak.lock()) s->abort();
    });
    log_unauthenticated(pre_auth_->group(), "connection {} from {}", id_, peer_);
    door_ = std::make_shared<ConnectionDoor>(self, calls_, id_, peer_);
    auto handler = factory ? factory(door_) : nullptr;
    if (!handler) {
        registry_.remove(self.get());
        co_return;
    }
    overflow_notice_ = handler->overflow_notice();
    // A writer that ends on an exception must not leave the client waiting
    // for answers that never come: the connection goes with it.
    asio::co_spawn(transport_.get_executor(), write_loop(), [weak = std::weak_ptr(self)](std::exception_ptr failure) {
        if (!failure) return;
        auto s = weak.lock();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            logger()->error("connection {}: writing failed: {}", s ? s->id_ : std::string("?"), e.what());
        } catch (...) {
            logger()->error("connection {}: writing failed", s ? s->id_ : std::string("?"));
        }
        if (s) s->abort();
    });

    std::size_t unauthenticated_bytes = 0;
    bool limits_lifted = false;
    for (;;) {
        co_await wait_until_readable();
        if (authenticated_ && !limits_lifted) {
            transport_.lift_limits(options_);
            limits_lifted = true;
        }
        Incoming in;
        auto ec = co_await transport_.read(in, limits_lifted, options_);
        if (ec) {
            if (ec != websocket::error::closed) logger()->debug("connection {}: {}", id_, ec.message());
            break;
        }
        if (in.oversized_type) {
            logger()->info("connection {} from {}: dropped a {} message of {} bytes (limit {})", id_, peer_,
                           in.oversized_type->empty() ? "untyped" : *in.oversized_type, in.received, in.limit);
        }
        if (!limits_lifted) {
            unauthenticated_bytes += in.size;
            if (unauthenticated_bytes > options_.unauthenticated_max_bytes) {
                log_unauthenticated(pre_auth_->group(), "connection {} from {} sent too much before authenticating", id_, peer_);
                break;
            }
        }
        dispatch(handler, std::move(in));
    }
    std::vector<std::function<void()>> settled;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
        drain_waiters_.clear();
        settled.swap(settle_waiters_);
    }
    for (auto& done : settled) done();
    wake_.cancel();
    pre_auth_->finish();
    transport_.shut();
    registry_.remove(self.get());
    if (authenticated_) logger()->info("connection {} closed", id_);
    else log_unauthenticated(pre_auth_->group(), "connection {} from {} closed before it authenticated", id_, peer_);
    // After every message already handed over.
    asio::post(strand_, [handler] { handler->on_closed(); });
}

// The one writer of the socket: one write outstanding at a time, frames in
// the order they were queued.
template <class Transport>
asio::awaitable<void> ClientConnection<Transport>::write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
        std::optional<Outgoing> item;
        {
            std::lock_guard lock(mutex_);
            if (closed_) co_return;
            if (queue_.empty()) {
                writer_waiting_ = true;
            } else {
                item = std::move(queue_.front());
                queue_.pop_front();
                in_flight_bytes_ = item->size();
                in_flight_binary_ = item->binary();
            }
        }
        if (!item) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(tuple_awaitable);
            continue;
        }
        if (std::holds_alternative<std::monostate>(item->payload)) {
            co_await transport_.close();
            co_return;
        }
        // Counted before the write, which may spend the item.
        auto size = item->size();
        auto binary = item->binary();
        auto ec = co_await transport_.write(*item);
        write_ended(size, binary, ec, [] {});
        if (ec) co_return;
    }
}

}  // namespace

bool ConnectionSubscriber::offer_output(const SharedBytes& frame, bool past_budget) {
    auto connection = connection_.lock();
    return connection && connection->send_binary(frame, past_budget);
}

bool ConnectionSubscriber::notify_when_ready(std::function<void()> ready) {
    auto connection = connection_.lock();
    if (!connection) return false;
    connection->when_output_drained(std::move(ready));
    return true;
}

std::optional<std::chrono::steady_clock::time_point> ConnectionSubscriber::output_taken_at() const {
    auto connection = connection_.lock();
    if (!connection) return std::nullopt;
    return connection->output_taken_at();
}

void ConnectionSubscriber::output_lagged(const Uuid& session, std::uint64_t last_seq) {
    if (on_lagged_) on_lagged_(session, last_seq);
}

struct Server::Impl {
    ServerOptions options;
    HandlerFactory factory;
    // Outlive the io context: coroutines it destroys still leave the gate.
    ConnectionRegistry registry;
    // Made with the server, not at the first burst: a thread that cannot be
    // started then would end that connection's writer.
    HeapReturn heap_return;
    std::optional<PreAuthGate> gate;
    PeerLogGate refusal_log;
    std::optional<ssl::context> tls;
    // Outlives the io context: the connections it still holds when it is
    // destroyed own strands of the pool. stop() joins the pool first, so no
    // job of the pool holds a connection by then.
    std::optional<asio::thread_pool> handlers;
    // Shared with what the message layer holds of each connection.
    std::shared_ptr<CallGate> calls = std::make_shared<CallGate>();
    // Shared only as a weak reference, with the links that serve one
    // connection and run here too (Connection::network_loop).
    std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
    asio::io_context& io = *loop;
    tcp::acceptor acceptor{io};
    DescriptorReserve reserve;
    std::thread thread;
    std::atomic<bool> stopped{false};
    std::atomic<std::uint64_t> attached{0};  // streams attached so far: each one's number

    asio::awaitable<void> accept_loop() {
        asio::steady_timer pause(io);
        AcceptBackoff backoff;
        for (;;) {
            tcp::socket socket(asio::make_strand(io));
            auto [ec] = co_await acceptor.async_accept(socket, tuple_awaitable);
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                if (ec == asio::error::connection_aborted) continue;
                if (out_of_descriptors(ec.value())) reserve.shed_one(acceptor.native_handle());
                if (auto quiet = refusal_log.admit("accept", std::chrono::steady_clock::now())) {
                    logger()->warn("accepting connections failed: {}{}", ec.message(), quiet_note(*quiet));
                }
                pause.expires_after(backoff.next());
                co_await pause.async_wait(tuple_awaitable);
                continue;
            }
            backoff.reset();
            // No program we start may hold a client's connection.
            ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
            beast::error_code ignored;
            auto remote = socket.remote_endpoint(ignored);
            auto address = ignored ? std::string("unknown") : remote.address().to_string();
            auto executor = socket.get_executor();
            auto peer = fmt::format("{}:{}", address, remote.port());
            // Shutting the socket down (not closing it) wakes whatever waits
            // on it, and its descriptor stays with its owner.
            auto cut = [fd = socket.native_handle()] { ::shutdown(fd, SHUT_RDWR); };
            auto pre_auth = std::make_shared<PreAuth>(executor, std::move(cut), address, peer, *gate);
            if (!gate->try_enter(pre_auth)) {
                if (auto quiet = refusal_log.admit(pre_auth->group(), std::chrono::steady_clock::now())) {
                    logger()->warn("refused a connection from {}: too many connections waiting to authenticate{}",
                                   address, quiet_note(*quiet));
                }
                refuse_busy(socket.native_handle());
                socket.close(ignored);
                continue;
            }
            pre_auth->arm(std::min(options.upgrade_timeout, options.unauthenticated_timeout));
            asio::co_spawn(executor, serve(std::move(socket), std::move(peer), std::move(pre_auth)), asio::detached);
        }
    }

    // A client of another way in, on its stream's executor.
    bool attach(std::shared_ptr<MessageStream> stream, const std::string& address) {
        if (stopped.load()) return false;
        auto executor = stream->executor();
        auto peer = fmt::format("{}:{}", address, attached.fetch_add(1) + 1);
        auto cut = [weak = std::weak_ptr(stream)] {
            if (auto s = weak.lock()) s->cut();
        };
        auto pre_auth = std::make_shared<PreAuth>(executor, std::move(cut), address, peer, *gate);
        if (!gate->try_enter(pre_auth)) {
            if (auto quiet = refusal_log.admit(pre_auth->group(), std::chrono::steady_clock::now())) {
                logger()->warn("refused a connection from {}: too many connections waiting to authenticate{}",
                               address, quiet_note(*quiet));
            }
            return false;
        }
        // No upgrade to wait for: the whole deadline holds from the start.
        pre_auth->arm(options.unauthenticated_timeout);
        auto connection = std::make_shared<ClientConnection<StreamTransport>>(
            StreamTransport(std::move(stream)), options, std::move(peer), registry, heap_return, *handlers, pre_auth, calls,
            std::weak_ptr<asio::io_context>());
        asio::co_spawn(executor, serve_stream(std::move(connection), std::move(pre_auth)), asio::detached);
        return true;
    }

    asio::awaitable<void> serve_stream(std::shared_ptr<ClientConnection<StreamTransport>> connection,
                                       std::shared_ptr<PreAuth> pre_auth) {
        PreAuthScope scope{std::move(pre_auth)};
        co_await connection->run(factory);
    }

    // Over the caps with no idle connection to give way: the client is told
    // to come back (what it sent is read first, so the close does not reset
    // the answer away).
    static void refuse_busy(int fd) {
        static constexpr std::string_view busy =
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n"
            "Connection: close\r\nServer: veskd\r\n\r\n";
        char discard[4096];
        while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
        (void)::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
    }

    static std::string quiet_note(std::size_t suppressed) {
        return suppressed ? fmt::format(" ({} more since the last line)", suppressed) : std::string();
    }

    asio::awaitable<void> serve(tcp::socket socket, std::string peer, std::shared_ptr<PreAuth> pre_auth) {
        PreAuthScope scope{pre_auth};
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        beast::tcp_stream stream(std::move(socket));
        if (!tls) {
            co_await serve_http(std::move(stream), std::move(peer), pre_auth);
            co_return;
        }
        if (!co_await starts_like_tls(stream)) co_return;
        // Asio's TLS stream rather than Beast's wrapper: with the wrapper, clang finds
        // two equally good teardown functions for the WebSocket close.
        ssl::stream<beast::tcp_stream> secure(std::move(stream), *tls);
        auto [hs_ec] = co_await secure.async_handshake(ssl::stream_base::server, tuple_awaitable);
        if (hs_ec) {
            logger()->debug("TLS handshake with {} failed: {}", peer, hs_ec.message());
            co_return;
        }
        co_await serve_http(std::move(secure), std::move(peer), pre_auth);
    }

    // A plain-text request on the TLS-only port gets a TLS alert back, so a
    // client sees TLS bytes where it expected an HTTP status line and knows to
    // retry with TLS. The peek bypasses the stream's timeout; the connection's
    // deadline covers it.
    asio::awaitable<bool> starts_like_tls(beast::tcp_stream& stream) {
        unsigned char first = 0;
        auto [ec, n] = co_await stream.socket().async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                                              tuple_awaitable);
        if (ec || n == 0) co_return false;
        if (first == 0x16) co_return true;  // a TLS handshake record
        static const unsigned char protocol_version_alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
        co_await asio::async_write(stream, asio::buffer(protocol_version_alert), tuple_awaitable);
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return false;
    }

    template <class Stream>
    asio::awaitable<void> respond(Stream& stream, http::status status, std::string body, std::string content_type,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::server, "veskd");
        res.set(http::field::content_type, content_type);
        for (const auto& [name, value] : headers) res.set(name, value);
        res.keep_alive(false);
        res.body() = std::move(body);
        res.prepare_payload();
        co_await http::async_write(stream, res, tuple_awaitable);
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    template <class Stream>
    asio::awaitable<void> serve_http(Stream stream, std::string peer, std::shared_ptr<PreAuth> pre_auth) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.header_limit(http_header_limit_bytes);
        parser.body_limit(options.unauthenticated_max_bytes);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        if (ec) co_return;
        pre_auth->upgraded(options.unauthenticated_timeout);
        auto request = parser.release();
        auto path = path_of(request.target());

        if (websocket::is_upgrade(request)) {
            if (path != "/ws") {
                co_await respond(stream, http::status::not_found, "not found\n", "text/plain");
                co_return;
            }
            // No browser page has business here: refusing any Origin blocks
            // cross-site WebSocket hijacking.
            if (request.find(http::field::origin) != request.end()) {
                logger()->warn("refused a WebSocket upgrade from {} that carried an Origin header", peer);
                co_await respond(stream, http::status::forbidden, "cross-origin requests are refused\n", "text/plain");
                co_return;
            }
            beast::get_lowest_layer(stream).expires_never();
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                if (LinkTransport::takes(request)) {
                    auto early = beast::buffers_to_string(buffer.data());
                    auto connection = std::make_shared<ClientConnection<LinkTransport>>(
                        LinkTransport(std::move(stream), std::move(request), early), options, std::move(peer), registry,
                        heap_return, *handlers, std::move(pre_auth), calls, loop);
                    co_await connection->run(factory);
                    co_return;
                }
            }
            auto connection = std::make_shared<ClientConnection<WsTransport<Stream>>>(
                WsTransport<Stream>(std::move(stream), std::move(request)), options, std::move(peer), registry,
                heap_return, *handlers, std::move(pre_auth), calls, loop);
            co_await connection->run(factory);
            co_return;
        }
        if (request.method() == http::verb::get && path == "/identify") {
            auto body = fmt::format("{{\"name\":{},\"version\":{}}}", json_string(options.node_name),
                                    json_string(options.version));
            co_await respond(stream, http::status::ok, std::move(body), "application/json");
            co_return;
        }
        if (request.method() == http::verb::get && options.http_get) {
            HttpGetRequest ask{.path = std::string(path), .peer = peer};
            if (auto it = request.find(http::field::authorization); it != request.end()) ask.authorization = std::string(it->value());
            auto answer = options.http_get(ask);
            if (answer) {
                std::string range;
                if (auto it = request.find(http::field::range); it != request.end()) range = std::string(it->value());
                co_await answer_get(stream, *answer, range, *pre_auth);
                co_return;
            }
        }
        co_await respond(stream, http::status::not_found, "not found\n", "text/plain");
    }

    // "bytes=N-", "bytes=N-M" or the last N bytes, "bytes=-N" (RFC 9110),
    // within `size`: the first byte and the count.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> byte_range(std::string_view range, std::uint64_t size) {
        if (!range.starts_with("bytes=")) return std::nullopt;
        range.remove_prefix(6);
        auto dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        auto number = [](std::string_view t) -> std::optional<std::uint64_t> {
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
            return v;
        };
        if (dash == 0) {
            auto suffix = number(range.substr(1));
            if (!suffix || *suffix == 0 || size == 0) return std::nullopt;
            auto count = std::min(*suffix, size);
            return std::pair{size - count, count};
        }
        auto first = number(range.substr(0, dash));
        if (!first || *first >= size) return std::nullopt;
        std::uint64_t last = size - 1;
        if (dash + 1 < range.size()) {
            auto given = number(range.substr(dash + 1));
            if (!given || *given < *first) return std::nullopt;
            last = std::min(last, *given);
        }
        return std::pair{*first, last - *first + 1};
    }

    template <class Stream>
    asio::awaitable<void> answer_get(Stream& stream, const HttpGetAnswer& answer, const std::string& range, PreAuth& pre_auth) {
        if (!answer.file) {
            co_await respond(stream, static_cast<http::status>(answer.status), answer.body, answer.content_type, answer.headers);
            co_return;
        }
        std::ifstream in(*answer.file, std::ios::binary);
        std::error_code size_ec;
        auto size = std::filesystem::file_size(*answer.file, size_ec);
        if (!in || size_ec) {
            co_await respond(stream, http::status::not_found, "not found\n", "text/plain");
            co_return;
        }
        std::uint64_t first = 0, count = size;
        http::status status = http::status::ok;
        if (!range.empty()) {
            auto asked = byte_range(range, size);
            if (!asked) {
                http::response<http::string_body> res{http::status::range_not_satisfiable, 11};
                res.set(http::field::server, "veskd");
                res.set(http::field::content_range, fmt::format("bytes */{}", size));
                res.keep_alive(false);
                res.prepare_payload();
                co_await http::async_write(stream, res, tuple_awaitable);
                co_return;
            }
            std::tie(first, count) = *asked;
            status = http::status::partial_content;
        }
        // A client that showed the token is past the unauthenticated limits;
        // each piece written has its own time instead.
        pre_auth.finish();
        http::response<http::empty_body> res{status, 11};
        res.set(http::field::server, "veskd");
        res.set(http::field::content_type, answer.content_type);
        res.set(http::field::accept_ranges, "bytes");
        for (const auto& [name, value] : answer.headers) res.set(name, value);
        if (status == http::status::partial_content) {
            res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, first + count - 1, size));
        }
        res.content_length(count);
        res.keep_alive(false);
        http::response_serializer<http::empty_body> head(res);
        beast::get_lowest_layer(stream).expires_after(file_piece_timeout);
        auto [head_ec, head_n] = co_await http::async_write_header(stream, head, tuple_awaitable);
        if (head_ec) co_return;
        in.seekg(static_cast<std::streamoff>(first));
        std::vector<char> piece(file_piece_bytes);
        while (count > 0) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.size()));
            in.read(piece.data(), static_cast<std::streamsize>(want));
            if (static_cast<std::size_t>(in.gcount()) != want) break;  // shrank meanwhile: the client sees a short body
            beast::get_lowest_layer(stream).expires_after(file_piece_timeout);
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece.data(), want), tuple_awaitable);
            if (ec) co_return;
            count -= want;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(ServerOptions options, HandlerFactory factory) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->factory = std::move(factory);
    const auto& o = impl->options;

    if (o.tls_cert || o.tls_key) {
        if (!o.tls_cert || !o.tls_key) return fail("TLS needs both a certificate and a key");
        VESK_TRY(auto ctx, server_tls_context(*o.tls_cert, *o.tls_key));
        impl->tls.emplace(std::move(ctx));
    }

    beast::error_code ec;
    auto address = asio::ip::make_address(o.bind, ec);
    if (ec) return fail(fmt::format("bind address {} is not an IP address", o.bind));
    tcp::endpoint endpoint(address, o.port);
    auto& acceptor = impl->acceptor;
    auto where = [&] { return fmt::format("listening on {}:{}", o.bind, o.port); };
    if (acceptor.open(endpoint.protocol(), ec); ec) return fail(Error(ec.message()).wrap(where()));
    // An orphan of a program we started would otherwise keep the port after us.
    ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) return fail(Error(ec.message()).wrap(where()));
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(Error(ec.message()).wrap(where()));
    acceptor.non_blocking(true, ec);

    if (auto raised = raise_descriptor_limit()) {
        logger()->info("descriptor limit raised from {} to {}", raised->before, raised->after);
    }
    auto total = std::min(o.max_unauthenticated, std::max<std::size_t>(1, descriptor_limit() / unauthenticated_share_of_descriptors));
    impl->gate.emplace(total, o.max_unauthenticated_per_address);
    impl->handlers.emplace(std::max<std::size_t>(1, o.handler_threads));

    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    auto* raw = impl.get();
    impl->thread = std::thread([raw] {
        ::pthread_setname_np(::pthread_self(), "veskd-net");
        // A handler's throw leaves the loop; the connections go on.
        run_to_end([raw] { raw->io.run(); },
                   [](std::string_view what) { logger()->error("the network thread caught: {}", what); });
    });
    logger()->info("listening on {}:{}{}", o.bind, acceptor.local_endpoint().port(), impl->tls ? " (TLS only)" : "");
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Server::attach(std::shared_ptr<MessageStream> stream, const std::string& address) {
    return impl_->attach(std::move(stream), address);
}

void Server::stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->registry.abort_all();
    // Give the connections a moment to see their sockets close and tell their handlers.
    for (int i = 0; i < 100 && !impl_->registry.empty(); ++i) std::this_thread::sleep_for(10ms);
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->handlers) impl_->handlers->join();
    // From here on no other thread holds a connection: the io context may
    // go with everything of it that they still own.
    impl_->calls->close();
}

}  // namespace vesk::daemon
