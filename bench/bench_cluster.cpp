// The cluster's costs, as ratios and times: a request for another node sent
// through the leader against the same request sent to that node straight;
// the time from killing the leader (daemon and etcd) to the first request
// answered by the new one, as the median of several kills (each killed node
// started again and back in the cluster before the next kill); and the
// leader changes seen while every core is busy and nothing is killed.
// Env: VESK_BENCH_CLUSTER_ROUNDS (pairs, 1000); VESK_BENCH_CLUSTER_VESKD (the
// daemon measured, else the one built beside the bench);
// VESK_BENCH_CLUSTER_FORWARDING_ONLY (the pairs alone, no kills);
// VESK_BENCH_CLUSTER_HOLD (seconds to wait before the pairs, for a tracer).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "daemon/testing/cluster_nodes.hpp"
#include "daemon/testing/ws_client.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace {

using namespace std::chrono_literals;
using vesk::daemon::testing::ClusterNode;
using vesk::daemon::testing::WsClient;
namespace m = vesk::wire::msg;
namespace rq = vesk::wire::req;
namespace t = vesk::daemon::testing;
using Clock = std::chrono::steady_clock;

// Pairs of requests, forwarded and direct. With 200 the ratio moved by 0.15
// from run to run on a loaded machine, the load changing under one run's
// half second; 1,000 spread it over more of it.
constexpr int default_rounds = 1000;

int rounds() {
    const char* v = std::getenv("VESK_BENCH_CLUSTER_ROUNDS");
    return v && *v ? std::max(100, std::atoi(v)) : default_rounds;
}

constexpr int kills = 7;
// How long the cluster is watched for leader changes under load.
constexpr auto loaded_watch = 60s;

bool leads(const ClusterNode& n) { return t::redirect_of(n) == std::optional<std::string>(""); }

int leader_of(const std::vector<ClusterNode>& nodes, const std::vector<bool>& alive) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (alive[i] && leads(nodes[i])) return static_cast<int>(i);
    }
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// CPU seconds (user and system) that process `pid` has used so far; -1 when unknown.
double cpu_seconds(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return -1;
    // After the name in parentheses, which may hold spaces: fields 3 on; utime and stime are 14 and 15.
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// With VESK_BENCH_CLUSTER_HOLD=N the bench names the forwarding node's pid
// and waits N seconds before the pairs, for a tracer to attach; it says when
// they are over.
void hold_for_tracer(const char* when, int pid) {
    const char* seconds = std::getenv("VESK_BENCH_CLUSTER_HOLD");
    if (!seconds) return;
    fmt::print(stderr, "bench_cluster: {} the pairs; forwarding node {}\n", when, pid);
    if (std::string_view(when) == "before") std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
}

// Microseconds from sending `request` to its answer; -1 when none came.
double request_us(WsClient& c, const rq::ListOsUsers& request) {
    auto start = Clock::now();
    c.send(request);
    if (!c.await_body<m::OsUserList>(60s)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Medians {
    double forwarded = -1;
    double direct = -1;
};

// The same request through the leader and straight to its node, taken in
// turn, so that both meet the same load on a shared machine.
Medians forwarded_and_direct(WsClient& through, const rq::ListOsUsers& forwarded, WsClient& direct) {
    std::vector<double> f, d;
    for (int i = 0, n = rounds(); i < n; ++i) {
        f.push_back(request_us(through, forwarded));
        d.push_back(request_us(direct, rq::ListOsUsers{std::nullopt}));
        if (f.back() < 0 || d.back() < 0) return {};
    }
    return {median(f), median(d)};
}

// The daemon and its etcd member, both killed outright.
void kill_node(ClusterNode& n) {
    auto home = n.daemon->home().string();
    n.daemon->stop(SIGKILL);
    for (const auto& p : vesk::platform::list_processes()) {
        if (p.args.empty() || std::filesystem::path(p.args.front()).filename() != "etcd") continue;
        for (const auto& a : p.args) {
            if (a.rfind(home, 0) == 0) ::kill(static_cast<int>(p.pid), SIGKILL);
        }
    }
}

// Milliseconds from killing the leader to the first request a new one answers; -1 when none did.
double failover_ms(std::vector<ClusterNode>& nodes, int leader) {
    std::vector<bool> alive(nodes.size(), true);
    alive[static_cast<std::size_t>(leader)] = false;
    auto killed_at = Clock::now();
    kill_node(nodes[static_cast<std::size_t>(leader)]);
    for (auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
        int now = leader_of(nodes, alive);
        if (now < 0) continue;
        auto c = t::signed_in(nodes[static_cast<std::size_t>(now)]);
        if (!c) continue;
        c->send(rq::ClusterStatus{});
        if (!c->await_body<m::ClusterStatus>(60s)) continue;
        return std::chrono::duration<double, std::milli>(Clock::now() - killed_at).count();
    }
    return -1;
}

// Announcements of a leader other than `leader` (or of none) that the
// nodes make while every core runs a busy loop: each one a false failover.
int changes_under_load(std::vector<ClusterNode>& nodes, const std::string& leader) {
    std::atomic<bool> done{false};
    std::vector<std::jthread> burners;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        burners.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!done.load(std::memory_order_relaxed)) x = x + 1;
        });
    }
    std::vector<std::unique_ptr<WsClient>> watchers;
    for (auto& n : nodes) watchers.push_back(t::signed_in(n));
    auto end = Clock::now() + loaded_watch;
    std::vector<std::jthread> counting;
    std::atomic<int> counted{0};
    for (auto& w : watchers) {
        counting.emplace_back([&, c = w.get()] {
            while (Clock::now() < end) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
                if (left <= 0ms) break;
                auto changed = c->await_body<m::LeaderChanged>(left);
                if (!changed || (changed->leader_id && changed->leader_id->to_string() == leader)) continue;
                ++counted;
                fmt::print(stderr, "bench_cluster: under load, a node announced {} (term {})\n",
                           changed->leader_id ? changed->leader_id->to_string() : "no leader", changed->term);
            }
        });
    }
    counting.clear();
    done = true;
    return counted.load();
}

}  // namespace

