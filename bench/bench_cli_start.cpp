// `vesk ls` against `tmux ls`, side by side in one run: each lists the same
// number of sessions from a running server of its own, alternately, and the
// median wall time of each is printed with their ratio. One "name value unit"
// line each. VESK_BENCH_RUNS sets the runs per command (default 60);
// VESK_BENCH_BASELINE names another `vesk` (an older build) timed alongside,
// so that a change is measured against what it replaces in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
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

void create_sessions(daemon::testing::WsClient& c, int count) {
    for (int i = 0; i < count; ++i) {
        rq::NewSession r;
        r.working_dir = "/";
        r.mode = wire::SessionMode::Pty;
        r.command = "sleep";
        r.arguments = std::vector<std::string>{"600"};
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
    fmt::print("load_average_1min {:.2f} load\n", load_average());
    for (int count : session_counts) {
        daemon::testing::Veskd veskd(token);
        daemon::testing::WsClient c(veskd.port());
        c.authenticate(token);
        create_sessions(c, count);
        bench::TmuxServer tmux("ls");
        for (int i = 0; i < count; ++i) tmux.run(fmt::format("new-session -d -s s{} sleep 600", i));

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
        fmt::print("load_average_1min {:.2f} load\n", load_average());
    }
    return 0;
}
