// `vesk ls` against `tmux ls`, side by side in one run: each lists the same
// number of sessions from a running server of its own, alternately, and the
// median wall time of each is printed with their ratio. One "name value unit"
// line each. VESK_BENCH_RUNS sets the runs per command (default 60);
// VESK_BENCH_BASELINE names another `vesk` (an older build) timed alongside,
// so that a change is measured against what it replaces in the same run.
// The daemon's own part is printed beside: the median time from a
// `list_sessions` request to its reply on an open connection.
// VESK_BENCH_HOLD=N (10 or 100) keeps both servers up with N sessions and
// prints how to reach them, until interrupted (for profiling by hand).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "bench/tmux_server.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/requests/sessions.hpp"

namespace {

using namespace vesk;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
namespace rq = wire::req;

constexpr const char* token = "bench-token";
constexpr int session_counts[] = {10, 100};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed_run(const testing::SpawnOptions& options) {
    auto start = clock_type::now();
    auto out = testing::run(options);
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    if (out.exit_code != 0) {
        fmt::print(stderr, "{} failed ({}): {}\n", options.argv[0], out.exit_code, out.stderr_text);
        std::exit(1);
    }
    return ms;
}

// The times of `runs` round trips of the list on an open connection.
std::vector<double> list_replies(daemon::testing::WsClient& c, int runs) {
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        auto start = clock_type::now();
        c.send(rq::ListSessions{});
        if (!c.await(wire::ServerKind::SessionList, 10s)) std::exit(1);
        took.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    return took;
}

void wait_for_interrupt() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int got = 0;
    sigwait(&stop, &got);
}

void create_sessions(daemon::testing::WsClient& c, int count, const char* seconds) {
    for (int i = 0; i < count; ++i) {
        rq::NewSession r;
        r.working_dir = "/";
        r.mode = wire::SessionMode::Pty;
        r.command = "sleep";
        r.arguments = std::vector<std::string>{seconds};
        c.send(r);
        if (!c.await(wire::ServerKind::SessionCreated, 10s)) std::exit(1);
    }
}

// The program's path on PATH (the test spawner runs paths, not names).
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = std::min(dirs.find(':', start), dirs.size());
        auto candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    fmt::print(stderr, "{} not found on PATH\n", name);
    std::exit(1);
}

}  // namespace

// The machine's load over the last minute, printed beside the figures.
double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

int main() {
    int runs = 60;
    if (const char* v = std::getenv("VESK_BENCH_RUNS")) runs = std::max(5, std::atoi(v));
    const char* baseline = std::getenv("VESK_BENCH_BASELINE");
    const int holding = std::getenv("VESK_BENCH_HOLD") ? std::atoi(std::getenv("VESK_BENCH_HOLD")) : 0;
    // Sessions outlive the runs; held ones a day.
    const char* sleep_seconds = holding ? "86400" : "600";
    fmt::print("load_average_1min {:.2f} load\n", load_average());
    for (int count : session_counts) {
        daemon::testing::Veskd veskd(token);
        daemon::testing::WsClient c(veskd.port());
        c.authenticate(token);
        create_sessions(c, count, sleep_seconds);
        bench::TmuxServer tmux("ls");
        for (int i = 0; i < count; ++i) tmux.run(fmt::format("new-session -d -s s{} sleep {}", i, sleep_seconds));

        // The update check runs in every `vesk ls`: it asks a closed loopback port here.
        std::filesystem::create_directories(veskd.home() / "cli" / "vesk");
        std::ofstream(veskd.home() / "cli" / "vesk" / "config.toml") << "[update]\nmanifest_url = \"http://127.0.0.1:1/\"\n";
        testing::SpawnOptions vesk_ls{.argv = {testing::built_program("vesk").string(), "ls"},
                                      .env = {{"VESK_HOST", "127.0.0.1"},
                                              {"VESK_PORT", std::to_string(veskd.port())},
                                              {"VESK_TOKEN", token},
                                              {"HOME", veskd.home().string()},
                                              {"XDG_CONFIG_HOME", (veskd.home() / "cli").string()}}};
        testing::SpawnOptions tmux_ls{.argv = {on_path("tmux"), "-L", tmux.socket(), "ls"}};
        if (holding == count) {
            fmt::print("export VESK_HOST=127.0.0.1 VESK_PORT={} VESK_TOKEN={} HOME={} XDG_CONFIG_HOME={}\n",
                       veskd.port(), token, veskd.home().string(), (veskd.home() / "cli").string());
            fmt::print("tmux -L {} ls\n", tmux.socket());
            std::fflush(stdout);
            wait_for_interrupt();
            return 0;
        }
        auto baseline_ls = vesk_ls;
        if (baseline) baseline_ls.argv[0] = baseline;
        std::vector<double> ours, theirs, before;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(timed_run(vesk_ls));
            theirs.push_back(timed_run(tmux_ls));
            if (baseline) before.push_back(timed_run(baseline_ls));
        }
        double a = median(ours), b = median(theirs);
        fmt::print("vesk_ls_{}_sessions {:.2f} ms\n", count, a);
        fmt::print("tmux_ls_{}_sessions {:.2f} ms\n", count, b);
        fmt::print("vesk_ls_vs_tmux_ls_{} {:.2f} ratio\n", count, a / b);
        if (baseline) {
            double c = median(before);
            fmt::print("baseline_ls_{}_sessions {:.2f} ms\n", count, c);
            fmt::print("baseline_ls_vs_tmux_ls_{} {:.2f} ratio\n", count, c / b);
        }
        fmt::print("veskd_list_reply_{}_sessions {:.2f} ms\n", count, median(list_replies(c, runs)));
        fmt::print("load_average_1min {:.2f} load\n", load_average());
    }
    return 0;
}
