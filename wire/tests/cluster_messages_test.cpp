// Frames of the cluster, node, error, notice and directory kinds and their records.

#include <gtest/gtest.h>

#include "wire/tests/fixtures.hpp"

namespace vesk::wire {
namespace {

using testing::check_fixtures;
using testing::Fixture;

TEST(ClusterMessages, ReadConfigurationAndAcknowledgements) {
    const Fixture cases[] = {
        {R"({"type":"cluster_config","node_id":"n1","peer_port":9179,"peers":[]})", "ClusterConfig { node_id: \"n1\", peer_port: 9179, peers: [], advertise_addresses: [], has_user_secret: false, default_pty_shell: None, cluster_token: None, commands: [], default_session_user: None, keyboard_shortcuts: {}, tunnel_enabled: false, tunnel_endpoint_id: None, tunnel_relay_url: None }"},
        {R"(["cluster_config","n1",9179,["p"]])", "ClusterConfig { node_id: \"n1\", peer_port: 9179, peers: [\"p\"], advertise_addresses: [], has_user_secret: false, default_pty_shell: None, cluster_token: None, commands: [], default_session_user: None, keyboard_shortcuts: {}, tunnel_enabled: false, tunnel_endpoint_id: None, tunnel_relay_url: None }"},
        {R"(["cluster_config","n1",1,[],["a"],true])", "~advertise_addresses: [\"a\"], has_user_secret: true, default_pty_shell: None,"},
        {R"(["cluster_config","n1",1,[],[],false,null,null,[],null,{},false,null,null,1])", "error: invalid length 14, expected 13 elements in sequence"},
        {R"(["cluster_config","n1",1])", "error: invalid length 2, expected struct variant ServerMessage::ClusterConfig with 13 elements"},
        {R"(["cluster_config"])", "error: invalid length 0, expected struct variant ServerMessage::ClusterConfig with 13 elements"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":65535,"peers":[]})", "~peer_port: 65535,"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":65536,"peers":[]})", "error: invalid value: integer `65536`, expected u16"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":-1,"peers":[]})", "error: invalid value: integer `-1`, expected u16"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":"1","peers":[]})", "error: invalid type: string \"1\", expected u16"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"cluster_token":null})", "~cluster_token: None,"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"has_user_secret":null})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"keyboard_shortcuts":null})", "error: invalid type: null, expected a map"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"commands":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"keyboard_shortcuts":{"k":"a","k":"b"}})", "~keyboard_shortcuts: {\"k\": \"b\"},"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"keyboard_shortcuts":{"k":1}})", "error: invalid type: integer `1`, expected a string"},
        {R"({"type":"cluster_config","peer_port":1})", "error: missing field `node_id`"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"tunnel_enabled":true,"tunnel_enabled":true})", "error: duplicate field `tunnel_enabled`"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"commands":[{"name":"sh","program":"/bin/sh"}]})", "~commands: [NodeCommand { name: \"sh\", program: \"/bin/sh\", args: [], enabled: true }],"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"commands":[{"name":"sh"}]})", "error: missing field `program`"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"commands":[{"name":"sh","program":"p","args":"-l"}]})", "error: invalid type: string \"-l\", expected a sequence"},
        {R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"commands":[["sh","p",[],false]]})", "~commands: [NodeCommand { name: \"sh\", program: \"p\", args: [], enabled: false }],"},
        {R"({"type":"daemon_update_ack","ok":true,"message":"m"})", "DaemonUpdateAck { node_id: None, ok: true, message: \"m\" }"},
        {R"({"type":"daemon_update_ack","node_id":null,"ok":true,"message":"m"})", "DaemonUpdateAck { node_id: None, ok: true, message: \"m\" }"},
        {R"({"type":"daemon_update_ack","message":"m"})", "error: missing field `ok`"},
        {R"(["daemon_update_ack"])", "error: invalid length 1, expected struct variant ServerMessage::DaemonUpdateAck with 3 elements"},
        {R"(["daemon_update_ack",null])", "error: invalid length 1, expected struct variant ServerMessage::DaemonUpdateAck with 3 elements"},
        {R"(["daemon_restart_ack",null,true])", "error: invalid length 2, expected struct variant ServerMessage::DaemonRestartAck with 3 elements"},
        {R"(["tls_setup_ack","n",false,"m"])", "TlsSetupAck { node_id: Some(\"n\"), ok: false, message: \"m\" }"},
        {R"(["tls_setup_ack","n",false,"m",1])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"tunnel_setup_ack","ok":true})", "error: missing field `message`"},
        {R"({"type":"tunnel_setup_ack","ok":true,"message":"m","node_id":"x"})", "TunnelSetupAck { ok: true, message: \"m\" }"},
        {R"(["tunnel_setup_ack",true])", "error: invalid length 1, expected struct variant ServerMessage::TunnelSetupAck with 2 elements"},
        {R"({"type":"redirect"})", "error: missing field `leader_address`"},
        {R"(["redirect","10.0.0.1:9178"])", "Redirect { leader_address: \"10.0.0.1:9178\" }"},
        {R"(["redirect"])", "error: invalid length 0, expected struct variant ServerMessage::Redirect with 1 element"},
        {R"({"type":"cluster_action_ack","action":"rename","ok":"yes","message":"m"})", "error: invalid type: string \"yes\", expected a boolean"},
        {R"({"type":"cluster_action_ack","action":"rename","ok":true,"message":"m"})", "ClusterActionAck { action: \"rename\", ok: true, message: \"m\" }"},
        {R"(["cluster_action_ack","a",true])", "error: invalid length 2, expected struct variant ServerMessage::ClusterActionAck with 3 elements"},
    };
    check_fixtures(cases);
}

