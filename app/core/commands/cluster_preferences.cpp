// The cluster's one set of page preferences: saved as the page sends it
// (the daemon stamps it) and asked for; the stored set comes back as
// vesk:cluster-preferences.
#include "app/core/commands.hpp"
#include "wire/requests/cluster.hpp"

namespace vesk::app {

namespace {

namespace req = wire::req;

Task<CommandAnswer> save_cluster_preferences(AppState& state, const Args& args) {
    VESK_ARG(auto preferences, args.required<wire::ClusterPreferences>("preferences"));
    wire::ClientMessage request = req::SetClusterPreferences{std::move(preferences)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> request_cluster_preferences(AppState& state, const Args&) {
    wire::ClientMessage request = req::GetClusterPreferences{};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"save_cluster_preferences", save_cluster_preferences},
    {"request_cluster_preferences", request_cluster_preferences},
};

}  // namespace

std::span<const CommandRow> cluster_preference_commands() { return rows; }

}  // namespace vesk::app
