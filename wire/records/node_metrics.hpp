#pragma once
// The resource use of one cluster node: one sample, and the latest sample
// with averages. Sizes are bytes, rates bytes per second, `_pct` percent.

#include <cstdint>
#include <optional>

#include "wire/codec.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct NodeMetricsSample {
    Timestamp at;
    float cpu_pct = 0;
    std::uint64_t mem_used = 0;
    std::uint64_t mem_total = 0;
    std::uint64_t swap_used = 0;
    std::uint64_t swap_total = 0;  // 0 when the node has no swap
    double net_rx_bps = 0;
    double net_tx_bps = 0;
    std::uint64_t disk_used = 0;
    std::uint64_t disk_total = 0;
    std::uint32_t logical_cpu_count = 0;
    std::optional<double> load_one;
    std::optional<std::uint32_t> runnable_tasks;
    std::optional<float> cpu_pressure_pct;
    std::optional<float> memory_pressure_pct;
    std::optional<float> io_pressure_pct;
    std::optional<float> vesk_workload_cpu_pct;  // what our own processes use
    std::optional<std::uint64_t> vesk_workload_mem_used;

    bool operator==(const NodeMetricsSample&) const = default;
};

struct NodeMetricsSummary {
    NodeMetricsSample current;
    float avg_cpu_pct = 0;
    float avg_mem_pct = 0;
    float avg_swap_pct = 0;
    double avg_net_rx_bps = 0;
    double avg_net_tx_bps = 0;
    std::uint32_t sample_count = 0;

    bool operator==(const NodeMetricsSummary&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NodeMetricsSample);
VESK_WIRE_DECLARE(vesk::wire::NodeMetricsSummary);