TEST(ClusterMessages, ReadClusterInfo) {
    const Fixture cases[] = {
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[]}})", "ClusterStatus { cluster: ClusterInfo { node_id: $U, display_name: None, peers: [], version: None, addresses: [], default_pty_shell: None, default_session_user: None, daemon_hash: None, last_heartbeat: None, commands: [], build_date: None, client_artifact_count: 0, daemon_platforms: [], cli_version: None, metrics: None, tls_enabled: false, tunnel_endpoint_id: None, tunnel_relay_url: None } }"},
        {R"({"type":"cluster_status","cluster":["$U",null,[]]})", "ClusterStatus { cluster: ClusterInfo { node_id: $U, display_name: None, peers: [], version: None, addresses: [], default_pty_shell: None, default_session_user: None, daemon_hash: None, last_heartbeat: None, commands: [], build_date: None, client_artifact_count: 0, daemon_platforms: [], cli_version: None, metrics: None, tls_enabled: false, tunnel_endpoint_id: None, tunnel_relay_url: None } }"},
        {R"({"type":"cluster_status","cluster":["$U"]})", "error: invalid length 2, expected struct ClusterInfo with 18 elements"},
        {R"({"type":"cluster_status","cluster":[]})", "error: invalid length 0, expected struct ClusterInfo with 18 elements"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U"}})", "error: missing field `peers`"},
        {R"({"type":"cluster_status","cluster":{"Node_Id":"$U","peers":[],"role":"x"}})", "error: missing field `node_id`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":null}})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"addresses":null}})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"daemon_platforms":null}})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"tls_enabled":null}})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"client_artifact_count":4294967295}})", "~client_artifact_count: 4294967295,"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"client_artifact_count":4294967296}})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"client_artifact_count":1.5}})", "error: invalid type: floating point `1.5`, expected u32"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"last_heartbeat":null}})", "~last_heartbeat: None,"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"last_heartbeat":"yesterday"}})", "error: *"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","display_name":"box","peers":[{"id":"$U","role":"leader","address":"a:1","peer_address":"a:2"}]}})", "~peers: [NodeInfo { id: $U, display_name: None, role: Leader, address: \"a:1\", peer_address: \"a:2\", connected: true, last_heartbeat: None, version: None, platform: None, addresses: [], default_pty_shell: None, default_session_user: None, daemon_hash: None, commands: [], build_date: None, client_artifact_count: 0, daemon_platforms: [], cli_version: None, metrics: None, tls_enabled: false, tunnel_endpoint_id: None, tunnel_relay_url: None }],"},
    };
    check_fixtures(cases);
}

