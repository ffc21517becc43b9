#pragma once
// The saved connection profiles in "profiles.toml": load, save, find.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::cli {

// Every field tells "not set" apart from a value, so settings resolution can
// fall through to the next source.
struct Profile {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
    std::optional<bool> tls;
    std::optional<std::vector<std::string>> nodes;
    bool operator==(const Profile&) const = default;
};

struct Profiles {
    std::optional<std::string> default_profile;  // the `default` key; may name a missing profile
    std::map<std::string, Profile> profiles;     // ordered by name, byte by byte
    bool operator==(const Profiles&) const = default;
};

// config_dir()/profiles.toml.
Result<std::filesystem::path> profiles_path();

// A missing file is an empty set; an unreadable or malformed one an error
// ("reading {}" or "parsing {}").
Result<Profiles> load_profiles(const std::filesystem::path& path);
Result<Profiles> load_default_profiles();

// Creates the folder chain and replaces the file whole, atomically, mode 0600.
Status save_profiles(const Profiles& profiles, const std::filesystem::path& path);

// The TOML text save_profiles writes.
Result<std::string> profiles_to_toml(const Profiles& profiles);

// The named profile, else the default one; none when that name is missing.
// A given name always wins over the default.
const Profile* find_profile(const Profiles& profiles, const std::optional<std::string>& name);

}  // namespace vesk::cli
