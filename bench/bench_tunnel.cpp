// The relay tunnel against the direct WebSocket, side by side in one run and
// to one veskd: keepalive round trips (p50, p99) and a 50 MiB request carried
// to the daemon and answered (its throughput). Every tunnel packet goes
// through a relay on loopback with its default limits (vesk-relay's library,
// in this process); the direct UDP path is off at both ends.
// One "name value unit" line each.
// Env: VESK_BENCH_ROUNDS (keepalive round trips each way, 10000);
// VESK_BENCH_PARTS (keepalive, request; both unless named, with commas; or
// keepalive_direct, keepalive_tunnel: that path's round trips alone, for a
// profiler to count what one path costs); VESK_BENCH_VESKD (the daemon
// measured, else the one built beside the bench; the relay is this
// program's own); VESK_BENCH_SAMPLES (a file to write every round trip to,
// "direct tunnel" in milliseconds a line, in the order taken).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <tuple>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench/parts.hpp"
#include "daemon/testing/ws_client.hpp"
#include "relay/relay_server.hpp"
#include "tunnel/endpoint.hpp"
#include "tunnel/pump.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"

namespace {

using namespace vesk;
namespace asio = boost::asio;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* token = "bench-token";
// Each p99 is its path's 1 % slowest, a handful of scheduler delays of
// milliseconds: over 2000 pairs a resample of one run's round trips moved
// the ratio from 1.15 to 1.74 (90 % of resamples), over 10000 from 1.25 to 1.51.
constexpr int default_round_trips = 10000;
constexpr std::size_t large_request_bytes = 50 * 1024 * 1024;
constexpr int large_requests = 3;

[[noreturn]] void give_up(const std::string& why) {
    fmt::print(stderr, "bench_tunnel: {}\n", why);
    std::exit(1);
}

int round_trips() {
    const char* v = std::getenv("VESK_BENCH_ROUNDS");
    return v && *v ? std::max(100, std::atoi(v)) : default_round_trips;
}

std::filesystem::path veskd_program() {
    const char* v = std::getenv("VESK_BENCH_VESKD");
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

using vesk::bench::runs_part;

struct Stats {
    double p50_ms = 0;
    double p99_ms = 0;
};

Stats stats_of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// A request of about `bytes` on the wire, answered (refused for its size)
// only after it was read and parsed whole.
std::string large_request(std::size_t bytes) {
    wire::req::UploadProjectFile upload{Uuid::random_v4(), "big.bin",
                                        wire::Bytes{std::vector<std::uint8_t>(bytes / 4 * 3, 0x5a)}, "bench"};
    return wire::serialize_client_message(upload);
}

// The app's side of a tunnel, driven from this thread: every call waits.
class TunnelClient {
public:
    TunnelClient(const std::string& relay_url, const std::filesystem::path& relay_ca, const std::string& endpoint_id) {
        auto peer = tunnel::parse_endpoint_id(endpoint_id);
        auto relay = tunnel::parse_relay_url(relay_url);
        if (!peer || !relay) give_up("bad endpoint id or relay URL");
        tunnel::EndpointOptions o;
        o.relay_url = relay_url;
        o.relay_ca = relay_ca;
        o.direct_path = false;
        socket_ = wait([&] { return open(std::move(o), *peer, *relay); }, 60s);
        if (!socket_) give_up("the tunnel did not open");
    }
    ~TunnelClient() {
        wait([this]() -> tunnel::Task<bool> {
            socket_.reset();
            endpoint_->close();
            endpoint_.reset();
            co_return true;
        }, 60s);
    }

    void send(std::string text) {
        auto sent = wait([this, &text]() -> tunnel::Task<bool> {
            tunnel::TunnelMessage m{tunnel::TunnelMessage::Kind::text, std::move(text)};
            co_return !std::holds_alternative<tunnel::IoError>(co_await socket_->send(m));
        }, 120s);
        if (!sent) give_up("a tunnel send failed");
    }
    // The next text message.
    std::string next() {
        auto got = wait([this]() -> tunnel::Task<std::optional<std::string>> {
            for (;;) {
                auto item = co_await socket_->next();
                if (!item || std::holds_alternative<tunnel::IoError>(*item)) co_return std::nullopt;
                auto& m = std::get<tunnel::TunnelMessage>(*item);
                if (m.kind == tunnel::TunnelMessage::Kind::text) co_return std::move(m.data);
            }
        }, 120s);
        if (!got) give_up("the tunnel ended");
        return *got;
    }

private:
    // Runs the tunnel on this thread until the task `make` starts is done,
    // as the direct client runs its socket: neither side's figures carry a
    // hand-over between threads, nor a future's lock and wake-up.
    template <class F, class T = typename std::invoke_result_t<F&>::value_type>
    T wait(F make, std::chrono::seconds limit) {
        std::optional<T> result;
        bool failed = false;
        asio::co_spawn(io_, std::move(make), [&](std::exception_ptr e, T value) {
            if (e) failed = true;
            else result = std::move(value);
        });
        auto deadline = clock_type::now() + limit;
        while (!result && !failed) {
            if (clock_type::now() >= deadline) give_up("no answer through the tunnel");
            if (io_.stopped()) io_.restart();
            io_.run_one_until(deadline);
        }
        if (failed) give_up("the tunnel's task failed");
        return std::move(*result);
    }
    tunnel::Task<std::unique_ptr<tunnel::TunnelSocket>> open(tunnel::EndpointOptions o, tunnel::EndpointId peer,
                                                             tunnel::RelayAddress relay) {
        auto ep = tunnel::Endpoint::bind(io_.get_executor(), std::move(o));
        if (!ep) co_return nullptr;
        endpoint_ = *ep;
        auto c = co_await endpoint_->connect(peer, relay);
        if (!c) co_return nullptr;
        auto halves = co_await (*c)->open_stream();
        if (!halves) co_return nullptr;
        co_return tunnel::spawn_tunnel_pump(io_.get_executor(), halves->reader, halves->writer);
    }

    asio::io_context io_;
    std::shared_ptr<tunnel::Endpoint> endpoint_;
    std::unique_ptr<tunnel::TunnelSocket> socket_;
};

wire::ServerKind kind_of(const std::string& text) {
    auto m = wire::parse_server_message(text);
    return m ? m->kind() : wire::ServerKind::Unknown;
}

// Milliseconds of one keepalive and its answer.
template <class Send, class Next>
double keepalive_ms(Send& send, Next& next_kind) {
    auto start = clock_type::now();
    send(wire::serialize_client_message(wire::ClientMessage(wire::RequestKind::Keepalive)));
    while (next_kind() != wire::ServerKind::KeepaliveAck) {
    }
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

struct PairedStats {
    Stats direct;
    Stats tunnel;
};

// Both paths taken in turn, a round trip each, so that both meet the same
// load on a shared machine; which goes first swaps every pair, so neither
// always starts while the other's last turn (a write's completion, a timer)
// still runs.
template <class DirectSend, class DirectNext, class TunnelSend, class TunnelNext>
PairedStats paired_keepalives(DirectSend direct_send, DirectNext direct_next, TunnelSend tunnel_send,
                              TunnelNext tunnel_next) {
    std::vector<double> direct, tunnel;
    for (int i = 0, n = round_trips(); i < n; ++i) {
        if (i % 2 == 0) {
            direct.push_back(keepalive_ms(direct_send, direct_next));
            tunnel.push_back(keepalive_ms(tunnel_send, tunnel_next));
        } else {
            tunnel.push_back(keepalive_ms(tunnel_send, tunnel_next));
            direct.push_back(keepalive_ms(direct_send, direct_next));
        }
    }
    if (const char* path = std::getenv("VESK_BENCH_SAMPLES"); path && *path) {
        std::ofstream out(path);
        for (std::size_t i = 0; i < direct.size(); ++i) out << fmt::format("{:.4f} {:.4f}\n", direct[i], tunnel[i]);
    }
    return {stats_of(std::move(direct)), stats_of(std::move(tunnel))};
}

// MiB/s of the large request, sent and answered, the best of a few.
template <class Send, class Next>
double carried_mib_per_s(const std::string& request, Send send, Next next) {
    double best = 0;
    for (int i = 0; i < large_requests; ++i) {
        auto start = clock_type::now();
        send(request);
        next();
        double s = std::chrono::duration<double>(clock_type::now() - start).count();
        best = std::max(best, static_cast<double>(request.size()) / (1024.0 * 1024.0) / s);
    }
    return best;
}

}  // namespace

int main() {
    vesk::testing::TempDir dir;
    auto cert = dir.path() / "relay.pem", key = dir.path() / "relay.key";
    auto made = vesk::testing::run({.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out",
                                             cert.string()}});
    if (made.exit_code != 0) give_up("openssl: " + made.stderr_text);
    relay::RelayOptions ro;
    ro.port = 0;
    ro.cert = cert;
    ro.key = key;
    auto relay = relay::RelayServer::start(ro);
    if (!relay) give_up(relay.error().report());
    auto relay_url = fmt::format("https://127.0.0.1:{}", (*relay)->port());

    daemon::testing::Veskd veskd(token, fmt::format("[tunnel]\nenabled = true\nrelay_url = \"{}\"\nrelay_ca = \"{}\"\n"
                                                    "direct_path = false\n",
                                                    relay_url, cert.string()),
                                        {}, {}, veskd_program());
    daemon::testing::WsClient direct(veskd.port());
    if (!direct.sign_in(token)) give_up("the direct client was not let in");
    direct.send(wire::ClientMessage(wire::RequestKind::ClusterStatus));
    auto status = direct.await_body<wire::msg::ClusterStatus>();
    if (!status || !status->cluster.tunnel_endpoint_id) give_up("the daemon names no tunnel endpoint");

    TunnelClient tunnel(relay_url, cert, *status->cluster.tunnel_endpoint_id);
    tunnel.send(wire::serialize_client_message(wire::req::cli_auth(token)));
    if (kind_of(tunnel.next()) != wire::ServerKind::AuthResult) give_up("no auth_result through the tunnel");

    auto direct_send = [&](const std::string& text) { direct.send_raw(text); };
    auto direct_next = [&] {
        auto f = direct.next(120s);
        if (!f) give_up("the direct connection ended");
        return f->kind();
    };
    auto tunnel_send = [&](const std::string& text) { tunnel.send(text); };
    auto tunnel_next = [&] { return kind_of(tunnel.next()); };

    std::function<void(const std::string&)> direct_send_fn = direct_send, tunnel_send_fn = tunnel_send;
    std::function<wire::ServerKind()> direct_next_fn = direct_next, tunnel_next_fn = tunnel_next;
    if (runs_part("keepalive")) {
        auto [direct_rt, tunnel_rt] = paired_keepalives(direct_send, direct_next, tunnel_send, tunnel_next);
        fmt::print("keepalive_direct_p50 {:.3f} ms\n", direct_rt.p50_ms);
        fmt::print("keepalive_direct_p99 {:.3f} ms\n", direct_rt.p99_ms);
        fmt::print("keepalive_tunnel_p50 {:.3f} ms\n", tunnel_rt.p50_ms);
        fmt::print("keepalive_tunnel_p99 {:.3f} ms\n", tunnel_rt.p99_ms);
        fmt::print("keepalive_tunnel_p99_ratio {:.2f} ratio\n", tunnel_rt.p99_ms / std::max(direct_rt.p99_ms, 1e-3));
    }
    for (auto [part, send, next] : {std::tuple{"keepalive_direct", direct_send_fn, direct_next_fn},
                                    std::tuple{"keepalive_tunnel", tunnel_send_fn, tunnel_next_fn}}) {
        const char* parts = std::getenv("VESK_BENCH_PARTS");
        if (!parts || !runs_part(part)) continue;
        std::vector<double> ms;
        for (int i = 0, n = round_trips(); i < n; ++i) ms.push_back(keepalive_ms(send, next));
        fmt::print("{}_p50 {:.3f} ms\n", part, stats_of(ms).p50_ms);
        fmt::print("{}_p99 {:.3f} ms\n", part, stats_of(ms).p99_ms);
    }
    if (runs_part("request")) {
        auto request = large_request(large_request_bytes);
        auto direct_mib = carried_mib_per_s(request, direct_send, direct_next);
        auto tunnel_mib = carried_mib_per_s(request, tunnel_send, tunnel_next);
        fmt::print("request_50mib_direct {:.1f} MiB/s\n", direct_mib);
        fmt::print("request_50mib_tunnel {:.1f} MiB/s\n", tunnel_mib);
        fmt::print("request_50mib_tunnel_ratio {:.2f} ratio\n", tunnel_mib / std::max(direct_mib, 1e-3));
    }
    return 0;
}
