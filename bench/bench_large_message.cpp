// One client's keepalive round trips while another client sends 50 MiB
// requests, against the same round trips on a quiet daemon, side by side in
// one run. A large request is read, parsed and handled off the network
// thread, so the others' keepalives should barely notice it.
// One "name value unit" line each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "daemon/testing/ws_client.hpp"
#include "wire/requests/projects.hpp"

namespace {

using namespace vesk;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* token = "bench-token";
constexpr std::size_t large_request_bytes = 50 * 1024 * 1024;
constexpr int large_requests = 4;
constexpr auto probe_interval = 2ms;

struct Stats {
    double p50_ms = 0;
    double max_ms = 0;
};

Stats stats_of(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

double keepalive_ms(daemon::testing::WsClient& c) {
    auto start = clock_type::now();
    c.send(wire::ClientMessage(wire::RequestKind::Keepalive));
    if (!c.await(wire::ServerKind::KeepaliveAck, 60s)) {
        fmt::print(stderr, "no keepalive_ack\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Keepalive round trips until `done` (or `count` of them when not given).
std::vector<double> probe(daemon::testing::WsClient& c, const std::atomic<bool>* done, int count) {
    std::vector<double> out;
    while (done ? !done->load() : static_cast<int>(out.size()) < count) {
        out.push_back(keepalive_ms(c));
        std::this_thread::sleep_for(probe_interval);
    }
    return out;
}

// A request of about `bytes` on the wire: a file upload, answered (refused
// for its size) only after it was read and parsed whole.
std::string large_request(std::size_t bytes) {
    wire::req::UploadProjectFile upload{Uuid::random_v4(), "big.bin",
                                        wire::Bytes{std::vector<std::uint8_t>(bytes / 4 * 3, 0x5a)}, "bench"};
    return wire::serialize_client_message(upload);
}

}  // namespace

int main() {
    daemon::testing::Veskd veskd(token);
    daemon::testing::WsClient prober(veskd.port());
    daemon::testing::WsClient sender(veskd.port());
    if (!prober.authenticate(token) || !sender.authenticate(token)) {
        fmt::print(stderr, "authentication failed\n");
        return 1;
    }
    auto request = large_request(large_request_bytes);

    auto quiet = stats_of(probe(prober, nullptr, 500));

    std::atomic<bool> done{false};
    std::thread load([&] {
        for (int i = 0; i < large_requests; ++i) {
            sender.send_raw(request);
            if (!sender.next(120s)) {
                fmt::print(stderr, "no answer to the large request\n");
                std::exit(1);
            }
        }
        done = true;
    });
    auto busy = stats_of(probe(prober, &done, 0));
    load.join();

    fmt::print("keepalive_quiet_p50 {:.3f} ms\n", quiet.p50_ms);
    fmt::print("keepalive_quiet_max {:.3f} ms\n", quiet.max_ms);
    fmt::print("keepalive_during_50mib_p50 {:.3f} ms\n", busy.p50_ms);
    fmt::print("keepalive_during_50mib_max {:.3f} ms\n", busy.max_ms);
    fmt::print("keepalive_during_50mib_max_ratio {:.1f} ratio\n", busy.max_ms / std::max(quiet.max_ms, 1e-3));
    return 0;
}
