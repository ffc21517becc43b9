// Session histories, metrics history, exports, logs and the client list.

#include "wire/messages/session_history.hpp"

#include "wire/messages/groups.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::SessionHistory, "ServerMessage", "SessionHistory", "session_history",
                           field<&m::SessionHistory::session_id>("session_id"),
                           field<&m::SessionHistory::last_seq>("last_seq", defaulted),
                           field<&m::SessionHistory::lines>("lines"),
                           field<&m::SessionHistory::more>("more", defaulted),
                           field<&m::SessionHistory::total_rows>("total_rows", optional_defaulted),
                           field<&m::SessionHistory::start_row>("start_row", optional_defaulted),
                           field<&m::SessionHistory::generation>("generation", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionHistoryPage, "ServerMessage", "SessionHistoryPage", "session_history_page",
                           field<&m::SessionHistoryPage::session_id>("session_id"),
                           field<&m::SessionHistoryPage::generation>("generation"),
                           field<&m::SessionHistoryPage::start_row>("start_row"),
                           field<&m::SessionHistoryPage::total_rows>("total_rows"),
                           field<&m::SessionHistoryPage::lines>("lines"),
                           field<&m::SessionHistoryPage::stale>("stale"));
VESK_WIRE_DESCRIBE_VARIANT(m::NodeMetricsHistory, "ServerMessage", "NodeMetricsHistory", "node_metrics_history",
                           field<&m::NodeMetricsHistory::node_id>("node_id"),
                           field<&m::NodeMetricsHistory::samples>("samples"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionExport, "ServerMessage", "SessionExport", "session_export",
                           field<&m::SessionExport::session_id>("session_id"),
                           field<&m::SessionExport::filename>("filename"),
                           field<&m::SessionExport::content>("content"));
VESK_WIRE_DESCRIBE_VARIANT(m::DaemonLog, "ServerMessage", "DaemonLog", "daemon_log",
                           field<&m::DaemonLog::node_id>("node_id"), field<&m::DaemonLog::lines>("lines"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientList, "ServerMessage", "ClientList", "client_list",
                           field<&m::ClientList::clients>("clients"));
#define VESK_CLIENT_REPORT(Type, Wire)                                            \
    VESK_WIRE_DESCRIBE_VARIANT(m::Type, "ServerMessage", #Type, Wire,             \
                               field<&m::Type::client_id>("client_id"),           \
                               field<&m::Type::lines>("lines", defaulted),        \
                               field<&m::Type::error>("error", optional_defaulted))
VESK_CLIENT_REPORT(AppLog, "app_log");
VESK_CLIENT_REPORT(FrontendDiagnostics, "frontend_diagnostics");
#undef VESK_CLIENT_REPORT

#define VESK_CLIENT_REPORT_REQUEST(Type, Wire)                                    \
    VESK_WIRE_DESCRIBE_VARIANT(m::Type, "ServerMessage", #Type, Wire,             \
                               field<&m::Type::request_id>("request_id"),         \
                               field<&m::Type::lines>("lines", optional_defaulted))
VESK_CLIENT_REPORT_REQUEST(AppLogRequest, "app_log_request");
VESK_CLIENT_REPORT_REQUEST(FrontendDiagnosticsRequest, "frontend_diagnostics_request");
#undef VESK_CLIENT_REPORT_REQUEST

namespace vesk::wire::messages {

void add_session_history(BodyTable<ServerKind>& t) {
    t.add<msg::SessionHistory>();
    t.add<msg::SessionHistoryPage>();
    t.add<msg::NodeMetricsHistory>();
    t.add<msg::SessionExport>();
    t.add<msg::DaemonLog>();
    t.add<msg::ClientList>();
    t.add<msg::AppLog>();
    t.add<msg::FrontendDiagnostics>();
    t.add<msg::AppLogRequest>();
    t.add<msg::FrontendDiagnosticsRequest>();
}

}  // namespace vesk::wire::messages
