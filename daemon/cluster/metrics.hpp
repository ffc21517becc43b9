#pragma once
// This node's load, sampled from /proc: the current sample, a summary over
// the kept history, and the history itself (an hour at one sample per 10 s).

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "wire/records/node_metrics.hpp"

namespace vesk::daemon::cluster {

inline constexpr std::size_t metrics_samples_kept = 360;
inline constexpr auto metrics_interval = std::chrono::seconds(10);

class NodeMetrics {
public:
    // Takes a sample (rates against the one before).
    void sample();
    wire::NodeMetricsSummary summary() const;
    std::vector<wire::NodeMetricsSample> history() const;

private:
    struct Counters {
        std::uint64_t cpu_busy = 0, cpu_total = 0, rx = 0, tx = 0;
        std::chrono::steady_clock::time_point at;
    };
    mutable std::mutex mutex_;
    std::optional<Counters> last_;
    std::deque<wire::NodeMetricsSample> samples_;
};

}  // namespace vesk::daemon::cluster
