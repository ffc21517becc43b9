#include "wire/records/node_metrics.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NodeMetricsSample, "NodeMetricsSample",
                   field<&NodeMetricsSample::at>("at"),
                   field<&NodeMetricsSample::cpu_pct>("cpu_pct"),
                   field<&NodeMetricsSample::mem_used>("mem_used"),
                   field<&NodeMetricsSample::mem_total>("mem_total"),
                   field<&NodeMetricsSample::swap_used>("swap_used"),
                   field<&NodeMetricsSample::swap_total>("swap_total"),
                   field<&NodeMetricsSample::net_rx_bps>("net_rx_bps"),
                   field<&NodeMetricsSample::net_tx_bps>("net_tx_bps"),
                   field<&NodeMetricsSample::disk_used>("disk_used"),
                   field<&NodeMetricsSample::disk_total>("disk_total"),
                   field<&NodeMetricsSample::logical_cpu_count>("logical_cpu_count"),
                   field<&NodeMetricsSample::load_one>("load_one", optional_defaulted),
                   field<&NodeMetricsSample::runnable_tasks>("runnable_tasks", optional_defaulted),
                   field<&NodeMetricsSample::cpu_pressure_pct>("cpu_pressure_pct", optional_defaulted),
                   field<&NodeMetricsSample::memory_pressure_pct>("memory_pressure_pct", optional_defaulted),
                   field<&NodeMetricsSample::io_pressure_pct>("io_pressure_pct", optional_defaulted),
                   field<&NodeMetricsSample::vesk_workload_cpu_pct>("vesk_workload_cpu_pct", optional_defaulted),
                   field<&NodeMetricsSample::vesk_workload_mem_used>("vesk_workload_mem_used", optional_defaulted));

VESK_WIRE_DESCRIBE(NodeMetricsSummary, "NodeMetricsSummary",
                   field<&NodeMetricsSummary::current>("current"),
                   field<&NodeMetricsSummary::avg_cpu_pct>("avg_cpu_pct"),
                   field<&NodeMetricsSummary::avg_mem_pct>("avg_mem_pct"),
                   field<&NodeMetricsSummary::avg_swap_pct>("avg_swap_pct"),
                   field<&NodeMetricsSummary::avg_net_rx_bps>("avg_net_rx_bps"),
                   field<&NodeMetricsSummary::avg_net_tx_bps>("avg_net_tx_bps"),
                   field<&NodeMetricsSummary::sample_count>("sample_count"));

VESK_WIRE_DEFINE(vesk::wire::NodeMetricsSample);
VESK_WIRE_DEFINE(vesk::wire::NodeMetricsSummary);
