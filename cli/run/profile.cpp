#include "cli/run/profile.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/profiles.hpp"
#include "cli/settings.hpp"

namespace vesk::cli {
namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

Result<std::string> add(Profiles profiles, const cmd::profile::Add& a, const std::filesystem::path& path) {
    Profile& p = profiles.profiles[a.name];
    if (a.host) p.host = a.host;
    if (a.port) p.port = a.port;
    if (a.token) p.token = a.token;
    if (a.tls) p.tls = true;
    if (a.nodes) p.nodes = a.nodes;
    if (profiles.profiles.size() == 1 && !profiles.default_profile) profiles.default_profile = a.name;
    VESK_TRY_STATUS(save_profiles(profiles, path));
    std::string out = fmt::format("Profile '{}' saved.\n", a.name);
    if (profiles.default_profile == a.name) out += "(Set as default.)\n";
    return out;
}

std::string list(const Profiles& profiles) {
    if (profiles.profiles.empty()) return "No profiles saved. Run: vesk profile add <name> --host ... --token ...\n";
    std::string out;
    for (const auto& [name, p] : profiles.profiles) {
        out += name;
        if (profiles.default_profile == name) out += " (default)";
        out += fmt::format("  {}:{}", p.host.value_or(default_host), p.port.value_or(connect::default_daemon_port));
        if (p.tls.value_or(false)) out += " tls";
        if (p.nodes) out += " nodes=" + joined(*p.nodes, ",");
        out += "\n";
    }
    return out;
}

Result<std::string> remove(Profiles profiles, const cmd::profile::Remove& r, const std::filesystem::path& path) {
    if (profiles.profiles.erase(r.name) == 0) return fail(fmt::format("profile '{}' not found", r.name));
    if (profiles.default_profile == r.name) profiles.default_profile.reset();
    VESK_TRY_STATUS(save_profiles(profiles, path));
    return fmt::format("Profile '{}' removed.\n", r.name);
}

Result<std::string> use(Profiles profiles, const cmd::profile::Use& u, const std::filesystem::path& path) {
    if (!profiles.profiles.contains(u.name)) {
        return fail(fmt::format("profile '{}' not found - run `vesk profile list` to see saved profiles", u.name));
    }
    profiles.default_profile = u.name;
    VESK_TRY_STATUS(save_profiles(profiles, path));
    return fmt::format("Default profile set to '{}'.\n", u.name);
}

Result<std::string> show(const Profiles& profiles, const cmd::profile::Show& s) {
    const std::optional<std::string>& name = s.name ? s.name : profiles.default_profile;
    if (!name) return fail("no profile specified and no default set");
    auto it = profiles.profiles.find(*name);
    if (it == profiles.profiles.end()) return fail(fmt::format("profile '{}' not found", *name));
    const Profile& p = it->second;
    std::string out = fmt::format("Profile: {}\n", *name);
    if (profiles.default_profile == *name) out += "  (default)\n";
    if (p.host) out += fmt::format("  host:  {}\n", *p.host);
    if (p.port) out += fmt::format("  port:  {}\n", *p.port);
    if (p.token) out += "  token: ****\n";
    if (p.tls.value_or(false)) out += "  tls:   true\n";
    if (p.nodes) out += fmt::format("  nodes: {}\n", joined(*p.nodes, ", "));
    return out;
}

bool only_reads(const ProfileCommands& command) {
    return std::holds_alternative<cmd::profile::List>(command) || std::holds_alternative<cmd::profile::Show>(command);
}

}  // namespace

Result<std::string> profile_command_output(const ProfileCommands& command, const std::filesystem::path& path) {
    auto loaded = load_profiles(path);
    if (!loaded) {
        if (!only_reads(command)) return fail(std::move(loaded.error()));
        loaded = Profiles{};
    }
    Profiles& profiles = *loaded;
    return std::visit(
        [&](const auto& c) -> Result<std::string> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::profile::Add>) return add(std::move(profiles), c, path);
            else if constexpr (std::is_same_v<C, cmd::profile::List>) return list(profiles);
            else if constexpr (std::is_same_v<C, cmd::profile::Remove>) return remove(std::move(profiles), c, path);
            else if constexpr (std::is_same_v<C, cmd::profile::Use>) return use(std::move(profiles), c, path);
            else return show(profiles, c);
        },
        command);
}

Status run_profile_command(const ProfileCommands& command) {
    VESK_TRY(auto path, profiles_path());
    VESK_TRY(std::string out, profile_command_output(command, path));
    exchange::print_out(out);
    return {};
}

}  // namespace vesk::cli
