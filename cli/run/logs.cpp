#include "cli/run/logs.hpp"

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace l = cmd::logs;
using exchange::ask;

void print_log(const std::string& heading, const std::vector<std::string>& lines) {
    exchange::print_err(heading + "\n");
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    exchange::print_out(out);
}

// An app's report either carries its lines or says why it has none.
template <class Report>
Status print_report(const Report& report, std::string_view failed_what, std::string_view heading_what) {
    if (report.error) return fail(fmt::format("{} log fetch failed for {}: {}", failed_what, report.client_id, *report.error));
    print_log(fmt::format("[{} - client {}]", heading_what, report.client_id), report.lines);
    return {};
}

Status run(const l::Daemon& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto log, ask<msg::DaemonLog>(connection, req::GetDaemonLog{.lines = c.lines, .node_id = c.node}));
    print_log(fmt::format("[daemon log - node {}]", log.node_id), log.lines);
    return {};
}

Status run(const l::App& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto report, ask<msg::AppLog>(connection, req::GetAppLog{.client_id = c.client, .lines = c.lines}));
    return print_report(report, "app", "app log");
}

Status run(const l::Frontend& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto report, ask<msg::FrontendDiagnostics>(
                              connection, req::GetFrontendDiagnostics{.client_id = c.client, .lines = c.lines}));
    return print_report(report, "frontend", "frontend diagnostics");
}

}  // namespace

Status run_logs_command(const LogsCommand& command, connect::DaemonConnection& connection) {
    return std::visit([&](const auto& c) { return run(c, connection); }, command);
}

}  // namespace vesk::cli
