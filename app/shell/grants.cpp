#include "app/shell/grants.hpp"

#include <array>
#include <initializer_list>

namespace vesk::app {
namespace {

constexpr std::string_view main_window = "main";
constexpr std::string_view shell_prefix = "plugin:";

struct GrantRow {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// One row per plugin; read with the front end's bridge in mind: this is
// everything the page may ask of the shell itself.
const std::initializer_list<GrantRow> grant_rows{
    {"app", {"version", "name", "identifier", "bundle_type", "shell_version", "register_listener", "remove_listener"}},
    {"clipboard", {"read_text", "write_text", "has_text", "read_files", "write_files", "has_files"}},
    {"dialog", {"open", "save", "message"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
              "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
              "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
              "is_checked", "set_checked", "set_icon"}},
    {"notification", {"is_permission_granted", "request_permission", "notify", "register_action_types",
                      "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                      "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
                      "permission_state"}},
    {"opener", {"open_url"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
              "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                "cursor_position", "theme", "is_always_on_top", "internal_toggle_maximize"}},
};

// The capability grants a few event commands more than once; any one admits.
struct RepeatedGrant {
    std::string_view command;
    int count;
};
constexpr std::array repeated_grants{
    RepeatedGrant{"plugin:event|emit", 3},
    RepeatedGrant{"plugin:event|listen", 3},
    RepeatedGrant{"plugin:event|emit_to", 2},
    RepeatedGrant{"plugin:event|unlisten", 2},
};

constexpr std::array opener_allowed_urls{"mailto:*", "tel:*", "http://*", "https://*"};

GrantTable build_table() {
    GrantTable table;
    const CommandGrant grant{{main_window}, {}, true};
    for (const GrantRow& row : grant_rows) {
        for (std::string_view command : row.commands) {
            std::string name = std::string(shell_prefix) + std::string(row.plugin) + "|" + std::string(command);
            table[name].push_back(grant);
        }
    }
    for (const RepeatedGrant& repeated : repeated_grants) {
        table[std::string(repeated.command)].assign(static_cast<std::size_t>(repeated.count), grant);
    }
    return table;
}

bool fits(const CommandGrant& grant, const Caller& caller) {
    if (grant.local_pages_only && !caller.own_page) return false;
    for (std::string_view pattern : grant.window_patterns) {
        if (glob_match(pattern, caller.window_label)) return true;
    }
    return false;
}

}  // namespace

const GrantTable& allowed_commands() {
    static const GrantTable table = build_table();
    return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Admission admit(std::string_view command, const Caller& caller) {
    if (!command.starts_with(shell_prefix)) return Admission::app_core;
    const GrantTable& table = allowed_commands();
    auto it = table.find(command);
    if (it == table.end()) return Admission::refused;
    for (const CommandGrant& grant : it->second) {
        if (fits(grant, caller)) return Admission::admitted;
    }
    return Admission::refused;
}

std::string refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Status check_open_url(std::string_view url) {
    for (std::string_view pattern : opener_allowed_urls) {
        if (glob_match(pattern, url)) return {};
    }
    return fail("Not allowed to open url " + std::string(url));
}

}  // namespace vesk::app
