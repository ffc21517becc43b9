#pragma once
// Small conversions from command-line values to what requests carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/team.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"

namespace vesk::cli {

// The canonical path when it exists here, else the current directory joined
// with the text (an absolute text stays itself), else the text unchanged.
std::string absolute_path_text(std::string_view text);

// The shell of `open`: --shell as given (an empty value stays empty), else
// $SHELL when set and not empty, else /bin/sh.
std::string shell_or_default(const std::optional<std::string>& shell);

// The UUID in the text; none when absent or not a UUID.
std::optional<Uuid> optional_uuid(const std::optional<std::string>& text);

// "true" or "false"; none when absent.
std::optional<std::string> flag_text(std::optional<bool> flag);

// --permission-mode: "bypass", "acceptEdits", "accept_edits", "accept-edits"
// or "plan", exactly; anything else fails with "invalid --permission-mode".
Result<std::optional<wire::TeamPermissionMode>> parse_permission_mode(const std::optional<std::string>& text);

// --agent, --model, --custom-cmd and --arg as one agent; `args` absent when no --arg.
wire::TeamAgent team_agent_from_options(AgentChoice kind, const std::optional<std::string>& model,
                                        const std::optional<std::string>& custom_cmd,
                                        const std::vector<std::string>& args);

// --tier through the tier words; absent stays absent.
Result<std::optional<wire::ModelTier>> parse_tier_option(const std::optional<std::string>& tier);

}  // namespace vesk::cli
