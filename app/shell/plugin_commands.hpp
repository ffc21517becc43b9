#pragma once
// The shell's own commands that the page may call once admitted
// (grants.hpp decides that): app identity, clipboard text, dialogs,
// notifications, the URL opener and the window's title.
#include <string_view>

#include "app/core/app_core.hpp"
#include "app/core/shell_host.hpp"
#include "app/shell/app_context.hpp"
#include "wire/json.hpp"

namespace vesk::app {

// Runs `name` ("plugin:clipboard|read_text"); a granted command that this
// shell does not offer answers "Command <name> is not available in this shell".
void run_plugin_command(std::string_view name, const json::Value& args, ShellHost& host,
                        const AppContext& context, AnswerFn done);

}  // namespace vesk::app
