#include "daemon/config.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/dirs.hpp"

namespace vesk::daemon {
namespace {

// Describes a value the way the error texts name what was met.
std::string describe(const toml::node& node) {
    if (auto s = node.as_string()) return fmt::format("string \"{}\"", s->get());
    if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
    if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
    if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
    if (node.is_array()) return "sequence";
    return "map";
}

Error invalid_type(std::string_view key, const toml::node& node, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {} for key `{}`", describe(node), expected, key));
}

struct Reader {
    std::optional<Error> error;

    void text(std::string_view key, const toml::node& node, std::string& out) {
        if (auto s = node.as_string()) out = s->get();
        else fault(invalid_type(key, node, "a string"));
    }
    void text(std::string_view key, const toml::node& node, std::optional<std::string>& out) {
        std::string value;
        text(key, node, value);
        if (!error) out = std::move(value);
    }
    void port(std::string_view key, const toml::node& node, std::uint16_t& out) {
        auto i = node.as_integer();
        if (!i) return fault(invalid_type(key, node, "u16"));
        if (i->get() < 0 || i->get() > 65535) {
            return fault(Error(fmt::format("invalid value: {}, expected u16 for key `{}`", describe(node), key)));
        }
        out = static_cast<std::uint16_t>(i->get());
    }
    void count(std::string_view key, const toml::node& node, std::optional<std::uint64_t>& out) {
        auto i = node.as_integer();
        if (!i) return fault(invalid_type(key, node, "u64"));
        if (i->get() < 0) {
            return fault(Error(fmt::format("invalid value: {}, expected u64 for key `{}`", describe(node), key)));
        }
        out = static_cast<std::uint64_t>(i->get());
    }
    void flag(std::string_view key, const toml::node& node, bool& out) {
        if (auto b = node.as_boolean()) out = b->get();
        else fault(invalid_type(key, node, "a boolean"));
    }
    void list(std::string_view key, const toml::node& node, std::vector<std::string>& out) {
        auto a = node.as_array();
        if (!a) return fault(invalid_type(key, node, "a sequence"));
        out.clear();
        for (const auto& item : *a) {
            auto s = item.as_string();
            if (!s) return fault(invalid_type(key, item, "a string"));
            out.push_back(s->get());
        }
    }
    void fault(Error e) {
        if (!error) error = std::move(e);
    }
};

void read_cluster(Reader& r, const toml::table& table, ClusterSettings& c) {
    for (const auto& [k, node] : table) {
        auto key = k.str();
        if (key == "node_id") r.text(key, node, c.node_id);
        else if (key == "peers") r.list(key, node, c.peers);
        else if (key == "peer_port") r.port(key, node, c.peer_port);
        else if (key == "cluster_token") r.text(key, node, c.cluster_token);
        else if (key == "advertise_addresses") r.list(key, node, c.advertise_addresses);
        else if (key == "display_name") r.text(key, node, c.display_name);
    }
}

void read_limits(Reader& r, const toml::table& table, LimitSettings& l) {
    for (const auto& [k, node] : table) {
        auto key = k.str();
        if (key == "unauthenticated_timeout_ms") r.count(key, node, l.unauthenticated_timeout_ms);
        else if (key == "max_unauthenticated") r.count(key, node, l.max_unauthenticated);
        else if (key == "max_unauthenticated_per_address") r.count(key, node, l.max_unauthenticated_per_address);
        else if (key == "idle_timeout_secs") r.count(key, node, l.idle_timeout_secs);
        else if (key == "log_max_bytes") r.count(key, node, l.log_max_bytes);
    }
}

void read_tasks(Reader& r, const toml::table& table, TaskSettings& t) {
    for (const auto& [k, node] : table) {
        auto key = k.str();
        if (key == "clock_offset_secs") r.count(key, node, t.clock_offset_secs);
        else if (key == "clock_rate") r.count(key, node, t.clock_rate);
    }
}

void read_openrouter(Reader& r, const toml::table& table, OpenRouterConfig& o) {
    for (const auto& [k, node] : table) {
        auto key = k.str();
        if (key == "api_key") r.text(key, node, o.api_key);
        else if (key == "base_url") r.text(key, node, o.base_url);
    }
}

void read_path(Reader& r, std::string_view key, const toml::node& node, std::optional<std::filesystem::path>& out) {
    std::optional<std::string> text;
    r.text(key, node, text);
    if (text) out = *text;
}

void read_tunnel(Reader& r, const toml::table& table, TunnelConfig& t) {
    for (const auto& [k, node] : table) {
        auto key = k.str();
        if (key == "enabled") r.flag(key, node, t.enabled);
        else if (key == "relay_url") r.text(key, node, t.relay_url);
        else if (key == "relay_ca") read_path(r, key, node, t.relay_ca);
        else if (key == "direct_path") r.flag(key, node, t.direct_path);
    }
}

}  // namespace

Result<std::filesystem::path> default_config_path() {
    VESK_TRY(auto dir, platform::config_dir());
    return dir / "config.toml";
}

Result<DaemonConfig> parse_config(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& err) {
        return fail(fmt::format("{} at line {}, column {}", err.description(), err.source().begin.line,
                                err.source().begin.column));
    }
    DaemonConfig c;
    Reader r;
    for (const auto& [k, node] : root) {
        auto key = k.str();
        if (key == "bind") r.text(key, node, c.bind);
        else if (key == "port") r.port(key, node, c.port);
        else if (key == "token") r.text(key, node, c.token);
        else if (key == "display_name") r.text(key, node, c.display_name);
        else if (key == "user_secret") r.text(key, node, c.user_secret);
        else if (key == "default_pty_shell") r.text(key, node, c.default_pty_shell);
        else if (key == "default_session_user") r.text(key, node, c.default_session_user);
        else if (key == "persistent_sessions") r.flag(key, node, c.persistent_sessions);
        else if (key == "claude_bin") r.text(key, node, c.claude_bin);
        else if (key == "default_working_dir") r.text(key, node, c.default_working_dir);
        else if (key == "tls_cert") read_path(r, key, node, c.tls_cert);
        else if (key == "tls_key") read_path(r, key, node, c.tls_key);
        else if (key == "cluster") {
            auto table = node.as_table();
            if (!table) {
                r.fault(invalid_type(key, node, "struct LocalClusterSection"));
                continue;
            }
            c.cluster.emplace();
            read_cluster(r, *table, *c.cluster);
        } else if (key == "limits") {
            auto table = node.as_table();
            if (!table) {
                r.fault(invalid_type(key, node, "struct LimitSettings"));
                continue;
            }
            read_limits(r, *table, c.limits);
        } else if (key == "tasks") {
            auto table = node.as_table();
            if (!table) {
                r.fault(invalid_type(key, node, "struct TaskSettings"));
                continue;
            }
            read_tasks(r, *table, c.tasks);
        } else if (key == "openrouter") {
            auto table = node.as_table();
            if (!table) {
                r.fault(invalid_type(key, node, "struct OpenRouterConfig"));
                continue;
            }
            read_openrouter(r, *table, c.openrouter);
        } else if (key == "tunnel") {
            auto table = node.as_table();
            if (!table) {
                r.fault(invalid_type(key, node, "struct TunnelConfig"));
                continue;
            }
            read_tunnel(r, *table, c.tunnel);
        }
    }
    if (r.error) return fail(std::move(*r.error));
    return c;
}

Result<DaemonConfig> load_config(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}: the file is missing or unreadable", path.string()));
    std::string text(std::istreambuf_iterator<char>(in), {});
    return with_context(parse_config(text), [&] { return fmt::format("parsing {}", path.string()); });
}

Status check_config(const DaemonConfig& config) {
    if (!config.token || config.token->empty()) {
        return fail("no token configured: set `token` in config.toml (clients authenticate with it)");
    }
    if (config.tls_cert.has_value() != config.tls_key.has_value()) {
        return fail("TLS needs both `tls_cert` and `tls_key`");
    }
    return {};
}

std::filesystem::path default_working_dir(const DaemonConfig& config) {
    if (config.default_working_dir && !config.default_working_dir->empty()) return *config.default_working_dir;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

}  // namespace vesk::daemon
