#include "cli/profiles.hpp"

#include <fmt/format.h>
#include "util/env.hpp"
#include "cli/settings_files.hpp"
#include "cli/settings_toml.hpp"

namespace vesk::cli {
namespace {

constexpr std::size_t profile_array_fields = 5;

std::string where(const toml::node& node) {
    const auto& at = node.source().begin;
    return fmt::format("at line {}, column {}", at.line, at.column);
}

Error type_error(const toml::node& node, std::string_view key, std::string_view expected) {
    return Error(fmt::format("invalid type for `{}` {}: expected {}", key, where(node), expected));
}

Result<std::string> read_string(const toml::node& node, std::string_view key) {
    if (auto* s = node.as_string()) return s->get();
    return fail(type_error(node, key, "a string"));
}

Result<std::uint16_t> read_port(const toml::node& node, std::string_view key) {
    auto* i = node.as_integer();
    if (!i) return fail(type_error(node, key, "an integer"));
    if (i->get() < 0 || i->get() > 65535) {
        return fail(fmt::format("invalid value {} for `{}` {}: expected an integer from 0 to 65535", i->get(), key,
                                where(node)));
    }
    return static_cast<std::uint16_t>(i->get());
}

Result<bool> read_bool(const toml::node& node, std::string_view key) {
    if (auto* b = node.as_boolean()) return b->get();
    return fail(type_error(node, key, "a boolean"));
}

Result<std::vector<std::string>> read_string_list(const toml::node& node, std::string_view key) {
    auto* array = node.as_array();
    if (!array) return fail(type_error(node, key, "an array of strings"));
    std::vector<std::string> out;
    for (const auto& element : *array) {
        VESK_TRY(auto text, read_string(element, key));
        out.push_back(std::move(text));
    }
    return out;
}

// Fields in declaration order, for the table form and the array form alike.
constexpr std::string_view profile_fields[profile_array_fields] = {"host", "port", "token", "tls", "nodes"};

Status read_profile_field(Profile& p, std::size_t field, const toml::node& node, const std::string& key) {
    switch (field) {
        case 0: { VESK_TRY(p.host, read_string(node, key)); break; }
        case 1: { VESK_TRY(p.port, read_port(node, key)); break; }
        case 2: { VESK_TRY(p.token, read_string(node, key)); break; }
        case 3: { VESK_TRY(p.tls, read_bool(node, key)); break; }
        default: { VESK_TRY(p.nodes, read_string_list(node, key)); break; }
    }
    return {};
}

Result<Profile> read_profile(const toml::node& node, const std::string& name) {
    Profile p;
    std::string prefix = "profiles." + name + ".";
    if (auto* table = node.as_table()) {
        for (std::size_t f = 0; f < profile_array_fields; ++f) {
            if (auto* value = table->get(profile_fields[f])) {
                VESK_TRY_STATUS(read_profile_field(p, f, *value, prefix + std::string(profile_fields[f])));
            }
        }
        return p;
    }
    if (auto* array = node.as_array()) {
        if (array->size() < profile_array_fields) {
            return fail(fmt::format("invalid length {} for `profiles.{}` {}, expected struct Profile with 5 elements",
                                    array->size(), name, where(node)));
        }
        for (std::size_t f = 0; f < profile_array_fields; ++f) {
            VESK_TRY_STATUS(read_profile_field(p, f, *array->get(f), prefix + std::string(profile_fields[f])));
        }
        return p;
    }
    return fail(type_error(node, "profiles." + name, "struct Profile"));
}

Result<Profiles> read_profiles(const toml::table& root) {
    Profiles out;
    if (auto* value = root.get("default")) {
        VESK_TRY(out.default_profile, read_string(*value, "default"));
    }
    if (auto* value = root.get("profiles")) {
        auto* table = value->as_table();
        if (!table) return fail(type_error(*value, "profiles", "a table"));
        for (const auto& [key, node] : *table) {
            std::string name(key.str());
            VESK_TRY(auto profile, read_profile(node, name));
            out.profiles.emplace(std::move(name), std::move(profile));
        }
    }
    return out;
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string key_text(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_basic_string(key); }

// One element per line when there are two or more.
std::string string_array(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + toml_basic_string(items[0]) + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + toml_basic_string(item) + ",\n";
    return out + "]";
}

Status check_text(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("a string is not valid UTF-8");
    return {};
}

Status check_profiles_text(const Profiles& profiles) {
    if (profiles.default_profile) VESK_TRY_STATUS(check_text(*profiles.default_profile));
    for (const auto& [name, p] : profiles.profiles) {
        VESK_TRY_STATUS(check_text(name));
        for (const auto* text : {&p.host, &p.token}) {
            if (*text) VESK_TRY_STATUS(check_text(**text));
        }
        if (p.nodes) {
            for (const auto& node : *p.nodes) VESK_TRY_STATUS(check_text(node));
        }
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> profiles_path() {
    VESK_TRY(auto dir, config_dir());
    return dir / "profiles.toml";
}

Result<Profiles> load_profiles(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return Profiles{};
    auto text = with_context(read_utf8_file(path), [&] { return fmt::format("reading {}", display_path(path)); });
    if (!text) return fail(std::move(text.error()));
    auto parsed = [&]() -> Result<Profiles> {
        VESK_TRY(auto root, parse_toml_text(*text));
        return read_profiles(root);
    }();
    return with_context(std::move(parsed), [&] { return fmt::format("parsing {}", display_path(path)); });
}

Result<Profiles> load_default_profiles() {
    VESK_TRY(auto path, profiles_path());
    return load_profiles(path);
}

Result<std::string> profiles_to_toml(const Profiles& profiles) {
    VESK_TRY_STATUS(check_profiles_text(profiles));
    std::string out;
    if (profiles.default_profile) out += "default = " + toml_basic_string(*profiles.default_profile) + "\n";
    for (const auto& [name, p] : profiles.profiles) {
        if (!out.empty()) out += "\n";
        out += "[profiles." + key_text(name) + "]\n";
        if (p.host) out += "host = " + toml_basic_string(*p.host) + "\n";
        if (p.port) out += fmt::format("port = {}\n", *p.port);
        if (p.token) out += "token = " + toml_basic_string(*p.token) + "\n";
        if (p.tls) out += fmt::format("tls = {}\n", *p.tls);
        if (p.nodes) out += "nodes = " + string_array(*p.nodes) + "\n";
    }
    return out;
}

Status save_profiles(const Profiles& profiles, const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", display_path(parent))));
    }
    auto text = with_context(profiles_to_toml(profiles), [] { return "serializing profiles"; });
    if (!text) return fail(std::move(text.error()));
    return with_context(write_private_file(path, *text), [&] { return fmt::format("writing {}", display_path(path)); });
}

const Profile* find_profile(const Profiles& profiles, const std::optional<std::string>& name) {
    const std::optional<std::string>& wanted = name ? name : profiles.default_profile;
    if (!wanted) return nullptr;
    auto it = profiles.profiles.find(*wanted);
    return it == profiles.profiles.end() ? nullptr : &it->second;
}

}  // namespace vesk::cli