TEST(ClusterMessages, ReadPeerNodes) {
    const Fixture cases[] = {
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":"leader","address":"a","peer_address":"b","connected":null}]}})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":"leader","address":"a","peer_address":"b","connected":false}]}})", "~connected: false,"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":{"leader":null},"address":"a","peer_address":"b","addresses":null}]}})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":"member","address":"a","peer_address":"b"}]}})", "error: unknown variant `member`, expected `leader`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","peer_address":"b"}]}})", "error: missing field `role`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":"leader","address":"a","peer_address":"b","metrics":null,"metrics":null}]}})", "error: duplicate field `metrics`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[[]]}})", "error: invalid length 0, expected struct NodeInfo with 22 elements"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[["$U"]]}})", "error: invalid length 2, expected struct NodeInfo with 22 elements"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[["$U",null,"leader","a","b"]]}})", "~role: Leader, address: \"a\", peer_address: \"b\", connected: true,"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[["$U",null,"leader","a","b",true,null,null,null,[],null,null,null,[],null,0,[],null,null,false,null,null,1]]}})", "error: invalid length 23, expected 22 elements in sequence"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[{"id":"$U","role":"leader","address":"a","peer_address":"b","metrics":{"avg_cpu_pct":1}}]}})", "error: missing field `current`"},
    };
    check_fixtures(cases);
}

