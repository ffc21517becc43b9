#pragma once
// `vesk project ...`. In Update an absent field means "leave unchanged" and
// an empty text means "clear"; `node` is text, not checked as a UUID.

#include <optional>
#include <string>
#include <variant>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::project {

struct Ls {
    bool operator==(const Ls&) const = default;
};
struct New {
    std::string name;
    std::string dir;  // as typed; the runner makes it absolute
    std::optional<std::string> description;
    std::optional<std::string> node;
    bool operator==(const New&) const = default;
};
struct Get {
    Uuid project_id;
    bool operator==(const Get&) const = default;
};
struct Update {
    Uuid project_id;
    std::optional<std::string> name;
    std::optional<std::string> dir;
    std::optional<std::string> description;
    std::optional<std::string> node;
    bool operator==(const Update&) const = default;
};
struct Rm {
    Uuid project_id;
    bool operator==(const Rm&) const = default;
};

}  // namespace cmd::project

using ProjectCommands =
    std::variant<cmd::project::Ls, cmd::project::New, cmd::project::Get, cmd::project::Update, cmd::project::Rm>;

}  // namespace vesk::cli
