// The page's answer to a daemon that asked for its diagnostics
// (`vesk:frontend-log-request`): passed on to the daemon unchanged.
#include "app/core/commands.hpp"
#include "app/core/state.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {
namespace {

Task<CommandAnswer> send_frontend_diagnostics_response(AppState& state, const Args& args) {
    VESK_ARG(auto request_text, args.required<std::string>("requestId"));
    VESK_ARG(auto lines, args.required<std::vector<std::string>>("lines"));
    VESK_ARG(auto error, args.optional<std::string>("error"));
    auto request_id = Uuid::parse(request_text);
    if (!request_id) co_return answer_error("invalid request_id: " + request_id.error().message());
    wire::ClientMessage response = wire::req::FrontendDiagnosticsResponse{*request_id, std::move(lines), std::move(error)};
    co_return co_await queue_request(state, std::move(response));
}

constexpr CommandRow rows[] = {
    {"send_frontend_diagnostics_response", send_frontend_diagnostics_response},
};

}  // namespace

std::span<const CommandRow> diagnostics_commands() { return rows; }

}  // namespace vesk::app
