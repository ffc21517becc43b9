#pragma once
// `vesk profile ...`: saved connection profiles. The options of `add` are its
// own; the root's connection options and their variables never fill them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::cli {

namespace cmd::profile {

struct Add {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
    bool tls = false;
    std::optional<std::vector<std::string>> nodes;  // every value split at ','
    bool operator==(const Add&) const = default;
};
struct List {
    bool operator==(const List&) const = default;
};
struct Remove {
    std::string name;
    bool operator==(const Remove&) const = default;
};
struct Use {
    std::string name;
    bool operator==(const Use&) const = default;
};
struct Show {
    std::optional<std::string> name;  // absent: the active or default profile
    bool operator==(const Show&) const = default;
};

}  // namespace cmd::profile

using ProfileCommands = std::variant<cmd::profile::Add, cmd::profile::List, cmd::profile::Remove,
                                     cmd::profile::Use, cmd::profile::Show>;

}  // namespace vesk::cli
