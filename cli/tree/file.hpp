#pragma once
// `vesk file ...`: paths are relative to the project's root, kept as typed.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::file {

struct Ls {
    Uuid project_id;
    std::string path;  // "" is the project's root
    bool operator==(const Ls&) const = default;
};
struct Read {
    Uuid project_id;
    std::string path;
    bool operator==(const Read&) const = default;
};
struct Write {
    Uuid project_id;
    std::string path;
    bool force = false;
    bool operator==(const Write&) const = default;
};
struct Touch {
    Uuid project_id;
    std::string path;
    bool operator==(const Touch&) const = default;
};
struct Mkdir {
    Uuid project_id;
    std::string path;
    bool operator==(const Mkdir&) const = default;
};
struct Mv {
    Uuid project_id;
    std::string from;
    std::string to;
    bool operator==(const Mv&) const = default;
};
struct Cp {
    Uuid project_id;
    std::string from;
    std::string to;
    bool operator==(const Cp&) const = default;
};
struct Rm {
    Uuid project_id;
    std::string path;
    bool operator==(const Rm&) const = default;
};

// A local file sent whole into the project, bytes unchanged.
struct Upload {
    Uuid project_id;
    std::filesystem::path local;
    std::string path;
    bool operator==(const Upload&) const = default;
};
// A project file fetched in chunks into a local file.
struct Download {
    Uuid project_id;
    std::string path;
    std::optional<std::filesystem::path> output;  // absent: the file's name in the current directory
    bool operator==(const Download&) const = default;
};

}  // namespace cmd::file

using FileCommands = std::variant<cmd::file::Ls, cmd::file::Read, cmd::file::Write, cmd::file::Touch,
                                  cmd::file::Mkdir, cmd::file::Mv, cmd::file::Cp, cmd::file::Rm,
                                  cmd::file::Upload, cmd::file::Download>;

}  // namespace vesk::cli
