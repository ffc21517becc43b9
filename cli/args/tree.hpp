#pragma once
// The declared command tree: commands with their arguments, written as data.
// A command's table reads like this:
//
//   Command{.name = "new", .about = "Create a new Claude session",
//           .args = {opt("dir").letter('d').default_to(".").help("...")}}

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/uuid.hpp"

namespace vesk::args {

// The index of a word in a fixed list (an enumeration read from its word).
struct ChoiceIndex {
    std::size_t index = 0;
    bool operator==(const ChoiceIndex&) const = default;
};

// One parsed value; which alternative an argument yields is fixed by its Kind.
using Value = std::variant<bool, std::string, std::uint16_t, std::uint32_t, std::uint64_t, Uuid,
                           std::filesystem::path, ChoiceIndex>;

enum class Kind {
    Flag,    // bool; no value on the command line ("true"/"false" from the environment)
    Text,    // std::string, any UTF-8 text, the empty text included
    U16,     // std::uint16_t, decimal, 0..=65535
    U32,     // std::uint32_t, decimal, 0..=4294967295
    U64,     // std::uint64_t, decimal
    Uuid,    // vesk::Uuid, any of its four text forms
    Path,    // std::filesystem::path, any non-empty bytes
    Word,    // std::string, one of `words`, exactly
    Choice,  // ChoiceIndex, the index of one of `words`, exactly
};

enum class Action {
    Set,     // at most one occurrence
    Append,  // every occurrence adds its value(s), in order
};

struct Arg {
    std::string id;
    std::string long_name;  // empty for a positional
    char short_name = 0;
    std::string value_name;
    Kind kind = Kind::Text;
    std::vector<std::string> words;  // Word and Choice
    Action action = Action::Set;
    bool positional = false;
    bool is_required = false;
    std::optional<std::string> default_value;  // text, converted like a typed value
    std::string env_var;                       // fallback when absent from the command line
    bool env_value_hidden = false;             // help names the variable, never its value
    std::optional<char> delimiter;
    std::vector<std::string> conflicts;                           // ids
    std::vector<std::pair<std::string, std::string>> required_if;  // (id, value typed)
    std::string help_text;                                        // empty: none

    Arg& letter(char c) { short_name = c; return *this; }
    Arg& named(std::string name) { long_name = std::move(name); return *this; }
    Arg& shown_as(std::string name) { value_name = std::move(name); return *this; }
    Arg& required() { is_required = true; return *this; }
    Arg& default_to(std::string text) { default_value = std::move(text); return *this; }
    Arg& env(std::string name) { env_var = std::move(name); return *this; }
    Arg& hide_env_value() { env_value_hidden = true; return *this; }
    Arg& split(char c) { delimiter = c; return *this; }
    Arg& repeated() { action = Action::Append; return *this; }
    Arg& conflicts_with(std::string other) { conflicts.push_back(std::move(other)); return *this; }
    Arg& required_if_eq(std::string other, std::string value) {
        required_if.emplace_back(std::move(other), std::move(value));
        return *this;
    }
    Arg& help(std::string text) { help_text = std::move(text); return *this; }

    Arg& text() { kind = Kind::Text; return *this; }
    Arg& u16() { kind = Kind::U16; return *this; }
    Arg& u32() { kind = Kind::U32; return *this; }
    Arg& u64() { kind = Kind::U64; return *this; }
    Arg& uuid() { kind = Kind::Uuid; return *this; }
    Arg& path() { kind = Kind::Path; return *this; }
    Arg& one_of(std::vector<std::string> list) { kind = Kind::Word; words = std::move(list); return *this; }
    Arg& choice(std::vector<std::string> list) { kind = Kind::Choice; words = std::move(list); return *this; }

    bool is_flag() const { return kind == Kind::Flag; }
    // How errors and help name the argument: "--port <PORT>", "--tls", "<SESSION>", "[TAG]...".
    std::string display() const;
};

// `--<id with - for _>` taking one text value shown as the upper-case id.
Arg opt(std::string id);
// `--<id with - for _>` taking no value: true when given, false otherwise.
Arg flag(std::string id);
// The next positional word, shown as the upper-case id.
Arg pos(std::string id);

struct Command {
    std::string name;
    std::vector<std::string> aliases;  // accepted, never listed
    std::string about;
    std::optional<std::string> long_about;  // --help shows it; -h and listings show `about`
    std::optional<std::string> version;     // the root only: adds -V/--version
    bool subcommand_required = false;
    bool help_when_empty = false;  // given no words at all: its help, as a usage error
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    // Set: the subcommands are built only when the command is reached (a
    // listing needs only its name and about), not at every start.
    std::vector<Command> (*members)() = nullptr;

    const Arg* find_arg(std::string_view id) const;
    const Command* find_subcommand(std::string_view word) const;  // names and aliases
};

// The command with its subcommands built: itself, or a copy kept in `built`.
const Command& with_members(const Command& command, std::deque<Command>& built);

// A list made of temporaries by moving them: a braced list copies each
// element (with everything below it), and the command tree is built at
// every start of the program.
template <class T, class... Items>
std::vector<T> list_of(Items&&... items) {
    std::vector<T> out;
    out.reserve(sizeof...(items));
    (out.push_back(T(std::forward<Items>(items))), ...);
    return out;
}

}  // namespace vesk::args
