#pragma once
// The shell's own commands that the page may call once admitted
// (grants.hpp decides that): app identity, clipboard, dialogs and message
// boxes, notifications, the URL opener, paths, events, images, menus, the
// tray, resources, and the window's and web view's state.
#include <string_view>

#include "app/core/app_core.hpp"
#include "app/shell/plugin_call.hpp"
#include "wire/json.hpp"

namespace vesk::app {

// Runs `name` ("plugin:clipboard|read_text"); a granted command that this
// shell does not offer answers "Command <name> is not available in this shell".
void run_plugin_command(std::string_view name, const json::Value& args, ShellParts& parts, AnswerFn done);

// Whether the shell answers `name` itself.
bool plugin_command_offered(std::string_view name);

}  // namespace vesk::app
