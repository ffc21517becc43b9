#include "cli/local_config.hpp"

#include <fmt/format.h>
#include "cli/settings_files.hpp"
#include "cli/settings_toml.hpp"

namespace vesk::cli {
namespace {

constexpr std::size_t update_array_fields = 5;

Result<toml::table> read_toml_table(const std::filesystem::path& path) {
    auto text = with_context(read_utf8_file(path), [&] { return fmt::format("reading {}", display_path(path)); });
    if (!text) return fail(std::move(text.error()));
    return with_context(parse_toml_text(*text), [&] { return fmt::format("parsing {}", display_path(path)); });
}

// A plain name, or the general enumeration form: a table with exactly one
// key, the name, holding an empty table or an empty array.
std::optional<UpdateChannel> read_channel(const toml::node& node) {
    auto by_name = [](std::string_view name) -> std::optional<UpdateChannel> {
        if (name == "semi-stable") return UpdateChannel::semi_stable;
        if (name == "unstable") return UpdateChannel::unstable;
        return std::nullopt;
    };
    if (auto* s = node.as_string()) return by_name(s->get());
    auto* table = node.as_table();
    if (!table || table->size() != 1) return std::nullopt;
    auto only = table->begin();  // its element lives inside the iterator
    const auto& [key, value] = *only;
    bool empty = (value.is_table() && value.as_table()->empty()) || (value.is_array() && value.as_array()->empty());
    if (!empty) return std::nullopt;
    return by_name(key.str());
}

bool read_update_field(RemoteUpdateSettings& s, std::size_t field, const toml::node& node) {
    switch (field) {
        case 0:
            if (!node.is_string()) return false;
            s.manifest_url = node.as_string()->get();
            return true;
        case 1: {
            auto channel = read_channel(node);
            if (!channel) return false;
            s.channel = *channel;
            return true;
        }
        case 2:
            if (!node.is_string()) return false;
            s.token = node.as_string()->get();
            return true;
        case 3:
            if (!node.is_boolean()) return false;
            s.auto_check = node.as_boolean()->get();
            return true;
        default:
            if (!node.is_integer() || node.as_integer()->get() < 0) return false;
            s.interval_secs = static_cast<std::uint64_t>(node.as_integer()->get());
            return true;
    }
}

constexpr std::string_view update_fields[update_array_fields] = {"manifest_url", "channel", "token", "auto_check",
                                                                 "interval_secs"};

std::optional<RemoteUpdateSettings> read_update_value(const toml::node& node) {
    RemoteUpdateSettings s;
    if (auto* table = node.as_table()) {
        for (std::size_t f = 0; f < update_array_fields; ++f) {
            if (auto* value = table->get(update_fields[f]); value && !read_update_field(s, f, *value)) {
                return std::nullopt;
            }
        }
        return s;
    }
    if (auto* array = node.as_array()) {
        if (array->size() > update_array_fields) return std::nullopt;
        for (std::size_t f = 0; f < array->size(); ++f) {
            if (!read_update_field(s, f, *array->get(f))) return std::nullopt;
        }
        return s;
    }
    return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> daemon_config_path() {
    VESK_TRY(auto dir, config_dir());
    return dir / "config.toml";
}

Result<std::optional<std::string>> read_config_token(const std::filesystem::path& path) {
    VESK_TRY(auto table, read_toml_table(path));
    if (auto* token = table.get_as<std::string>("token")) return std::optional<std::string>(token->get());
    return std::optional<std::string>();
}

std::uint16_t read_config_port(const std::filesystem::path& path) {
    constexpr std::uint16_t default_port = 9178;
    auto table = read_toml_table(path);
    if (!table) return default_port;
    auto* port = table->get_as<std::int64_t>("port");
    if (!port || port->get() < 1 || port->get() > 65535) return default_port;
    return static_cast<std::uint16_t>(port->get());
}

std::optional<RemoteUpdateSettings> read_update_settings(const std::filesystem::path& path) {
    auto table = read_toml_table(path);
    if (!table) return std::nullopt;
    auto* update = table->get("update");
    if (!update) return std::nullopt;
    return read_update_value(*update);
}

std::optional<RemoteUpdateSettings> read_local_update_settings() {
    auto path = daemon_config_path();
    if (!path) return std::nullopt;
    return read_update_settings(*path);
}

}  // namespace vesk::cli
