// The relay path proven by the network: the daemon's end and the dialer sit
// in network namespaces of their own, each joined by a veth pair to a third
// one where the relay listens, and to nothing else. Each end can reach the
// relay but not the other end, so the direct path (on at both ends) can
// never answer its probes and every packet goes through the relay.
//
// Making namespaces needs CAP_SYS_ADMIN and CAP_NET_ADMIN; without them the
// test is skipped and says so.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tunnel/endpoint.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/tests/relay_fixture.hpp"

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
using K = TunnelMessage::Kind;

constexpr const char* ip_program = "/usr/sbin/ip";
constexpr const char* relay_ip_a = "10.77.1.1";
constexpr const char* daemon_ip = "10.77.1.2";
constexpr const char* relay_ip_b = "10.77.2.1";
constexpr const char* dialer_ip = "10.77.2.2";

vesk::testing::ChildOutput ip(std::vector<std::string> args) {
    args.insert(args.begin(), ip_program);
    return vesk::testing::run({.argv = std::move(args)});
}

// Three namespaces: the relay's, the daemon's (a) and the dialer's (b).
class Lab {
public:
    Lab() : prefix_(fmt::format("vesk-t{}-", ::getpid())) {}
    ~Lab() {
        for (const auto& n : made_) ip({"netns", "delete", n});
    }

    // Empty when built; else why the namespaces could not be made.
    std::string build() {
        for (const char* n : {"relay", "a", "b"}) {
            auto out = ip({"netns", "add", name(n)});
            if (out.exit_code != 0) return fmt::format("ip netns add: {}", out.stderr_text);
            made_.push_back(name(n));
        }
        const std::vector<std::vector<std::string>> steps = {
            {"link", "add", "r2a", "netns", name("relay"), "type", "veth", "peer", "name", "a2r", "netns", name("a")},
            {"link", "add", "r2b", "netns", name("relay"), "type", "veth", "peer", "name", "b2r", "netns", name("b")},
            {"-n", name("relay"), "addr", "add", fmt::format("{}/24", relay_ip_a), "dev", "r2a"},
            {"-n", name("relay"), "addr", "add", fmt::format("{}/24", relay_ip_b), "dev", "r2b"},
            {"-n", name("a"), "addr", "add", fmt::format("{}/24", daemon_ip), "dev", "a2r"},
            {"-n", name("b"), "addr", "add", fmt::format("{}/24", dialer_ip), "dev", "b2r"},
            {"-n", name("relay"), "link", "set", "r2a", "up"},
            {"-n", name("relay"), "link", "set", "r2b", "up"},
            {"-n", name("a"), "link", "set", "a2r", "up"},
            {"-n", name("b"), "link", "set", "b2r", "up"},
        };
        for (const auto& s : steps) {
            auto out = ip(s);
            if (out.exit_code != 0) return fmt::format("ip {}: {}", fmt::join(s, " "), out.stderr_text);
        }
        return {};
    }

    // Moves the calling thread into namespace `n`.
    bool enter(const char* n) const {
        auto path = fmt::format("/run/netns/{}", name(n));
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

private:
    std::string name(const char* n) const { return prefix_ + n; }
    std::string prefix_;
    std::vector<std::string> made_;
};

// An io_context run by a thread of its own inside one namespace.
class NamespacedLoop {
public:
    NamespacedLoop(const Lab& lab, const char* ns) {
        std::promise<bool> entered;
        auto ready = entered.get_future();
        thread_ = std::thread([this, &lab, ns, &entered] {
            entered.set_value(lab.enter(ns));
            io.run();
        });
        entered_ = ready.get();
    }
    ~NamespacedLoop() {
        work_.reset();
        io.stop();
        thread_.join();
    }
    bool entered() const { return entered_; }
    // Runs `f` on the loop's thread (inside the namespace) and waits for it.
    template <class F>
    auto call(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
    std::thread thread_;
    bool entered_ = false;
};

Task<void> echo_all(std::shared_ptr<Endpoint> ep) {
    auto c = co_await ep->accept();
    if (!c) co_return;
    auto halves = co_await (*c)->accept_stream();
    if (!halves) co_return;
    auto ex = co_await asio::this_coro::executor;
    auto socket = spawn_tunnel_pump(ex, halves->reader, halves->writer);
    while (auto item = co_await socket->next()) {
        auto* m = std::get_if<TunnelMessage>(&*item);
        if (!m || m->kind == K::close) break;
        if (m->kind == K::ping || m->kind == K::pong) continue;
        if (std::holds_alternative<IoError>(co_await socket->send(*m))) break;
    }
}

// What the dialer saw: the echoed messages in order, and the route it ended on.
struct Seen {
    std::string error;
    int echoed = 0;
    bool direct = true;
};

Task<Seen> dial_and_echo(std::shared_ptr<Endpoint> ep, EndpointId peer, RelayAddress relay, int count) {
    Seen seen;
    auto c = co_await ep->connect(peer, relay);
    if (!c) co_return Seen{c.error().report()};
    auto halves = co_await (*c)->open_stream();
    if (!halves) co_return Seen{halves.error().report()};
    auto ex = co_await asio::this_coro::executor;
    auto socket = spawn_tunnel_pump(ex, halves->reader, halves->writer);
    for (int i = 0; i < count; ++i) {
        std::string payload(256 * 1024, static_cast<char>('a' + i % 26));
        payload.replace(0, 8, fmt::format("{:08}", i));
        TunnelMessage m{K::binary, std::move(payload)};
        if (auto sent = co_await socket->send(m); std::holds_alternative<IoError>(sent)) {
            seen.error = std::get<IoError>(sent).message;
            co_return seen;
        }
        auto item = co_await socket->next();
        if (!item || !std::holds_alternative<TunnelMessage>(*item)) {
            seen.error = item ? std::get<IoError>(*item).message : "the stream ended";
            co_return seen;
        }
        const auto& back = std::get<TunnelMessage>(*item);
        if (back.data.size() != 256 * 1024 || back.data.substr(0, 8) != fmt::format("{:08}", i) ||
            back.data.back() != static_cast<char>('a' + i % 26)) {
            seen.error = fmt::format("message {} came back changed", i);
            co_return seen;
        }
        ++seen.echoed;
    }
    seen.direct = ep->direct_to(peer);
    co_return seen;
}

TEST(TunnelNamespaces, EndsThatCannotReachEachOtherTalkThroughTheRelay) {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN)";
    Lab lab;
    if (auto why = lab.build(); !why.empty()) GTEST_SKIP() << "cannot make network namespaces here: " << why;

