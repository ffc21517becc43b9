// get_profiles, save_profile, rename_profile, delete_profile: the saved
// profiles in AppState, written whole to profiles.json after each change.
#include "app/core/commands.hpp"
#include "app/core/state.hpp"
#include "util/log.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk_app_lib::commands::connection"); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i` (valid input: the argument reader checked it).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { len = 1; return b; }
    len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// Trims white space as Unicode defines it.
std::string trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(s, start, len))) break;
        start += len;
    }
    std::size_t end = start;
    std::size_t last_kept_end = start;
    while (end < s.size()) {
        std::size_t len = 0;
        char32_t c = decode_at(s, end, len);
        end += len;
        if (!is_white_space(c)) last_kept_end = end;
    }
    return std::string(s.substr(start, last_kept_end - start));
}

Task<CommandAnswer> get_profiles_command(AppState& state, const Args&) {
    co_return profiles_compact_text(state.profiles);
}

Task<CommandAnswer> save_profile_command(AppState& state, const Args& args) {
    VESK_ARG(auto profile, args.required<ConnectionProfile>("profile"));
    logger()->info("save_profile: saving profile name={} is_default={}", profile.name, profile.is_default);
    nodes_from_addresses(profile);
    if (profile.is_default) {
        for (auto& p : state.profiles) p.is_default = false;
    }
    auto it = std::find_if(state.profiles.begin(), state.profiles.end(),
                           [&](const ConnectionProfile& p) { return p.name == profile.name; });
    if (it != state.profiles.end()) {
        *it = std::move(profile);
    } else {
        state.profiles.push_back(std::move(profile));
    }
    state.save_profiles_now();
    co_return answer_null();
}

Task<CommandAnswer> rename_profile_command(AppState& state, const Args& args) {
    VESK_ARG(auto old_name, args.required<std::string>("oldName"));
    VESK_ARG(auto new_name, args.required<std::string>("newName"));
    logger()->info("rename_profile: renaming profile old_name={} new_name={}", old_name, new_name);
    std::string trimmed = trim_unicode(new_name);
    if (trimmed.empty()) co_return answer_error("Name cannot be empty");
    auto named = [&](const std::string& name) {
        return std::find_if(state.profiles.begin(), state.profiles.end(),
                            [&](const ConnectionProfile& p) { return p.name == name; });
    };
    if (old_name != trimmed && named(trimmed) != state.profiles.end()) {
        co_return answer_error("A profile named \"" + trimmed + "\" already exists");
    }
    auto it = named(old_name);
    if (it == state.profiles.end()) co_return answer_error("Profile \"" + old_name + "\" not found");
    it->name = trimmed;
    state.save_profiles_now();
    co_return answer_null();
}

Task<CommandAnswer> delete_profile_command(AppState& state, const Args& args) {
    VESK_ARG(auto name, args.required<std::string>("name"));
    logger()->info("delete_profile: deleting profile name={}", name);
    std::erase_if(state.profiles, [&](const ConnectionProfile& p) { return p.name == name; });
    state.save_profiles_now();
    co_return answer_null();
}

constexpr CommandRow rows[] = {
    {"get_profiles", get_profiles_command},
    {"save_profile", save_profile_command},
    {"rename_profile", rename_profile_command},
    {"delete_profile", delete_profile_command},
};

}  // namespace

std::span<const CommandRow> profile_commands() { return rows; }

}  // namespace vesk::app
