#include "cli/exchange.hpp"

#include "util/log.hpp"

namespace vesk::cli::exchange {

std::string_view operation_word(wire::RequestKind kind) {
    using K = wire::RequestKind;
    switch (kind) {
        case K::NewSession: return "new session";
        case K::ListSessions: return "list sessions";
        case K::Attach: return "attach";
        case K::KillSession: return "kill";
        case K::ClusterStatus: return "cluster status";
        case K::AdoptSession: return "adopt";
        case K::RenameNode: return "rename node";
        case K::DiscoverNodes: return "discover";
        case K::OpenTerminal: return "open terminal";
        case K::TagSession: return "tag session";
        case K::ListTeams: return "list teams";
        case K::GetTeam: return "get team";
        case K::CreateTeam: return "create team";
        case K::SpawnWorker: return "spawn worker";
        case K::DeleteTeam: return "delete team";
        case K::Handoff: return "handoff";
        case K::Assign: return "assign";
        case K::RelayTeamMessage: return "send";
        case K::GetTeamInbox: return "inbox";
        case K::GetTeamRoster: return "roster";
        case K::TeamMerge: return "merge";
        case K::ReportWorkerResult: return "report";
        case K::UpdateTeam: return "summary";
        case K::RefreshTeamLeader: return "refresh-context";
        case K::ListAgentModels: return "models";
        case K::TeamWait: return "wait";
        case K::ExportSession: return "export session";
        default: return wire::wire_name(kind);
    }
}

Error unexpected_reply(std::string_view operation, const wire::ServerMessage& reply) {
    std::string text = reply.diagnostic_text();
    log::get("vesk")->warn("unexpected response to {} msg={}", operation, text);
    return Error(fmt::format("unexpected response: {}", text));
}

}  // namespace vesk::cli::exchange
