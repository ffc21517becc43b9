#include "daemon/cluster/metrics.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vesk::daemon::cluster {
namespace {

wire::Timestamp now() {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t);
    return {s.count(), static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - s).count())};
}

void cpu_counters(std::uint64_t& busy, std::uint64_t& total) {
    std::ifstream in("/proc/stat");
    std::string cpu;
    std::uint64_t v[8] = {};
    in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    total = 0;
    for (auto x : v) total += x;
    busy = total - v[3] - v[4];  // idle and iowait
}

void memory(wire::NodeMetricsSample& s) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    std::uint64_t total = 0, available = 0, swap_total = 0, swap_free = 0;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:") total = value * 1024;
        else if (key == "MemAvailable:") available = value * 1024;
        else if (key == "SwapTotal:") swap_total = value * 1024;
        else if (key == "SwapFree:") swap_free = value * 1024;
    }
    s.mem_total = total;
    s.mem_used = total > available ? total - available : 0;
    s.swap_total = swap_total;
    s.swap_used = swap_total > swap_free ? swap_total - swap_free : 0;
}

void network(std::uint64_t& rx, std::uint64_t& tx) {
    std::ifstream in("/proc/net/dev");
    std::string line;
    rx = tx = 0;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = line.substr(0, colon);
        if (name.find("lo") != std::string::npos && name.find_first_not_of(" lo") == std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t v[9] = {};
        for (auto& x : v) fields >> x;
        rx += v[0];
        tx += v[8];
    }
}

void load(wire::NodeMetricsSample& s) {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    std::string five, fifteen, running;
    if (in >> one >> five >> fifteen >> running) {
        s.load_one = one;
        auto slash = running.find('/');
        if (slash != std::string::npos) s.runnable_tasks = static_cast<std::uint32_t>(std::stoul(running.substr(0, slash)));
    }
}

float percent(std::uint64_t part, std::uint64_t whole) {
    return whole ? static_cast<float>(100.0 * static_cast<double>(part) / static_cast<double>(whole)) : 0.0f;
}

}  // namespace

void NodeMetrics::sample() {
    wire::NodeMetricsSample s;
    s.at = now();
    Counters c;
    c.at = std::chrono::steady_clock::now();
    cpu_counters(c.cpu_busy, c.cpu_total);
    network(c.rx, c.tx);
    memory(s);
    load(s);
    s.logical_cpu_count = static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
    struct statvfs disk {};
    if (::statvfs("/", &disk) == 0) {
        s.disk_total = static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize;
        s.disk_used = s.disk_total - static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    }
    std::lock_guard lock(mutex_);
    if (last_) {
        s.cpu_pct = percent(c.cpu_busy - last_->cpu_busy, c.cpu_total - last_->cpu_total);
        double secs = std::chrono::duration<double>(c.at - last_->at).count();
        if (secs > 0) {
            s.net_rx_bps = static_cast<double>(c.rx - last_->rx) / secs;
            s.net_tx_bps = static_cast<double>(c.tx - last_->tx) / secs;
        }
    }
    last_ = c;
    samples_.push_back(s);
    while (samples_.size() > metrics_samples_kept) samples_.pop_front();
}

wire::NodeMetricsSummary NodeMetrics::summary() const {
    std::lock_guard lock(mutex_);
    wire::NodeMetricsSummary out;
    if (samples_.empty()) return out;
    out.current = samples_.back();
    double cpu = 0, mem = 0, swap = 0, rx = 0, tx = 0;
    for (const auto& s : samples_) {
        cpu += s.cpu_pct;
        mem += percent(s.mem_used, s.mem_total);
        swap += percent(s.swap_used, s.swap_total);
        rx += s.net_rx_bps;
        tx += s.net_tx_bps;
    }
    auto n = static_cast<double>(samples_.size());
    out.avg_cpu_pct = static_cast<float>(cpu / n);
    out.avg_mem_pct = static_cast<float>(mem / n);
    out.avg_swap_pct = static_cast<float>(swap / n);
    out.avg_net_rx_bps = rx / n;
    out.avg_net_tx_bps = tx / n;
    out.sample_count = static_cast<std::uint32_t>(samples_.size());
    return out;
}

std::vector<wire::NodeMetricsSample> NodeMetrics::history() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

}  // namespace vesk::daemon::cluster
