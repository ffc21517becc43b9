#include "app/core/profiles.hpp"

#include <fmt/format.h>

#include "app/core/token_vault.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

constexpr mode_t profiles_file_mode = 0600;
constexpr std::uint16_t default_port = 9178;

const json::Value* member(const json::Value& object, std::string_view name) {
    auto* members = object.get<json::Object>();
    if (!members) return nullptr;
    for (const auto& [key, value] : *members) {
        if (key == name) return &value;
    }
    return nullptr;
}

const std::string* text_member(const json::Value& object, std::string_view name) {
    auto* v = member(object, name);
    return v ? v->get<std::string>() : nullptr;
}

bool bool_member(const json::Value& object, std::string_view name) {
    auto* v = member(object, name);
    auto* b = v ? v->get<bool>() : nullptr;
    return b && *b;
}

// A non-negative JSON integer written without fraction or exponent.
std::optional<std::uint64_t> whole_member(const json::Value& object, std::string_view name) {
    auto* v = member(object, name);
    if (!v) return std::nullopt;
    if (auto* u = v->get<std::uint64_t>()) return *u;
    if (auto* i = v->get<std::int64_t>(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

std::vector<std::string> text_elements(const json::Value* array) {
    std::vector<std::string> out;
    if (auto* items = array ? array->get<json::Array>() : nullptr) {
        for (const auto& item : *items) {
            if (auto* s = item.get<std::string>()) out.push_back(*s);
        }
    }
    return out;
}

std::optional<std::string> non_empty_text(const json::Value& object, std::string_view name) {
    auto* s = text_member(object, name);
    if (!s || s->empty()) return std::nullopt;
    return *s;
}

std::optional<NodeEntry> node_entry_from_value(const json::Value& value) {
    auto* address = text_member(value, "address");
    if (!address) return std::nullopt;
    NodeEntry node;
    node.address = *address;
    if (auto* id = text_member(value, "node_id")) node.node_id = *id;
    if (auto* name = text_member(value, "display_name")) node.display_name = *name;
    node.addresses = text_elements(member(value, "addresses"));
    node.iroh_endpoint_id = non_empty_text(value, "iroh_endpoint_id");
    node.iroh_relay_url = non_empty_text(value, "iroh_relay_url");
    return node;
}

NodeEntry node_of_address(std::string address) {
    NodeEntry node;
    node.address = std::move(address);
    return node;
}

bool holds_object(const json::Value* array) {
    auto* items = array ? array->get<json::Array>() : nullptr;
    if (!items) return false;
    for (const auto& item : *items) {
        if (item.kind() == json::Value::Kind::Object) return true;
    }
    return false;
}

std::vector<NodeEntry> nodes_of_element(const json::Value& value) {
    std::vector<NodeEntry> nodes;
    auto* node_list = member(value, "nodes");
    if (holds_object(node_list)) {
        for (const auto& item : *node_list->get<json::Array>()) {
            if (auto node = node_entry_from_value(item)) nodes.push_back(std::move(*node));
        }
        return nodes;
    }
    auto* old_addresses = member(value, "addresses");
    if (auto* items = old_addresses ? old_addresses->get<json::Array>() : nullptr; items && !items->empty()) {
        for (auto& address : text_elements(old_addresses)) nodes.push_back(node_of_address(std::move(address)));
        return nodes;
    }
    // The single-address form of the oldest files.
    auto* host = text_member(value, "host");
    auto port = whole_member(value, "port").value_or(default_port);
    std::string first = fmt::format("{}:{}", host ? *host : std::string("127.0.0.1"), port);
    nodes.push_back(node_of_address(first));
    for (auto& extra : text_elements(node_list)) {
        if (extra != first) nodes.push_back(node_of_address(std::move(extra)));
    }
    return nodes;
}

void write_optional(json::Writer& w, const std::optional<std::string>& v) {
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

void write_profiles(json::Writer& w, const std::vector<ConnectionProfile>& profiles) {
    w.begin_array();
    for (const auto& p : profiles) {
        w.begin_object();
        w.key("name");
        w.string(p.name);
        w.key("nodes");
        w.begin_array();
        for (const auto& n : p.nodes) {
            w.begin_object();
            w.key("node_id");
            w.string(n.node_id);
            w.key("display_name");
            write_optional(w, n.display_name);
            w.key("address");
            w.string(n.address);
            w.key("addresses");
            w.begin_array();
            for (const auto& a : n.addresses) w.string(a);
            w.end_array();
            if (n.iroh_endpoint_id) {
                w.key("iroh_endpoint_id");
                w.string(*n.iroh_endpoint_id);
            }
            if (n.iroh_relay_url) {
                w.key("iroh_relay_url");
                w.string(*n.iroh_relay_url);
            }
            w.end_object();
        }
        w.end_array();
        w.key("token");
        w.string(p.token);
        w.key("is_default");
        w.boolean(p.is_default);
        w.key("use_tls");
        w.boolean(p.use_tls);
        w.key("updated_at");
        w.uint(p.updated_at);
        if (p.cluster_token) {
            w.key("cluster_token");
            w.string(*p.cluster_token);
        }
        w.end_object();
    }
    w.end_array();
}

}  // namespace

std::filesystem::path profiles_path(const std::filesystem::path& config_dir) {
    if (auto set = env_text(env_var_prefixed("PROFILES_PATH"))) return *set;
    return config_dir / "profiles.json";
}

std::optional<ConnectionProfile> profile_from_value(const json::Value& value) {
    auto* name = text_member(value, "name");
    auto* token = text_member(value, "token");
    if (!name || !token) return std::nullopt;
    ConnectionProfile p;
    p.name = *name;
    p.token = *token;
    p.is_default = bool_member(value, "is_default");
    p.use_tls = bool_member(value, "use_tls");
    p.updated_at = whole_member(value, "updated_at").value_or(0);
    if (auto* cluster = text_member(value, "cluster_token")) p.cluster_token = *cluster;
    p.nodes = nodes_of_element(value);
    return p;
}

std::vector<ConnectionProfile> load_profiles(const std::filesystem::path& path, const TokenVault& vault) {
    std::vector<ConnectionProfile> out;
    if (path.empty()) return out;
    auto text = read_whole_file(path);
    if (!text || !is_valid_utf8(*text)) return out;
    auto parsed = json::parse(*text);
    if (!parsed) return out;
    auto* items = parsed->get<json::Array>();
    if (!items) return out;
    for (const auto& item : *items) {
        auto profile = profile_from_value(item);
        if (!profile) continue;
        // A token that does not open with this user's key is unusable; the
        // profile stays so the user can enter the token again.
        profile->token = vault.unseal(profile->token).value_or("");
        if (profile->cluster_token) profile->cluster_token = vault.unseal(*profile->cluster_token);
        out.push_back(std::move(*profile));
    }
    return out;
}

std::string profiles_file_text(const std::vector<ConnectionProfile>& profiles) {
    std::string out;
    json::Writer w(out, json::Layout::pretty);
    write_profiles(w, profiles);
    return out;
}

std::string profiles_compact_text(const std::vector<ConnectionProfile>& profiles) {
    std::string text;
    json::Writer w(text);
    write_profiles(w, profiles);
    return text;
}

Status save_profiles(const std::filesystem::path& path, const std::vector<ConnectionProfile>& profiles,
                     const TokenVault& vault) {
    if (path.empty()) return fail("no path for the profiles");
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", path.parent_path().string())));
    }
    auto sealed = profiles;
    for (auto& p : sealed) {
        p.token = vault.seal(p.token);
        if (p.cluster_token) p.cluster_token = vault.seal(*p.cluster_token);
    }
    return write_file_atomically(path, profiles_file_text(sealed), profiles_file_mode);
}

void nodes_from_addresses(ConnectionProfile& profile) {
    if (!profile.nodes.empty() || profile.addresses.empty()) return;
    for (auto& address : profile.addresses) profile.nodes.push_back(node_of_address(std::move(address)));
    profile.addresses.clear();
}

const NodeEntry* find_node_client_by_key(const std::vector<ConnectionProfile>& profiles,
                                         const std::optional<std::string>& profile_name, std::string_view endpoint_id) {
    for (const auto& profile : profiles) {
        if (profile_name && profile.name != *profile_name) continue;
        for (const auto& node : profile.nodes) {
            if (node.iroh_endpoint_id && *node.iroh_endpoint_id == endpoint_id) return &node;
        }
    }
    return nullptr;
}

}  // namespace vesk::app
