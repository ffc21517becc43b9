// The agent requests beside the session ones: the models an agent can run.
// Agent sessions themselves start through `new_session` (handlers/sessions.cpp).

#include <chrono>

#include "daemon/agents/agent_sessions.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/sessions/session_info.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

void list_models(Exchange& x, const rq::ListAgentModels& r) {
    m::AgentModelList out{.provider = r.provider, .fetched_at = to_timestamp(std::chrono::system_clock::now())};
    auto* agents = x.context().agents;
    // No provider named: every provider's models.
    for (auto p : {wire::AgentProvider::Claude, wire::AgentProvider::Codex, wire::AgentProvider::OpenCode,
                   wire::AgentProvider::OpenRouter}) {
        if (r.provider && !r.provider->empty() && *r.provider != wire::wire_name(p)) continue;
        if (!agents) break;
        auto models = agents->models(p);
        out.models.insert(out.models.end(), models.begin(), models.end());
    }
    x.reply(out);
}

}  // namespace

std::vector<Route> agent_routes() {
    return {
        on<rq::ListAgentModels, list_models>(),
    };
}

}  // namespace vesk::daemon
