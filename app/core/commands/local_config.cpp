// The local daemon's config.toml, read and edited without a daemon
// connection: the top-level keys the settings view shows. An edit rewrites
// the whole file; every value survives, comments and layout do not.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <toml++/toml.h>

#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/commands/local_daemon.hpp"
#include "app/core/state.hpp"
#include "util/files.hpp"
#include "update/local_update.hpp"
#include "wire/json_writer.hpp"
#include "wire/reading.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

constexpr const char* config_missing = "daemon config not found - is veskd installed and configured?";
constexpr mode_t config_mode = 0600;  // it holds the daemon's token

// Basic (double-quoted) strings, as the daemon's own writer gives them.
constexpr auto value_flags = toml::format_flags::none;

std::string key_text(std::string_view key) {
    bool bare = !key.empty() && std::ranges::all_of(key, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (bare) return std::string(key);
    std::ostringstream out;
    out << toml::toml_formatter(toml::value<std::string>(std::string(key)), value_flags);
    return out.str();
}

bool is_array_of_tables(const toml::node& node) {
    const auto* list = node.as_array();
    return list && !list->empty() && list->is_array_of_tables();
}

// An array of two or more values one value a line, each indented by four
// blanks and ended by a comma; shorter ones on one line.
std::string value_text(const toml::node& node) {
    if (const auto* list = node.as_array()) {
        if (list->empty()) return "[]";
        if (list->size() == 1) return "[" + value_text(*list->get(0)) + "]";
        std::string out = "[\n";
        for (const auto& element : *list) out += "    " + value_text(element) + ",\n";
        return out + "]";
    }
    std::ostringstream out;
    node.visit([&](const auto& v) { out << toml::toml_formatter(v, value_flags); });
    return out.str();
}

// Per table (by dotted path, "" for the root), the keys written first and in
// this order; the rest follow in byte order, which toml++ keeps them in.
using KeyOrders = std::map<std::string, std::vector<std::string_view>, std::less<>>;

std::vector<std::pair<std::string, const toml::node*>> keys_in_order(const toml::table& table, const KeyOrders& orders,
                                                                     const std::string& path) {
    static const std::vector<std::string_view> none;
    auto found = orders.find(path);
    const auto& first = found == orders.end() ? none : found->second;
    std::vector<std::pair<std::string, const toml::node*>> keys;
    for (auto name : first) {
        if (const auto* node = table.get(name)) keys.emplace_back(std::string(name), node);
    }
    for (const auto& [key, node] : table) {
        if (std::ranges::find(first, key.str()) == first.end()) keys.emplace_back(std::string(key.str()), &node);
    }
    return keys;
}

// A table's plain keys, then its sub-tables as sections.
void write_table(std::string& out, const toml::table& table, const std::string& path, const KeyOrders& orders) {
    auto keys = keys_in_order(table, orders, path);
    for (const auto& [key, node] : keys) {
        if (node->is_table() || is_array_of_tables(*node)) continue;
        out += key_text(key) + " = " + value_text(*node) + "\n";
    }
    for (const auto& [key, node] : keys) {
        std::string name = path.empty() ? key_text(key) : path + "." + key_text(key);
        if (const auto* sub = node->as_table()) {
            out += (out.empty() ? "[" : "\n[") + name + "]\n";
            write_table(out, *sub, name, orders);
        } else if (is_array_of_tables(*node)) {
            for (const auto& element : *node->as_array()) {
                out += (out.empty() ? "[[" : "\n[[") + name + "]]\n";
                write_table(out, *element.as_table(), name, orders);
            }
        }
    }
}

// Keys in byte order, unless `orders` says otherwise for a table.
std::string config_text(const toml::table& table, const KeyOrders& orders = {}) {
    std::string out;
    write_table(out, table, "", orders);
    return out;
}

// A join writes the keys its record holds in the record's order.
const KeyOrders join_key_orders = {
    {"", {"bind", "port", "token", "display_name"}},
    {"cluster", {"node_id", "peers", "peer_port", "cluster_token", "advertise_addresses", "display_name"}},
};

struct LocalDaemonConfig {
    std::string host;
    std::uint16_t port = 9178;
    std::string token;
    std::optional<std::string> display_name;
    std::optional<std::string> user_secret;
    std::string bind = "127.0.0.1";
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    bool persistent_sessions = false;
};

std::expected<toml::table, std::string> parse_config(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& err) {
        return std::unexpected("failed to parse daemon config: " + std::string(err.description()));
    }
}

constexpr std::string_view unreadable = "failed to parse daemon config: ";

// A TOML value as the JSON reader would describe it in a type error: a
// table, and a date-time, as a map.
json::Value as_described(const toml::node& node) {
    if (const auto* s = node.as_string()) return json::Value(s->get());
    if (const auto* i = node.as_integer()) return json::Value(static_cast<std::int64_t>(i->get()));
    if (const auto* f = node.as_floating_point()) return json::Value(f->get());
    if (const auto* b = node.as_boolean()) return json::Value(b->get());
    if (node.is_array()) return json::Value(json::Array{});
    return json::Value(json::Object{});
}

