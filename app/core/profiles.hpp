#pragma once
// The saved connection profiles (profiles.json): their records, where the
// file lies, the forgiving load, the whole-list save and the JSON forms.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/codec.hpp"
#include "wire/json.hpp"

namespace vesk::app {

class TokenVault;

struct NodeEntry {
    std::string node_id;
    std::optional<std::string> display_name;
    std::string address;
    std::vector<std::string> addresses;
    std::optional<std::string> iroh_endpoint_id;
    std::optional<std::string> iroh_relay_url;
    bool operator==(const NodeEntry&) const = default;
};

struct ConnectionProfile {
    std::string name;
    std::vector<NodeEntry> nodes;
    std::vector<std::string> addresses;  // older form: read, never written
    std::string token;
    bool is_default = false;
    bool use_tls = false;
    std::uint64_t updated_at = 0;  // ms since the Unix epoch, stamped by the front end
    std::optional<std::string> cluster_token;
    bool operator==(const ConnectionProfile&) const = default;
};

// One tunnel endpoint of a connect call (`irohNodes`).
struct IrohNodeArg {
    std::string id;
    std::optional<std::string> relay_url;
    bool operator==(const IrohNodeArg&) const = default;
};

// Where the store looks: PROFILES_PATH (through the two prefixes) wins, else
// `config_dir`/profiles.json.
std::filesystem::path profiles_path(const std::filesystem::path& config_dir);

// Never fails: a missing, unreadable or malformed file is the empty list;
// elements without a text `name` and `token` are dropped.
std::vector<ConnectionProfile> load_profiles(const std::filesystem::path& path, const TokenVault& vault);

// Writes the whole list (tokens sealed), atomically and readable by the user
// only. The caller decides whether a failure matters (the commands ignore it).
Status save_profiles(const std::filesystem::path& path, const std::vector<ConnectionProfile>& profiles,
                     const TokenVault& vault);

// The file's pretty text with the tokens as given (the vault seals them
// before this is called).
std::string profiles_file_text(const std::vector<ConnectionProfile>& profiles);

// The answer of `get_profiles`: the file's members in its order, compact,
// plain tokens.
std::string profiles_compact_text(const std::vector<ConnectionProfile>& profiles);

// The forgiving reading of one element of the file (older forms migrated).
std::optional<ConnectionProfile> profile_from_value(const json::Value& value);

// A profile with no nodes gets one node per address; `addresses` is emptied.
void nodes_from_addresses(ConnectionProfile& profile);

// The first node, in profile then node order, whose tunnel endpoint id is
// `endpoint_id`; only the profile named `profile_name` is searched when one
// is given.
const NodeEntry* find_node_client_by_key(const std::vector<ConnectionProfile>& profiles,
                                         const std::optional<std::string>& profile_name, std::string_view endpoint_id);

}  // namespace vesk::app

VESK_WIRE_DECLARE(vesk::app::NodeEntry);
VESK_WIRE_DECLARE(vesk::app::ConnectionProfile);
VESK_WIRE_DECLARE(vesk::app::IrohNodeArg);
