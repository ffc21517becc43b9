#include "cli/conversions.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/connect/utf8.hpp"
#include "wire/model_tier.hpp"

namespace vesk::cli {

namespace {

constexpr const char* fallback_shell = "/bin/sh";

std::string path_text(const std::filesystem::path& path) { return connect::utf8_lossy(path.native()); }

template <class Agent>
wire::TeamAgent built_in(std::optional<std::vector<std::string>> args, const std::optional<std::string>& model) {
    return Agent{.args = std::move(args), .model = model};
}

}  // namespace

std::string absolute_path_text(std::string_view text) {
    std::error_code ec;
    std::filesystem::path path{std::string(text)};
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) return path_text(canonical);
    auto current = std::filesystem::current_path(ec);
    if (ec) return std::string(text);
    return path_text(current / path);
}

std::string shell_or_default(const std::optional<std::string>& shell) {
    if (shell) return *shell;
    const char* login_shell = std::getenv("SHELL");
    if (login_shell && *login_shell) return login_shell;
    return fallback_shell;
}

std::optional<Uuid> optional_uuid(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto id = Uuid::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

std::optional<std::string> flag_text(std::optional<bool> flag) {
    if (!flag) return std::nullopt;
    return *flag ? "true" : "false";
}

Result<std::optional<wire::TeamPermissionMode>> parse_permission_mode(const std::optional<std::string>& text) {
    using Mode = wire::TeamPermissionMode;
    if (!text) return std::optional<Mode>();
    const std::string& t = *text;
    if (t == "bypass") return std::optional<Mode>(Mode::Bypass);
    if (t == "acceptEdits" || t == "accept_edits" || t == "accept-edits") return std::optional<Mode>(Mode::AcceptEdits);
    if (t == "plan") return std::optional<Mode>(Mode::Plan);
    return fail("invalid --permission-mode");
}

wire::TeamAgent team_agent_from_options(AgentChoice kind, const std::optional<std::string>& model,
                                        const std::optional<std::string>& custom_cmd,
                                        const std::vector<std::string>& args) {
    std::optional<std::vector<std::string>> given;
    if (!args.empty()) given = args;
    namespace a = wire::team_agent;
    switch (kind) {
        case AgentChoice::Claude: return built_in<a::Claude>(std::move(given), model);
        case AgentChoice::Codex: return built_in<a::Codex>(std::move(given), model);
        case AgentChoice::OpenCode: return built_in<a::OpenCode>(std::move(given), model);
        case AgentChoice::OpenRouter: return built_in<a::OpenRouter>(std::move(given), model);
        case AgentChoice::Copilot: return built_in<a::Copilot>(std::move(given), model);
        case AgentChoice::Llama: return built_in<a::Llama>(std::move(given), model);
        case AgentChoice::Custom: break;
    }
    // The parser makes --custom-cmd required with --agent custom.
    return a::Custom{.command = custom_cmd.value_or(""), .args = std::move(given)};
}

Result<std::optional<wire::ModelTier>> parse_tier_option(const std::optional<std::string>& tier) {
    if (!tier) return std::optional<wire::ModelTier>();
    auto parsed = wire::parse_model_tier(*tier);
    if (!parsed) return fail(wire::unknown_tier_message(*tier));
    return parsed;
}

}  // namespace vesk::cli
