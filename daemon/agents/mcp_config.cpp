#include "daemon/agents/mcp_config.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <toml++/toml.h>

#include "wire/json.hpp"

namespace vesk::daemon::agents {
namespace {

namespace fs = std::filesystem;
using wire::McpServerInfo;
using wire::McpServerScope;

// Configuration files are small; a larger one is not read.
constexpr std::uintmax_t max_config_bytes = 4 * 1024 * 1024;

std::optional<std::string> slurp(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > max_config_bytes) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const json::Value* v) {
    const auto* s = v ? v->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

// One server entry of Claude's JSON: stdio (command, args) or a URL (http, sse).
McpServerInfo from_json(const std::string& name, const json::Value& entry, McpServerScope scope) {
    McpServerInfo info{.name = name, .scope = scope};
    std::string type = text_of(json::find_member(entry, "type"));
    std::string url = text_of(json::find_member(entry, "url"));
    std::string command = text_of(json::find_member(entry, "command"));
    info.transport = !type.empty() ? type : !url.empty() ? "http" : "stdio";
    if (!url.empty()) {
        info.detail = url;
    } else {
        info.detail = command;
        if (const auto* args = json::find_member(entry, "args"); args && args->get<json::Array>()) {
            for (const auto& a : *args->get<json::Array>()) {
                if (const auto* s = a.get<std::string>()) info.detail += " " + *s;
            }
        }
    }
    return info;
}

void add_json_servers(const json::Value* servers, McpServerScope scope, std::vector<McpServerInfo>& out) {
    const auto* object = servers ? servers->get<json::Object>() : nullptr;
    if (!object) return;
    for (const auto& [name, entry] : *object) {
        if (entry.get<json::Object>()) out.push_back(from_json(name, entry, scope));
    }
}

std::optional<json::Value> read_json(const fs::path& p) {
    auto text = slurp(p);
    if (!text) return std::nullopt;
    auto v = json::parse(*text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

void add_codex_servers(const fs::path& config, std::vector<McpServerInfo>& out) {
    auto text = slurp(config);
    if (!text) return;
    toml::table root;
    try {
        root = toml::parse(*text);
    } catch (const toml::parse_error&) {
        return;
    }
    const auto* servers = root["mcp_servers"].as_table();
    if (!servers) return;
    for (const auto& [key, node] : *servers) {
        const auto* t = node.as_table();
        if (!t) continue;
        McpServerInfo info{.name = std::string(key.str()), .scope = McpServerScope::User};
        if (auto url = (*t)["url"].value<std::string>()) {
            info.transport = "http";
            info.detail = *url;
        } else {
            info.transport = "stdio";
            info.detail = (*t)["command"].value_or(std::string());
            if (const auto* args = (*t)["args"].as_array()) {
                for (const auto& a : *args) {
                    if (auto s = a.value<std::string>()) info.detail += " " + *s;
                }
            }
        }
        out.push_back(std::move(info));
    }
}

}  // namespace

std::vector<McpServerInfo> configured_mcp_servers(const fs::path& home, const std::optional<fs::path>& working_dir) {
    std::vector<McpServerInfo> out;
    add_codex_servers(home / ".codex" / "config.toml", out);
    auto user = read_json(home / ".claude.json");
    if (user) add_json_servers(json::find_member(*user, "mcpServers"), McpServerScope::User, out);
    if (working_dir && !working_dir->empty()) {
        if (auto folder = read_json(*working_dir / ".mcp.json")) {
            add_json_servers(json::find_member(*folder, "mcpServers"), McpServerScope::Project, out);
        }
        // Claude keeps the servers added for one folder under its path.
        if (const auto* projects = user ? json::find_member(*user, "projects") : nullptr) {
            std::string key = working_dir->lexically_normal().string();
            while (key.size() > 1 && key.back() == '/') key.pop_back();
            if (const auto* entry = json::find_member(*projects, key)) {
                add_json_servers(json::find_member(*entry, "mcpServers"), McpServerScope::Workspace, out);
            }
        }
    }
    // One entry per name: the narrowest scope wins, as the agents read them.
    std::vector<McpServerInfo> unique;
    std::set<std::string> seen;
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (seen.insert(it->name).second) unique.push_back(*it);
    }
    std::sort(unique.begin(), unique.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return unique;
}

}  // namespace vesk::daemon::agents
