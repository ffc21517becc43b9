// The model-provider settings commands: whether the connected daemon has an
// OpenRouter key and where it comes from, and setting or clearing its key.
// The key passes through inside the one request, unchanged (an empty text
// clears the stored key); it is neither kept nor logged. The answer comes
// as `vesk:openrouter-settings`.
#include "app/core/commands.hpp"
#include "wire/requests/notes.hpp"

// Each body names its request before awaiting the queue: g++ 12 destroys a
// temporary in an awaited call twice.
namespace vesk::app {
namespace {

namespace req = wire::req;

Task<CommandAnswer> set_openrouter_settings(AppState& state, const Args& args) {
    VESK_ARG(auto key, args.optional<std::string>("apiKey"));
    wire::ClientMessage request = req::SetOpenRouterSettings{std::move(key)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> get_openrouter_settings(AppState& state, const Args&) {
    wire::ClientMessage request = req::GetOpenRouterSettings{};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"set_openrouter_settings", set_openrouter_settings},
    {"get_openrouter_settings", get_openrouter_settings},
};

}  // namespace

std::span<const CommandRow> openrouter_commands() { return rows; }

}  // namespace vesk::app
