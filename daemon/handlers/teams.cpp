// The agent team requests, each handed to the team service
// (daemon/teams/team_service.hpp). They touch the store, git and session
// programs, so they run off the network thread; the long waits among them
// return at once and are answered later.

#include "daemon/server/exchange.hpp"
#include "daemon/teams/team_service.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::daemon {
namespace {

namespace rq = wire::req;

TeamPeers peers_of(Exchange& x) {
    auto send = x.sender();
    return {.reply = [send](const wire::ServerMessage& m) { send(wire::write_server_message(m)); },
            .others = [&x](const wire::ServerMessage& m) { x.tell_others(m); },
            .team_watchers = [&x](const Uuid& team, const wire::ServerMessage& m) {
                x.tell_others(m, [&team](const Exchange& other) { return other.watches_team(team); });
            }};
}

template <class R, Status (TeamService::*Call)(const R&, const TeamPeers&)>
void serve(Exchange& x, const R& r) {
    if (auto done = (x.context().teams.*Call)(r, peers_of(x)); !done) x.fail(done.error().report());
}

// The asker hears of the team's messages from now on.
void messages(Exchange& x, const rq::GetTeamMessages& r) {
    x.watch_team(r.team_id);
    serve<rq::GetTeamMessages, &TeamService::messages>(x, r);
}

void list(Exchange& x, const rq::ListTeams&) {
    if (auto done = x.context().teams.list(peers_of(x)); !done) x.fail(done.error().report());
}

}  // namespace

std::vector<Route> team_routes() {
    return {
        on_worker<rq::CreateTeam, serve<rq::CreateTeam, &TeamService::create>>(),
        on_worker<rq::SpawnWorker, serve<rq::SpawnWorker, &TeamService::spawn_worker>>(),
        on_worker<rq::UpdateTeam, serve<rq::UpdateTeam, &TeamService::update>>(),
        on_worker<rq::RelayTeamMessage, serve<rq::RelayTeamMessage, &TeamService::relay>>(),
        on_worker<rq::ListTeams, list>(),
        on_worker<rq::GetTeam, serve<rq::GetTeam, &TeamService::get>>(),
        on_worker<rq::GetTeamRoster, serve<rq::GetTeamRoster, &TeamService::roster>>(),
        on_worker<rq::GetTeamMessages, messages>(),
        on_worker<rq::DeleteTeam, serve<rq::DeleteTeam, &TeamService::remove>>(),
        on_worker<rq::ReportWorkerResult, serve<rq::ReportWorkerResult, &TeamService::report>>(),
        on_worker<rq::Handoff, serve<rq::Handoff, &TeamService::handoff>>(),
        on_worker<rq::Assign, serve<rq::Assign, &TeamService::assign>>(),
        on_worker<rq::TeamMerge, serve<rq::TeamMerge, &TeamService::merge>>(),
        on_worker<rq::TeamWait, serve<rq::TeamWait, &TeamService::wait>>(),
        on_worker<rq::RefreshTeamLeader, serve<rq::RefreshTeamLeader, &TeamService::refresh_leader>>(),
        on_worker<rq::GetTeamInbox, serve<rq::GetTeamInbox, &TeamService::inbox>>(),
    };
}

}  // namespace vesk::daemon