    vesk::testing::TempDir dir;
    auto cert = testing::make_relay_certificate(dir.path(), {relay_ip_a, relay_ip_b});
    // The relay listens on every address of its namespace.
    NamespacedLoop relay_ns(lab, "relay");
    ASSERT_TRUE(relay_ns.entered());
    auto relay = relay_ns.call([&] {
        vesk::relay::RelayOptions o;
        o.bind = "0.0.0.0";
        o.port = 0;
        o.cert = cert.cert;
        o.key = cert.key;
        return vesk::relay::RelayServer::start(o);
    });
    ASSERT_TRUE(relay.has_value()) << relay.error().report();
    auto port = (*relay)->port();

    auto options = [&](const char* relay_ip, bool accept) {
        EndpointOptions o;
        o.relay_url = fmt::format("https://{}:{}", relay_ip, port);
        o.accept = accept;
        o.direct_path = true;  // on: only the network keeps it from being taken
        o.relay_ca = cert.cert;
        return o;
    };
    NamespacedLoop a(lab, "a"), b(lab, "b");
    ASSERT_TRUE(a.entered() && b.entered());
    // Each end is made, used and let go on its own loop's thread.
    auto bound_a = a.call([&] { return Endpoint::bind(a.io.get_executor(), options(relay_ip_a, true)); });
    ASSERT_TRUE(bound_a.has_value()) << bound_a.error().report();
    auto bound_b = b.call([&] { return Endpoint::bind(b.io.get_executor(), options(relay_ip_b, false)); });
    ASSERT_TRUE(bound_b.has_value()) << bound_b.error().report();
    std::shared_ptr<Endpoint> daemon_end = std::move(*bound_a), dialer = std::move(*bound_b);
    auto daemon_id = daemon_end->id();
    struct LetGo {
        NamespacedLoop& loop;
        std::shared_ptr<Endpoint>& ep;
        ~LetGo() {
            loop.call([&] {
                ep->close();
                ep.reset();
            });
        }
    } let_go_a{a, daemon_end}, let_go_b{b, dialer};
    asio::co_spawn(a.io, echo_all(daemon_end), asio::detached);

    // The daemon's end must have proved its id to the relay before it is
    // dialed (the limit only ends a failing test).
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!a.call([&] { return daemon_end->relay_ready(); })) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the daemon's end never got onto the relay";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The dialer names the daemon's relay by the address it reaches it at.
    auto relay_for_b = parse_relay_url(fmt::format("https://{}:{}", relay_ip_b, port));
    ASSERT_TRUE(relay_for_b.has_value());
    auto seen = asio::co_spawn(b.io, dial_and_echo(dialer, daemon_id, *relay_for_b, 40), asio::use_future).get();
    EXPECT_EQ(seen.error, "");
    EXPECT_EQ(seen.echoed, 40) << "10 MB echoed complete and in order";
    EXPECT_FALSE(seen.direct) << "the direct path cannot have been taken between separate namespaces";
}

}  // namespace
}  // namespace vesk::tunnel
