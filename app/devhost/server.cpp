// The development host's server: one thread runs Asio; the core answers and
// emits from its own threads, and both are posted here before they touch a
// socket. The page that last said bridge_ready receives the events; the one
// it replaced gets {"replaced":true}.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "app/devhost/dev_host.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/host_start.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/serving.hpp"
#include "util/descriptors.hpp"
#include "util/log.hpp"
#include "wire/json.hpp"

namespace vesk::app {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t request_body_limit_bytes = 64 * 1024;
constexpr std::size_t bridge_message_limit_bytes = 64 * 1024 * 1024;
// Events go to the page in messages of about this size: Chromium takes a
// large text message in one task of its main thread and more slowly per
// byte than several small ones (50 MB of output: 3-5 MB/s in 600 KB
// messages, 7-9 MB/s in 60 KB ones).
constexpr std::size_t bridge_batch_target_bytes = 64 * 1024;
// Answers waiting for a page that stops reading; past it, it is dropped.
constexpr std::size_t send_queue_limit = 16 * 1024;
constexpr std::size_t secret_bytes = 32;
// A connection that does not finish its request in this time is closed, so
// idle connections cannot hold the host's descriptors.
constexpr auto request_read_deadline = std::chrono::seconds(15);
// Connections served at once (the page needs a handful). At the cap the
// oldest connection that has sent nothing yet makes room for a newcomer;
// when every one has spoken, the newcomer is closed as soon as accepted.
constexpr std::size_t max_connections = 256;

std::shared_ptr<spdlog::logger> logger() {
    static const auto l = log::get("vesk::app::devhost");
    return l;
}

// The top of the listener's and of each connection's task. Their waits hand
// back error codes, so they end by returning; a stop stays quiet, and
// anything else thrown is logged rather than left to end the process.
void note_task_end(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) logger()->error("dev host task ended by an error: {}", e.what());
    } catch (const std::exception& e) {
        logger()->error("dev host task ended by an exception: {}", e.what());
    } catch (...) {
        logger()->error("dev host task ended by an unknown exception");
    }
}

