#pragma once
// Matching words against a command tree, and how every way out of a parse
// ends: usage errors on standard error with status 2, help and version on
// standard output with status 0.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cli/args/matches.hpp"
#include "cli/args/tree.hpp"

namespace vesk::args {

inline constexpr int exit_usage = 2;
inline constexpr int exit_ok = 0;

// A parse that ends the run: what to print where, and the exit status.
struct Exit {
    int status = exit_usage;
    std::string out;
    std::string err;
};

// Environment lookup; an empty value counts as not set.
using EnvFn = std::function<std::optional<std::string>(const std::string& name)>;
EnvFn process_env();

// `words` are the arguments after the program name.
std::expected<Matches, Exit> parse(const Command& root, std::span<const std::string> words, const EnvFn& env);

// A reading error rendered against `command` (its usage line), status 2.
Exit usage_error(const Command& command, const Error& error);

// The help of the command at `path` (root name first), -h or --help form.
std::string render_help(const Command& command, const std::string& path, bool long_help, const EnvFn& env);
std::string render_usage(const Command& command, const std::string& path);

}  // namespace vesk::args
