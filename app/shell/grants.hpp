#pragma once
// The commands of the shell and its plugins ("plugin:<plugin>|<command>")
// that the window's page may call, and the URL scope of the opener. Both
// hosts admit every page call through here; nothing changes it at run time.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::app {

struct CommandGrant {
    std::vector<std::string_view> window_patterns;   // globs over window labels
    std::vector<std::string_view> webview_patterns;  // globs over web view labels
    bool local_pages_only = true;                    // only the app's own pages
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The 114 granted commands, all for the window "main", local pages only.
const GrantTable& allowed_commands();

struct Caller {
    std::string_view window_label;
    bool own_page = false;  // the page is served from the app's own origin
};

enum class Admission {
    app_core,  // not a shell command: goes to the core's dispatcher unchecked
    admitted,
    refused,
};

Admission admit(std::string_view command, const Caller& caller);

// "Command <name> not allowed by ACL"
std::string refusal_text(std::string_view command);

// Admits a URL for the opener: mailto:, tel:, http:// and https:// only;
// otherwise "Not allowed to open url <url>".
Status check_open_url(std::string_view url);

// Glob match: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vesk::app