Result<std::string> fresh_secret() {
    unsigned char bytes[secret_bytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return fail("no random bytes for the dev host's secret");
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

class Server;

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    BridgeSession(tcp::socket socket, Server& server) : ws_(std::move(socket)), server_(server) {}

    asio::awaitable<void> run(http::request<http::string_body> request);
    // On the server's thread. `event_bytes`: how much of the event outbox's
    // backlog the message carries, acknowledged once it is written, or, on a
    // socket that acknowledges events itself, once the page says it took it.
    void send(std::string text, std::size_t event_bytes = 0);

private:
    struct Outgoing {
        std::string text;
        std::size_t event_bytes = 0;
    };

    void write_next();
    // `{"ack":N}`: the page took the oldest N event messages not yet acknowledged.
    bool take_page_ack(std::string_view text);
    // Whatever it still had will never reach the page.
    void close_and_release();

    websocket::stream<tcp::socket> ws_;
    Server& server_;
    std::deque<Outgoing> queue_;
    // A page that reads its socket off its main thread (`acks=1` in the
    // bridge's query) acknowledges event messages once it has taken them:
    // their sizes until then, oldest first.
    bool page_acks_ = false;
    std::deque<std::size_t> unacknowledged_;
    bool writing_ = false;
    bool closed_ = false;
};

// What the core reaches of its host here: events go to the page over the
// bridge; there is no desktop to open URLs, notify or pick files on.
class DevShellHost final : public ShellHost {
public:
    void set_bridge(PageBridge* bridge) { bridge_ = bridge; }
    // What ends the host's loop when the core asks the app to exit.
    void set_exit(std::function<void(int)> exit) { exit_ = std::move(exit); }

    void exit_app(int code) override {
        if (exit_) exit_(code);
    }

    void emit(std::string name, std::string payload_json) override {
        if (bridge_) bridge_->events().push(std::move(name), std::move(payload_json));
    }
    bool events_backlogged() override { return bridge_ && bridge_->events().backlogged(); }
    void when_events_drained(std::function<void()> ready) override {
        if (!bridge_) return ready();
        bridge_->events().when_drained(std::move(ready));
    }
    Result<void> open_url(const std::string& url) override {
        logger()->info("open_url {} (not opened by the development host)", url);
        return fail("opening URLs is not available in the development host");
    }
    void notify(const std::string& title, const std::string&) override {
        logger()->info("notification: {}", title);
    }
    // Like a desktop's clipboard, it holds one thing: text, or files (whose
    // text is their paths).
    Result<void> write_clipboard(const std::string& text) override {
        std::lock_guard lock(mutex_);
        clipboard_ = text;
        clipboard_files_.clear();
        return {};
    }
    Result<std::string> read_clipboard() override {
        std::lock_guard lock(mutex_);
        return clipboard_;
    }
    Result<void> write_clipboard_files(const std::vector<std::string>& paths) override {
        std::lock_guard lock(mutex_);
        clipboard_files_ = paths;
        clipboard_.clear();
        for (const auto& p : paths) clipboard_ += (clipboard_.empty() ? "" : "\n") + p;
        return {};
    }
    Result<std::vector<std::string>> read_clipboard_files() override {
        std::lock_guard lock(mutex_);
        return clipboard_files_;
    }
    // No dialog can show here. With VESK_DEVHOST_SAVE_DIR set (the page's
    // end-to-end tests), a save dialog answers that folder joined with the
    // suggested name, as a user would choose; anything else is cancelled.
    void pick_paths(FileDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        const char* dir = std::getenv("VESK_DEVHOST_SAVE_DIR");
        if (request.kind != FileDialogRequest::Kind::save_file || !dir || !*dir) return done({});
        auto name = std::filesystem::path(request.default_path.value_or("download")).filename();
        if (name.empty() || name == "." || name == "..") name = "download";
        done({(std::filesystem::path(dir) / name).string()});
    }

private:
    PageBridge* bridge_ = nullptr;
    std::function<void(int)> exit_;
    std::mutex mutex_;
    std::string clipboard_;  // this process's own, not the desktop's
    std::vector<std::string> clipboard_files_;
};

// One count of a connection being served, for as long as it is. The
// count is shared: a connection's frame may outlive the server when the
// loop is torn down.
class Counted {
public:
    explicit Counted(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
    ~Counted() { --*count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::shared_ptr<std::size_t> count_;
};

class Server {
public:
    Server(asio::io_context& io, PageBridge& bridge, std::string secret, std::string origin, std::string cookie)
        : io_(io), bridge_(bridge), secret_(std::move(secret)), origin_(std::move(origin)), cookie_(std::move(cookie)) {}

    asio::io_context& io() { return io_; }
    PageBridge& bridge() { return bridge_; }

    asio::awaitable<void> accept_loop(tcp::acceptor acceptor) {
        DescriptorReserve reserve;
        AcceptBackoff backoff;
        asio::steady_timer pause(io_);
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
            if (ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // Out of descriptors: the reserve one makes room to take the
                // waiting connection and close it at once, so it does not
                // stay queued; then a pause, while connections end.
                logger()->warn("accept failed: {}", ec.message());
                if (out_of_descriptors(ec.value())) reserve.shed_one(acceptor.native_handle());
                pause.expires_after(backoff.next());
                co_await pause.async_wait(tuple_awaitable);
                continue;
            }
            backoff.reset();
            if (*open_connections_ >= max_connections && !silence_oldest()) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            // Counted from the accept, so the cap holds however far the
            // spawned tasks have got.
            auto counted = std::make_unique<Counted>(open_connections_);
            auto mark = next_mark_++;
            silent_->emplace(mark, socket.native_handle());
            asio::co_spawn(io_, serve(std::move(socket), std::move(counted), mark), note_task_end);
        }
    }

    void schedule_flush() {
        asio::post(io_, [this] { flush(); });
    }

    // One page at a time gets the events: the one it replaces is told, so it
    // does not go on looking connected with nothing coming.
    void bridge_ready(const std::shared_ptr<BridgeSession>& session) {
        if (auto old = active_.lock(); old && old != session) old->send(R"({"replaced":true})");
        active_ = session;
    }

    void session_closed(const BridgeSession* session) {
        if (active_.lock().get() == session) {
            active_.reset();
            bridge_.events().page_gone();
        }
    }

private:
    void flush() {
        auto session = active_.lock();
        if (!session) return;
        if (auto batch = bridge_.events().take_batch(bridge_batch_target_bytes)) {
            std::size_t bytes = batch->size();
            session->send("{\"events\":" + *batch + "}", bytes);
        }
    }

    DevRequestFacts facts_of(const http::request<http::string_body>& request, std::string& query_secret,
                             std::string& cookie_secret) const {
        std::string_view target = request.target();
        std::size_t q = target.find('?');
        query_secret = q == std::string_view::npos ? "" : query_value(target.substr(q + 1), "secret");
        cookie_secret = cookie_value(request[http::field::cookie], cookie_);
        return {query_secret, cookie_secret, request[http::field::origin], websocket::is_upgrade(request)};
    }

    http::response<http::string_body> answer(const http::request<http::string_body>& request, bool set_cookie) {
        http::response<http::string_body> response;
        response.version(request.version());
        response.keep_alive(request.keep_alive());
        std::string_view target = request.target();
        std::string_view path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response.result(http::status::method_not_allowed);
            response.set(http::field::content_type, "text/plain");
            response.body() = "method not allowed";
        } else if (auto served = serve_asset(embedded_assets(), path)) {
            response.result(http::status::ok);
            response.set(http::field::content_type, served->content_type);
            if (request.method() == http::verb::get) response.body() = std::move(served->body);
        } else {
            logger()->error("{}", served.error().message());
            response.result(http::status::not_found);
            response.set(http::field::content_type, "text/plain");
            response.body() = served.error().message();
        }
        if (set_cookie) {
            response.set(http::field::set_cookie,
                         fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_, secret_));
        }
        response.prepare_payload();
        return response;
    }

    using Silent = std::map<std::uint64_t, int>;

    // Ends the oldest connection that has sent nothing, if any: shut down,
    // so its own task sees the end and closes it.
    bool silence_oldest() {
        if (silent_->empty()) return false;
        ::shutdown(silent_->begin()->second, SHUT_RDWR);
        silent_->erase(silent_->begin());
        return true;
    }

    // Takes a connection off the silent ones when it first speaks or ends.
    struct SpokenOrEnded {
        std::shared_ptr<Silent> silent;
        std::uint64_t mark;
        void now() { silent->erase(mark); }
        ~SpokenOrEnded() { now(); }
    };

    // `counted` is held for as long as the connection is served.
    asio::awaitable<void> serve(tcp::socket raw, [[maybe_unused]] std::unique_ptr<Counted> counted, std::uint64_t mark) {
        SpokenOrEnded silence{silent_, mark};
        beast::tcp_stream socket(std::move(raw));
        beast::flat_buffer buffer;
        socket.expires_after(request_read_deadline);
        auto [first_ec, first_n] = co_await socket.async_read_some(buffer.prepare(request_body_limit_bytes), tuple_awaitable);
        if (first_ec) co_return;
        buffer.commit(first_n);
        silence.now();
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(request_body_limit_bytes);
            socket.expires_after(request_read_deadline);
            auto [read_ec, read_n] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
            if (read_ec) co_return;
            // The answer gets as long to go out.
            socket.expires_after(request_read_deadline);
            http::request<http::string_body> request = parser.release();
            std::string query_secret, cookie_secret;
            DevRequestFacts facts = facts_of(request, query_secret, cookie_secret);
            if (!dev_request_allowed(facts, secret_, origin_)) {
                logger()->warn("refused {} (secret or Origin)", std::string(request.target().substr(0, 64)));
                http::response<http::string_body> refused{http::status::forbidden, request.version()};
                refused.set(http::field::content_type, "text/plain");
                refused.body() = "forbidden";
                refused.keep_alive(false);
                refused.prepare_payload();
                co_await http::async_write(socket, refused, tuple_awaitable);
                co_return;
            }
            std::string_view target = request.target();
            if (facts.websocket) {
                if (target.substr(0, target.find('?')) != dev_host_bridge_path) {
                    http::response<http::string_body> missing{http::status::not_found, request.version()};
                    missing.keep_alive(false);
                    missing.prepare_payload();
                    co_await http::async_write(socket, missing, tuple_awaitable);
                    co_return;
                }
                socket.expires_never();
                auto session = std::make_shared<BridgeSession>(socket.release_socket(), *this);
                co_await session->run(std::move(request));
                co_return;
            }
            auto response = answer(request, !query_secret.empty());
            auto [write_ec, write_n] = co_await http::async_write(socket, response, tuple_awaitable);
            if (write_ec || !response.keep_alive()) co_return;
        }
    }

    asio::io_context& io_;
    PageBridge& bridge_;
    std::string secret_;
    std::string origin_;
    std::string cookie_;
    std::weak_ptr<BridgeSession> active_;
    // Connections being served; on the server's thread only.
    std::shared_ptr<std::size_t> open_connections_ = std::make_shared<std::size_t>(0);
    // Those that have sent nothing yet, by their accept order: their
    // descriptors. Shared as the count is.
    std::shared_ptr<Silent> silent_ = std::make_shared<Silent>();
    std::uint64_t next_mark_ = 0;
};

