#pragma once
// `vesk file ...`: paths are relative to the project's root, kept as typed.

#include <string>
#include <variant>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::file {

struct Ls {
    Uuid project_id;
    std::string path;  // "" is the project's root
};
struct Read {
    Uuid project_id;
    std::string path;
};
struct Write {
    Uuid project_id;
    std::string path;
    bool force = false;
};
struct Touch {
    Uuid project_id;
    std::string path;
};
struct Mkdir {
    Uuid project_id;
    std::string path;
};
struct Mv {
    Uuid project_id;
    std::string from;
    std::string to;
};
struct Cp {
    Uuid project_id;
    std::string from;
    std::string to;
};
struct Rm {
    Uuid project_id;
    std::string path;
};

}  // namespace cmd::file

using FileCommands = std::variant<cmd::file::Ls, cmd::file::Read, cmd::file::Write, cmd::file::Touch,
                                  cmd::file::Mkdir, cmd::file::Mv, cmd::file::Cp, cmd::file::Rm>;

}  // namespace vesk::cli
