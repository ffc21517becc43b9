#pragma once
// ServerMessage kinds with a session's output history and its pages, a
// node's metrics history, session exports, the daemon log, the connected
// clients, and app logs and front-end diagnostics with the daemon's requests
// for them. Tables in wire/messages/session_history.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/uuid.hpp"
#include "wire/records/client_notice.hpp"
#include "wire/records/node_metrics.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `session_history`: the tail of a session's output. While `more` is true
// further parts of the same answer follow; the three scrollback numbers,
// when all present, let the client page further back.
struct SessionHistory {
    static constexpr ServerKind kind = ServerKind::SessionHistory;
    Uuid session_id;
    std::uint64_t last_seq = 0;  // newest output chunk covered; 0: none
    std::vector<std::string> lines;
    bool more = false;
    std::optional<std::uint64_t> total_rows;
    std::optional<std::uint64_t> start_row;
    std::optional<std::uint64_t> generation;
    bool operator==(const SessionHistory&) const = default;
};

// `session_history_page`: older scrollback rows before a given row.
struct SessionHistoryPage {
    static constexpr ServerKind kind = ServerKind::SessionHistoryPage;
    Uuid session_id;
    std::uint64_t generation = 0;
    std::uint64_t start_row = 0;
    std::uint64_t total_rows = 0;
    std::vector<std::string> lines;
    bool stale = false;  // the generation asked for is gone: fetch the tail again
    bool operator==(const SessionHistoryPage&) const = default;
};

// `node_metrics_history`: a node's recorded samples.
struct NodeMetricsHistory {
    static constexpr ServerKind kind = ServerKind::NodeMetricsHistory;
    Uuid node_id;
    std::vector<NodeMetricsSample> samples;
    bool operator==(const NodeMetricsHistory&) const = default;
};

// `session_export`: a session's transcript and a file name for it.
struct SessionExport {
    static constexpr ServerKind kind = ServerKind::SessionExport;
    Uuid session_id;
    std::string filename;
    std::string content;
    bool operator==(const SessionExport&) const = default;
};

// `daemon_log`: lines of a node's daemon log; the node id is free text.
struct DaemonLog {
    static constexpr ServerKind kind = ServerKind::DaemonLog;
    std::string node_id;
    std::vector<std::string> lines;
    bool operator==(const DaemonLog&) const = default;
};

// `client_list`: the clients connected to the daemon.
struct ClientList {
    static constexpr ServerKind kind = ServerKind::ClientList;
    std::vector<ConnectedClientInfo> clients;
    bool operator==(const ClientList&) const = default;
};

// `app_log` and `frontend_diagnostics`: one app client's log or front-end
// diagnostics buffer, or why it could not deliver it.
template <ServerKind K>
struct ClientReport {
    static constexpr ServerKind kind = K;
    std::string client_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;
    bool operator==(const ClientReport&) const = default;
};
using AppLog = ClientReport<ServerKind::AppLog>;
using FrontendDiagnostics = ClientReport<ServerKind::FrontendDiagnostics>;

// `app_log_request` and `frontend_diagnostics_request`: the daemon asks this
// app for its newest lines (none: the app's own count); answered by
// `app_log_response` or `frontend_diagnostics_response`.
template <ServerKind K>
struct ClientReportRequest {
    static constexpr ServerKind kind = K;
    Uuid request_id;
    std::optional<std::uint32_t> lines;
    bool operator==(const ClientReportRequest&) const = default;
};
using AppLogRequest = ClientReportRequest<ServerKind::AppLogRequest>;
using FrontendDiagnosticsRequest = ClientReportRequest<ServerKind::FrontendDiagnosticsRequest>;

}  // namespace vesk::wire::msg