asio::awaitable<void> BridgeSession::run(http::request<http::string_body> request) {
    auto self = shared_from_this();
    ws_.read_message_max(bridge_message_limit_bytes);
    // Each message one frame: Beast would cut it into frames of its 4 KiB
    // write buffer, and the browser pays for every frame.
    ws_.auto_fragment(false);
    std::string_view target = request.target();
    if (std::size_t q = target.find('?'); q != std::string_view::npos) page_acks_ = query_value(target.substr(q + 1), "acks") == "1";
    auto [accept_ec] = co_await ws_.async_accept(request, tuple_awaitable);
    if (accept_ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws_.async_read(buffer, tuple_awaitable);
        if (ec) break;
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (page_acks_ && take_page_ack(text)) continue;
        auto call = parse_page_call(text);
        if (!call) {
            send("{\"id\":null," + answer_text(std::unexpected(call.error().message())).substr(1));
            continue;
        }
        if (call->cmd == bridge_ready_command) server_.bridge_ready(self);
        std::weak_ptr<BridgeSession> weak = self;
        auto& io = server_.io();
        server_.bridge().call(*call, Caller{"main", true}, [weak, &io, id = call->id_json](CommandAnswer answer) {
            // answer_text gives {"ok":…} or {"err":…}; the id goes in front.
            std::string text = "{\"id\":" + id + "," + answer_text(answer).substr(1);
            asio::post(io, [weak, text = std::move(text)]() mutable {
                if (auto session = weak.lock()) session->send(std::move(text));
            });
        });
    }
    close_and_release();
    server_.session_closed(this);
}