// "failed to parse daemon config: invalid type: {found}, expected {expected}"
std::string invalid_type(const toml::node& node, std::string_view expected) {
    return std::string(unreadable) + wire::invalid_type(as_described(node), expected);
}

// A key of the wrong type makes the whole file unreadable.
std::expected<std::optional<std::string>, std::string> text_key(const toml::table& t, const char* key) {
    const auto* node = t.get(key);
    if (!node) return std::optional<std::string>();
    const auto* text = node->as_string();
    if (!text) return std::unexpected(invalid_type(*node, "a string"));
    return std::optional<std::string>(text->get());
}

// A 16-bit port: an integer from 0 to 65535.
std::expected<std::optional<std::uint16_t>, std::string> port_value(const toml::table& t, const char* key) {
    const auto* node = t.get(key);
    if (!node) return std::optional<std::uint16_t>();
    const auto* number = node->as_integer();
    if (!number) return std::unexpected(invalid_type(*node, "u16"));
    if (number->get() < 0 || number->get() > 65535) {
        return std::unexpected(fmt::format("{}invalid value: integer `{}`, expected u16", unreadable, number->get()));
    }
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(number->get()));
}

struct ConfigFile {
    std::filesystem::path path;
    toml::table table;
};

// config.toml found, read and parsed; the first failure's text.
std::expected<ConfigFile, std::string> open_config() {
    auto path = update::local_daemon_config_path();
    if (!path) return std::unexpected(std::string("could not determine config directory"));
    auto text = read_whole_file(*path);
    if (!text) return std::unexpected(std::string(config_missing));
    auto table = parse_config(*text);
    if (!table) return std::unexpected(table.error());
    return ConfigFile{*path, std::move(*table)};
}