int main() {
    std::vector<ClusterNode> nodes;
    // VESK_BENCH_CLUSTER_VESKD: another build's daemon, to pair builds under one bench.
    t::NodeLaunch launch;
    if (const char* program = std::getenv("VESK_BENCH_CLUSTER_VESKD")) launch.program = program;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(t::start_cluster_node(i, nullptr, launch));
        if (nodes.back().id.empty()) return 1;
    }
    if (auto failed = t::form_cluster(nodes)) {
        fmt::print(stderr, "bench_cluster: {}\n", *failed);
        return 1;
    }
    std::vector<bool> alive(nodes.size(), true);
    int leader = -1;
    for (auto deadline = Clock::now() + 120s; leader < 0 && Clock::now() < deadline;) leader = leader_of(nodes, alive);
    if (leader < 0) return 1;
    int other = (leader + 1) % 3;

    auto through = t::signed_in(nodes[static_cast<std::size_t>(leader)]);
    auto direct = t::signed_in(nodes[static_cast<std::size_t>(other)]);
    int forwarder = nodes[static_cast<std::size_t>(leader)].daemon->pid();
    hold_for_tracer("before", forwarder);
    double cpu_before = cpu_seconds(forwarder);
    auto [forwarded, straight] =
        forwarded_and_direct(*through, rq::ListOsUsers{nodes[static_cast<std::size_t>(other)].id}, *direct);
    double cpu_after = cpu_seconds(forwarder);
    hold_for_tracer("after", forwarder);
    through.reset();
    direct.reset();
    fmt::print("cluster_forwarded_request_us {:.1f} us\n", forwarded);
    fmt::print("cluster_direct_request_us {:.1f} us\n", straight);
    fmt::print("cluster_forwarded_over_direct {:.2f} ratio\n", straight > 0 ? forwarded / straight : 0.0);
    // Of the forwarding node's whole process, so its timers and heartbeats over the pairs' time are in it.
    if (cpu_before >= 0 && cpu_after >= 0) {
        fmt::print("cluster_forwarding_node_cpu_ms_per_1000 {:.1f} ms\n", (cpu_after - cpu_before) * 1000.0 * 1000.0 / rounds());
    }
    // Working on the forwarding alone, the minutes of kills are not waited for.
    if (std::getenv("VESK_BENCH_CLUSTER_FORWARDING_ONLY")) return 0;

    fmt::print("cluster_leader_changes_under_load {} count\n", changes_under_load(nodes, nodes[static_cast<std::size_t>(leader)].id));


    std::vector<double> times;
    for (int k = 0; k < kills; ++k) {
        leader = -1;
        for (auto deadline = Clock::now() + 120s; leader < 0 && Clock::now() < deadline;) {
            leader = leader_of(nodes, alive);
        }
        if (leader < 0) return 1;
        double ms = failover_ms(nodes, leader);
        if (ms < 0) return 1;
        times.push_back(ms);
        fmt::print(stderr, "bench_cluster: failover {} took {:.0f} ms\n", k + 1, ms);
        // Back in the cluster before the next kill.
        auto& back = nodes[static_cast<std::size_t>(leader)];
        back.daemon->restart();
        auto c = t::signed_in(back);
        if (!c || !t::status_until(*c, [](const vesk::wire::ClusterInfo& s) { return t::all_connected(s, 2); })) return 1;
        for (auto& n : nodes) {
            auto w = t::signed_in(n);
            if (!w || !t::status_until(*w, [](const vesk::wire::ClusterInfo& s) { return t::all_connected(s, 2); })) return 1;
        }
    }
    fmt::print("cluster_failover_ms {:.0f} ms\n", median(times));
    fmt::print("cluster_failover_min_ms {:.0f} ms\n", *std::min_element(times.begin(), times.end()));
    fmt::print("cluster_failover_max_ms {:.0f} ms\n", *std::max_element(times.begin(), times.end()));
    return 0;
}
