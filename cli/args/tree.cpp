#include "cli/args/tree.hpp"

#include <algorithm>
#include <cctype>

namespace vesk::args {

namespace {

std::string kebab(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::string upper(std::string id) {
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

}  // namespace

Arg opt(std::string id) {
    Arg arg;
    arg.long_name = kebab(id);
    arg.value_name = upper(id);
    arg.id = std::move(id);
    return arg;
}

Arg flag(std::string id) {
    Arg arg = opt(std::move(id));
    arg.kind = Kind::Flag;
    return arg;
}

Arg pos(std::string id) {
    Arg arg;
    arg.value_name = upper(id);
    arg.id = std::move(id);
    arg.positional = true;
    return arg;
}

std::string Arg::display() const {
    if (positional) {
        const auto name = (is_required ? "<" : "[") + value_name + (is_required ? ">" : "]");
        return action == Action::Append ? name + "..." : name;
    }
    std::string out = "--" + long_name;
    if (!is_flag()) out += " <" + value_name + ">";
    return out;
}

const Arg* Command::find_arg(std::string_view id) const {
    for (const auto& arg : args) {
        if (arg.id == id) return &arg;
    }
    return nullptr;
}

const Command* Command::find_subcommand(std::string_view word) const {
    for (const auto& sub : subcommands) {
        if (sub.name == word) return &sub;
        if (std::find(sub.aliases.begin(), sub.aliases.end(), word) != sub.aliases.end()) return &sub;
    }
    return nullptr;
}

const Command& with_members(const Command& command, std::deque<Command>& built) {
    if (!command.members) return command;
    Command& whole = built.emplace_back(command);
    whole.subcommands = command.members();
    whole.members = nullptr;
    return whole;
}

}  // namespace vesk::args