std::expected<LocalDaemonConfig, std::string> read_config() {
    auto file = open_config();
    if (!file) return std::unexpected(file.error());
    auto* table = &file->table;
    LocalDaemonConfig c;
    std::optional<std::string> token, bind;
    for (auto [field, key] : {std::pair{&token, "token"}, {&bind, "bind"}, {&c.display_name, "display_name"},
                              {&c.user_secret, "user_secret"}, {&c.default_pty_shell, "default_pty_shell"},
                              {&c.default_session_user, "default_session_user"}}) {
        auto value = text_key(*table, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    auto port = port_value(*table, "port");
    if (!port) return std::unexpected(port.error());
    if (*port) c.port = **port;
    if (const auto* persistent = table->get("persistent_sessions")) {
        if (!persistent->is_boolean()) return std::unexpected(invalid_type(*persistent, "a boolean"));
        c.persistent_sessions = *persistent->value<bool>();
    }
    if (bind) c.bind = *bind;
    c.host = local_host_of(c.bind);
    if (!token) return std::unexpected(std::string("daemon config has no token - ensure veskd has been configured"));
    c.token = std::move(*token);
    return c;
}

void optional_text(json::Writer& w, const char* key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

std::string config_json(const LocalDaemonConfig& c) {
    std::string out;
    json::Writer w(out, json::Layout::compact);
    w.begin_object();
    w.key("host");
    w.string(c.host);
    w.key("port");
    w.uint(c.port);
    w.key("token");
    w.string(c.token);
    optional_text(w, "display_name", c.display_name);
    optional_text(w, "user_secret", c.user_secret);
    w.key("bind");
    w.string(c.bind);
    optional_text(w, "default_pty_shell", c.default_pty_shell);
    optional_text(w, "default_session_user", c.default_session_user);
    w.key("persistent_sessions");
    w.boolean(c.persistent_sessions);
    w.end_object();
    return out;
}

CommandAnswer read_answer() {
    auto c = read_config();
    if (!c) return answer_error(c.error());
    return config_json(*c);
}

struct ConfigEdit {
    std::optional<std::string> display_name, user_secret;
    std::optional<std::uint16_t> port;
    std::optional<std::string> bind, default_pty_shell, default_session_user;
    std::optional<bool> persistent_sessions;
};

// An empty text removes the key; none leaves it.
void set_or_remove(toml::table& t, const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    if (v->empty()) {
        t.erase(key);
    } else {
        t.insert_or_assign(key, *v);
    }
}

CommandAnswer edit_config(const ConfigEdit& e) {
    auto file = open_config();
    if (!file) return answer_error(file.error());
    auto* table = &file->table;
    const auto* path = &file->path;
    set_or_remove(*table, "display_name", e.display_name);
    set_or_remove(*table, "user_secret", e.user_secret);
    if (e.port) table->insert_or_assign("port", static_cast<std::int64_t>(*e.port));
    if (e.bind) table->insert_or_assign("bind", *e.bind);
    set_or_remove(*table, "default_pty_shell", e.default_pty_shell);
    set_or_remove(*table, "default_session_user", e.default_session_user);
    if (e.persistent_sessions) {
        if (*e.persistent_sessions) {
            table->insert_or_assign("persistent_sessions", true);
        } else {
            table->erase("persistent_sessions");
        }
    }
    if (auto saved = write_file_atomically(*path, config_text(*table), config_mode); !saved) {
        return answer_error("failed to write config: " + system_reason(saved.error()));
    }
    return read_answer();
}

constexpr std::int64_t default_client_port = 9178;
constexpr std::int64_t default_peer_port = 9179;

std::expected<std::int64_t, std::string> port_key(const toml::table& t, const char* key, std::int64_t fallback) {
    auto port = port_value(t, key);
    if (!port) return std::unexpected(port.error());
    return *port ? std::int64_t{**port} : fallback;
}

// The `cluster` table's keys, checked for their types before anything changes.
std::expected<void, std::string> check_cluster_table(const toml::table& cluster) {
    for (const char* key : {"node_id", "cluster_token", "display_name"}) {
        if (auto v = text_key(cluster, key); !v) return std::unexpected(v.error());
    }
    for (const char* key : {"peers", "advertise_addresses"}) {
        const auto* node = cluster.get(key);
        if (!node) continue;
        const auto* list = node->as_array();
        if (!list) return std::unexpected(invalid_type(*node, "a sequence"));
        for (const auto& element : *list) {
            if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        }
    }
    return {};
}

toml::array text_array(const std::vector<std::string>& items) {
    toml::array out;
    for (const auto& i : items) out.push_back(i);
    return out;
}

}  // namespace

std::expected<std::string, std::string> write_join_config(const std::string& local_ip, const std::string& cluster_token,
                                                          const std::vector<std::string>& remote_peers) {
    auto file = open_config();
    if (!file) return std::unexpected(file.error());
    auto* table = &file->table;
    const auto* path = &file->path;
    // The file is read whole, as the daemon reads it: a top-level key of the
    // wrong type makes it unreadable, and nothing is written.
    for (const char* key : {"bind", "token", "display_name"}) {
        if (auto v = text_key(*table, key); !v) return std::unexpected(v.error());
    }
    auto port = port_key(*table, "port", default_client_port);
    if (!port) return std::unexpected(port.error());
    if (const auto* node = table->get("cluster"); node && !node->is_table()) {
        return std::unexpected(invalid_type(*node, "struct LocalClusterSection"));
    }
    if (!table->get("cluster")) table->insert("cluster", toml::table{{"peer_port", default_peer_port}});
    auto& cluster = *(*table)["cluster"].as_table();
    if (auto checked = check_cluster_table(cluster); !checked) return std::unexpected(checked.error());
    auto peer_port = port_key(cluster, "peer_port", default_peer_port);
    if (!peer_port) return std::unexpected(peer_port.error());
    // The daemon listens on these when the file names none; now it says so.
    if (!table->get("bind")) table->insert("bind", "127.0.0.1");
    if (!table->get("port")) table->insert("port", default_client_port);
    cluster.insert_or_assign("cluster_token", cluster_token);
    cluster.insert_or_assign("peers", text_array(remote_peers));
    cluster.insert_or_assign("advertise_addresses", text_array({fmt::format("{}:{}", local_ip, *port)}));
    if (auto saved = write_file_atomically(*path, config_text(*table, join_key_orders), config_mode); !saved) {
        return std::unexpected("failed to write config: " + system_reason(saved.error()));
    }
    return fmt::format("{}:{}", local_ip, *peer_port);
}

namespace {

Task<CommandAnswer> get_local_daemon_config(AppState&, const Args&) {
    std::function<CommandAnswer()> answer_work = read_answer;
    auto answer = co_await run_blocking(std::move(answer_work));
    co_return answer;
}

Task<CommandAnswer> update_local_daemon_config(AppState&, const Args& args) {
    ConfigEdit e;
    VESK_ARG(e.display_name, args.optional<std::string>("displayName"));
    VESK_ARG(e.user_secret, args.optional<std::string>("userSecret"));
    VESK_ARG(e.port, args.optional<std::uint16_t>("port"));
    VESK_ARG(e.bind, args.optional<std::string>("bind"));
    VESK_ARG(e.default_pty_shell, args.optional<std::string>("defaultPtyShell"));
    VESK_ARG(e.default_session_user, args.optional<std::string>("defaultSessionUser"));
    VESK_ARG(e.persistent_sessions, args.optional<bool>("persistentSessions"));
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [e] { return edit_config(e); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

Task<CommandAnswer> open_config_folder(AppState& state, const Args&) {
    auto path = update::local_daemon_config_path();
    if (!path) co_return answer_error("could not determine config directory");
    auto folder = path->parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (auto opened = state.host.open_url("file://" + folder.string()); !opened) {
        co_return answer_error("failed to open folder: " + opened.error().message());
    }
    co_return answer_value(json::Value(folder.string()));
}

const CommandRow rows[] = {
    {"get_local_daemon_config", get_local_daemon_config},
    {"update_local_daemon_config", update_local_daemon_config},
    {"open_config_folder", open_config_folder},
};

}  // namespace

std::span<const CommandRow> local_config_commands() { return rows; }

}  // namespace vesk::app