TEST(ClusterMessages, ReadNodeMetrics) {
    const Fixture cases[] = {
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"metrics":{"current":{"at":"$T","cpu_pct":12.5,"mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":1234,"net_tx_bps":0.5,"disk_used":3,"disk_total":4,"logical_cpu_count":8},"avg_cpu_pct":100,"avg_mem_pct":1,"avg_swap_pct":0,"avg_net_rx_bps":0,"avg_net_tx_bps":0,"sample_count":3}}})", "~metrics: Some(NodeMetricsSummary { current: NodeMetricsSample { at: 2024-05-01T09:03:07Z, cpu_pct: 12.5, mem_used: 1, mem_total: 2, swap_used: 0, swap_total: 0, net_rx_bps: 1234.0, net_tx_bps: 0.5, disk_used: 3, disk_total: 4, logical_cpu_count: 8, load_one: None, runnable_tasks: None, cpu_pressure_pct: None, memory_pressure_pct: None, io_pressure_pct: None, vesk_workload_cpu_pct: None, vesk_workload_mem_used: None }, avg_cpu_pct: 100.0, avg_mem_pct: 1.0, avg_swap_pct: 0.0, avg_net_rx_bps: 0.0, avg_net_tx_bps: 0.0, sample_count: 3 }),"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"metrics":{"current":null,"avg_cpu_pct":1,"avg_mem_pct":1,"avg_swap_pct":0,"avg_net_rx_bps":0,"avg_net_tx_bps":0,"sample_count":3}}})", "error: invalid type: null, expected struct NodeMetricsSample"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"metrics":{"current":{"at":"$T","cpu_pct":1,"mem_used":1,"mem_total":2,"swap_used":0,"swap_total":0,"net_rx_bps":1,"net_tx_bps":0,"disk_used":3,"logical_cpu_count":8}}}})", "error: missing field `disk_total`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"$U","peers":[],"metrics":{"sample_count":1,"sample_count":1}}})", "error: duplicate field `sample_count`"},
    };
    check_fixtures(cases);
}
TEST(NoticeMessages, ReadErrorsNoticesAndDirectories) {
    const Fixture cases[] = {
        {R"({"type":"error","message":"boom","session_id":"$U"})", "Error { message: \"boom\" }"},
        {R"({"type":"error"})", "error: missing field `message`"},
        {R"({"type":"error","message":"a","message":"b"})", "error: duplicate field `message`"},
        {R"(["error","boom"])", "Error { message: \"boom\" }"},
        {R"(["error"])", "error: invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
        {R"(["error","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        {R"({"type":"error","message":"q\"b\\n\n"})", "Error { message: \"q\\\"b\\\\n\\n\" }"},
        {R"({"type":"directory_listing","path":"/a","entries":["x","y"]})", "DirectoryListing { path: \"/a\", parent: None, entries: [\"x\", \"y\"] }"},
        {R"({"type":"directory_listing","path":"/a","parent":null,"entries":[]})", "DirectoryListing { path: \"/a\", parent: None, entries: [] }"},
        {R"({"type":"directory_listing","path":"/a/b","parent":"/a","entries":[]})", "DirectoryListing { path: \"/a/b\", parent: Some(\"/a\"), entries: [] }"},
        {R"({"type":"directory_listing","path":"/a"})", "error: missing field `entries`"},
        {R"({"type":"directory_listing","path":"/a","entries":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"directory_listing","path":"/a","entries":["x",3]})", "error: invalid type: integer `3`, expected a string"},
        {R"(["directory_listing","/a"])", "error: invalid length 2, expected struct variant ServerMessage::DirectoryListing with 3 elements"},
        {R"(["directory_listing","/a",null])", "error: invalid length 2, expected struct variant ServerMessage::DirectoryListing with 3 elements"},
        {R"(["directory_listing","/a",null,["x","y"]])", "DirectoryListing { path: \"/a\", parent: None, entries: [\"x\", \"y\"] }"},
        {R"(["directory_listing","/a",null,[],1])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"directory_created","path":"/a"})", "DirectoryCreated { path: \"/a\" }"},
        {R"({"type":"directory_created","path":7})", "error: invalid type: integer `7`, expected a string"},
        {R"({"type":"directory_created"})", "error: missing field `path`"},
        {R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"slow"}})", "ClientNotice { notice: ClientNotice { level: Warning, code: OutputLagged, message: \"slow\", detail: None, session_id: None } }"},
        {R"({"type":"client_notice","notice":{"level":"info","code":"cluster_owner_lookup","message":"m","detail":null,"session_id":null}})", "ClientNotice { notice: ClientNotice { level: Info, code: ClusterOwnerLookup, message: \"m\", detail: None, session_id: None } }"},
        {R"({"type":"client_notice","notice":{"level":{"warning":null},"code":"output_backpressure","message":"m","detail":"d","session_id":"$U"}})", "ClientNotice { notice: ClientNotice { level: Warning, code: OutputBackpressure, message: \"m\", detail: Some(\"d\"), session_id: Some($U) } }"},
        {R"({"type":"client_notice","notice":{"level":"error","code":"output_lagged","message":"m"}})", "error: unknown variant `error`, expected `info` or `warning`"},
        {R"({"type":"client_notice","notice":{"level":"info","message":"m"}})", "error: missing field `code`"},
        {R"({"type":"client_notice","notice":{"level":"info","code":null,"message":"m"}})", "error: invalid type: null, expected string or map"},
        {R"({"type":"client_notice","notice":{"level":{"info":null,"warning":null},"code":"output_lagged","message":"m"}})", "error: invalid value: map, expected map with a single key"},
        {R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged"}})", "error: missing field `message`"},
        {R"({"type":"client_notice"})", "error: missing field `notice`"},
        {R"({"type":"client_notice","notice":"x"})", "error: invalid type: string \"x\", expected struct ClientNotice"},
        {R"({"type":"client_notice","notice":["info","output_lagged","m"]})", "ClientNotice { notice: ClientNotice { level: Info, code: OutputLagged, message: \"m\", detail: None, session_id: None } }"},
        {R"({"type":"client_notice","notice":["info","output_lagged"]})", "error: invalid length 2, expected struct ClientNotice with 5 elements"},
        {R"({"type":"client_notice","notice":["info","output_lagged","m",null,null,1]})", "error: invalid length 6, expected 5 elements in sequence"},
    };
    check_fixtures(cases);
}

TEST(ClusterMessages, ClusterTokenNeverShowsInTheDiagnosticText) {
    auto m = parse_server_message(
        R"({"type":"cluster_config","node_id":"n1","peer_port":1,"peers":[],"cluster_token":"s3cret-token"})");
    ASSERT_TRUE(m) << m.error().text;
    std::string text = m->diagnostic_text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("cluster_token: Some("), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::wire