bool BridgeSession::take_page_ack(std::string_view text) {
    if (!text.starts_with("{\"ack\":")) return false;
    auto parsed = json::parse(text);
    const json::Value* count = parsed ? json::find_member(*parsed, "ack") : nullptr;
    const std::uint64_t* n = count ? count->get<std::uint64_t>() : nullptr;
    if (!n) return true;
    std::size_t bytes = 0;
    for (std::uint64_t i = 0; i < *n && !unacknowledged_.empty(); ++i) {
        bytes += unacknowledged_.front();
        unacknowledged_.pop_front();
    }
    if (!closed_) server_.bridge().events().acknowledge(bytes);
    return true;
}

void BridgeSession::close_and_release() {
    if (closed_) return;
    closed_ = true;
    std::size_t bytes = 0;
    for (const Outgoing& o : queue_) bytes += o.event_bytes;
    for (std::size_t b : unacknowledged_) bytes += b;
    unacknowledged_.clear();
    server_.bridge().events().acknowledge(bytes);
}

void BridgeSession::send(std::string text, std::size_t event_bytes) {
    if (closed_) return server_.bridge().events().acknowledge(event_bytes);
    if (page_acks_ && event_bytes > 0) {
        // Held until the page's acknowledgement, not the socket's write.
        unacknowledged_.push_back(event_bytes);
        event_bytes = 0;
    }
    // Events are bounded by the outbox's backlog; this catches a page that
    // sends calls and never reads their answers.
    if (queue_.size() >= send_queue_limit) {
        logger()->warn("the page does not keep up; closing its bridge");
        server_.bridge().events().acknowledge(event_bytes);
        close_and_release();
        beast::get_lowest_layer(ws_).close();
        return;
    }
    queue_.push_back({std::move(text), event_bytes});
    if (!writing_) write_next();
}

void BridgeSession::write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front().text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!self->closed_) self->server_.bridge().events().acknowledge(self->queue_.front().event_bytes);
        self->queue_.pop_front();
        if (ec || self->queue_.empty()) {
            self->writing_ = false;
            return;
        }
        self->write_next();
    });
}

}  // namespace

int run_dev_host(std::uint16_t port, AppOptions core_options) {
    auto log = logger();
    auto secret = fresh_secret();
    if (!secret) {
        std::fprintf(stderr, "vesk-app: %s\n", secret.error().message().c_str());
        return 1;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io);
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "vesk-app: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port), ec.message().c_str());
        return 1;
    }
    const std::uint16_t bound = acceptor.local_endpoint().port();
    const std::string origin = fmt::format("http://127.0.0.1:{}", bound);

    AppContext context;
    DevShellHost host;
    Server* server_ptr = nullptr;
    PageBridge bridge(host, context, [&server_ptr] { server_ptr->schedule_flush(); },
                      BridgeOptions{test_hooks_requested()});
    Server server(io, bridge, *secret, origin, dev_host_cookie(bound));
    server_ptr = &server;
    host.set_bridge(&bridge);

    auto core = start_host(host, bridge, context, embedded_assets(), std::move(core_options));
    if (!core) return core.error();

    // The app's exit (after an update is handed to its script, say) ends
    // the host with the code it was asked for.
    std::atomic<int> exit_code = 0;
    host.set_exit([&io, &exit_code](int code) {
        exit_code = code;
        io.stop();
    });
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code, int) { io.stop(); });
    asio::co_spawn(io, server.accept_loop(std::move(acceptor)), note_task_end);

    std::printf("vesk-app dev host: %s/?secret=%s\n", origin.c_str(), secret->c_str());
    std::fflush(stdout);
    log->info("dev host listening on {}", origin);
    io.run();
    (*core)->shutdown();
    host.set_bridge(nullptr);
    host.set_exit({});
    return exit_code;
}

}  // namespace vesk::app
