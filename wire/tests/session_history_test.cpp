// Frames of the session history, metrics history, export, log and client list kinds.

#include <gtest/gtest.h>

#include "wire/tests/fixtures.hpp"

namespace vesk::wire {
namespace {

using testing::check_fixtures;
using testing::Fixture;

TEST(SessionHistoryMessages, ReadWithTheirPresenceRules) {
    const Fixture cases[] = {
        {R"({"type":"session_history","session_id":"$U","lines":[]})", "SessionHistory { session_id: $U, last_seq: 0, lines: [], more: false, total_rows: None, start_row: None, generation: None }"},
        {R"({"type":"session_history","session_id":"$U","last_seq":null,"lines":[]})", "error: invalid type: null, expected u64"},
        {R"({"type":"session_history","session_id":"$U","total_rows":null,"lines":["a"],"more":true,"start_row":4,"generation":2})", "SessionHistory { session_id: $U, last_seq: 0, lines: [\"a\"], more: true, total_rows: None, start_row: Some(4), generation: Some(2) }"},
        {R"({"type":"session_history","session_id":"$U"})", "error: missing field `lines`"},
        {R"({"type":"session_history"})", "error: missing field `session_id`"},
        {R"({"type":"session_history","more":false,"more":false})", "error: duplicate field `more`"},
        {R"({"type":"session_history","Session_Id":"$U","lines":[],"x":{"y":[null]}})", "error: missing field `session_id`"},
        {R"(["session_history","$U"])", "error: invalid length 2, expected struct variant ServerMessage::SessionHistory with 7 elements"},
        {R"(["session_history"])", "error: invalid length 0, expected struct variant ServerMessage::SessionHistory with 7 elements"},
        {R"(["session_history","$U",1,[],false,null,null,null,1])", "error: invalid length 8, expected 7 elements in sequence"},
        {R"(["session_history","$U",1,["x"]])", "SessionHistory { session_id: $U, last_seq: 1, lines: [\"x\"], more: false, total_rows: None, start_row: None, generation: None }"},
        {R"({"type":"session_history","session_id":"$U","lines":["a",7]})", "error: invalid type: integer `7`, expected a string"},
        {R"({"type":"session_history_page","session_id":"$U","generation":1,"start_row":0,"total_rows":9,"lines":[],"stale":0})", "error: invalid type: integer `0`, expected a boolean"},
        {R"({"type":"session_history_page","session_id":"$U","generation":1,"start_row":0,"total_rows":9,"lines":[],"stale":true})", "SessionHistoryPage { session_id: $U, generation: 1, start_row: 0, total_rows: 9, lines: [], stale: true }"},
        {R"(["session_history_page","$U",1,0,9,[]])", "error: invalid length 5, expected struct variant ServerMessage::SessionHistoryPage with 6 elements"},
        {R"({"type":"node_metrics_history","node_id":"g6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b","samples":[]})", "error: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 1"},
        {R"({"type":"node_metrics_history","node_id":"6f1e2d3c-4b5a-4978-8a6b5c4d3e2f1a0b","samples":[]})", "error: UUID parsing failed: invalid group count: expected 5, found 4"},
        {R"({"type":"node_metrics_history","node_id":"abc","samples":[]})", "error: UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[["$T",1,1,2,0,0,1,0,3,4,8]]})", "NodeMetricsHistory { node_id: $U, samples: [NodeMetricsSample { at: 2024-05-01T09:03:07Z, cpu_pct: 1.0, mem_used: 1, mem_total: 2, swap_used: 0, swap_total: 0, net_rx_bps: 1.0, net_tx_bps: 0.0, disk_used: 3, disk_total: 4, logical_cpu_count: 8, load_one: None, runnable_tasks: None, cpu_pressure_pct: None, memory_pressure_pct: None, io_pressure_pct: None, vesk_workload_cpu_pct: None, vesk_workload_mem_used: None }] }"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[["$T",1,1,2,0,0,1,0,3,4]]})", "error: invalid length 10, expected struct NodeMetricsSample with 18 elements"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[["$T",1,1,2,0,0,1,0,3,4,8,null,null,null,null,null,null,null,1]]})", "error: invalid length 19, expected 18 elements in sequence"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"at":"$T","cpu_pct":7,"mem_used":-1}]})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"at":"$T","cpu_pct":7,"mem_used":1.5}]})", "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"cpu_pct":7}]})", "error: missing field `at`"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"at":"$T","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":1,"net_tx_bps":0,"disk_used":3,"disk_total":4,"logical_cpu_count":4294967296}]})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"at":"$T","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":1,"net_tx_bps":0,"disk_used":3,"disk_total":4,"logical_cpu_count":2,"load_one":null,"load_one":1}]})", "error: duplicate field `load_one`"},
        {R"({"type":"node_metrics_history","node_id":"$U","samples":[{"at":"$T","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":1,"net_tx_bps":0,"disk_used":3,"disk_total":4,"logical_cpu_count":2,"load_one":0.25,"runnable_tasks":3,"vesk_workload_mem_used":9}]})", "~load_one: Some(0.25), runnable_tasks: Some(3), cpu_pressure_pct: None, memory_pressure_pct: None, io_pressure_pct: None, vesk_workload_cpu_pct: None, vesk_workload_mem_used: Some(9) }"},
        {R"({"type":"session_export","session_id":"$U","filename":"f.txt","content":"c"})", "SessionExport { session_id: $U, filename: \"f.txt\", content: \"c\" }"},
        {R"(["session_export","$U","f.txt"])", "error: invalid length 2, expected struct variant ServerMessage::SessionExport with 3 elements"},
        {R"({"type":"daemon_log","node_id":"not-a-uuid","lines":["l"]})", "DaemonLog { node_id: \"not-a-uuid\", lines: [\"l\"] }"},
        {R"({"type":"client_list","clients":[]})", "ClientList { clients: [] }"},
        {R"(["client_list",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","peer":"127.0.0.1:5","connected_at":-1}]})", "ClientList { clients: [ConnectedClientInfo { connection_id: \"c1\", kind: None, name: None, peer: \"127.0.0.1:5\", connected_at: -1 }] }"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"kind":"cli"},"peer":"p","connected_at":9223372036854775807}]})", "~kind: Some(Cli { platform: None }), name: None, peer: \"p\", connected_at: 9223372036854775807 }"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"kind":"cli","platform":"windows-x64"},"peer":"p","connected_at":1}]})", "~kind: Some(Cli { platform: Some(\"windows-x64\") }),"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"kind":"app","platform":"p","app_version":"1"},"name":"n","peer":"p","connected_at":1}]})", "~kind: Some(App { platform: Some(\"p\"), app_version: Some(\"1\") }), name: Some(\"n\"),"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":{"platform":"p"},"peer":"p","connected_at":1}]})", "error: missing field `kind`"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","kind":null,"peer":"p","connected_at":9223372036854775808}]})", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"client_list","clients":[{"connection_id":"c1","peer":"p","connected_at":1.5}]})", "error: invalid type: floating point `1.5`, expected i64"},
        {R"({"type":"client_list","clients":[["c1"]]})", "error: invalid length 3, expected struct ConnectedClientInfo with 5 elements"},
        {R"({"type":"client_list","clients":[["c1",null,null,"p",1]]})", "~ConnectedClientInfo { connection_id: \"c1\", kind: None, name: None, peer: \"p\", connected_at: 1 }"},
        {R"({"type":"client_list","clients":[["c1",null,null,"p",1,2]]})", "error: invalid length 6, expected 5 elements in sequence"},
        {R"({"type":"app_log","client_id":"c"})", "AppLog { client_id: \"c\", lines: [], error: None }"},
        {R"(["app_log","c"])", "AppLog { client_id: \"c\", lines: [], error: None }"},
        {R"(["frontend_diagnostics","c",["a"],"bad"])", "FrontendDiagnostics { client_id: \"c\", lines: [\"a\"], error: Some(\"bad\") }"},
        {R"(["app_log_request","$U"])", "AppLogRequest { request_id: $U, lines: None }"},
        {R"({"type":"app_log_request","request_id":"$U","lines":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"app_log_request","request_id":"$U","lines":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"type":"frontend_diagnostics_request","request_id":"$U","lines":10.0})", "error: invalid type: floating point `10.0`, expected u32"},
        {R"({"type":"frontend_diagnostics_request","request_id":"$U","lines":10})", "FrontendDiagnosticsRequest { request_id: $U, lines: Some(10) }"},
    };
    check_fixtures(cases);
}

}  // namespace
}  // namespace vesk::wire
