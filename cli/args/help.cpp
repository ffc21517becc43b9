#include <algorithm>

#include <fmt/format.h>

#include "cli/args/parse.hpp"

namespace vesk::args {

namespace {

constexpr std::string_view help_about = "Print this message or the help of the given subcommand(s)";
constexpr std::size_t column_gap = 2;

struct Row {
    std::string name;
    std::string text;
};

void write_rows(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.name.size());
    out += fmt::format("\n{}:\n", heading);
    for (const auto& row : rows) {
        if (row.text.empty()) {
            out += fmt::format("  {}\n", row.name);
        } else {
            out += fmt::format("  {:<{}}{}\n", row.name, width + column_gap, row.text);
        }
    }
}

// Help text followed by the notes help shows beside it.
std::string describe(const Arg& arg, const EnvFn& env) {
    std::vector<std::string> notes;
    if (!arg.env_var.empty()) {
        auto value = arg.env_value_hidden ? std::nullopt : env(arg.env_var);
        notes.push_back(value ? fmt::format("[env: {}={}]", arg.env_var, *value) : fmt::format("[env: {}]", arg.env_var));
    }
    if (arg.default_value) notes.push_back(fmt::format("[default: {}]", *arg.default_value));
    if (!arg.words.empty()) notes.push_back(fmt::format("[possible values: {}]", fmt::join(arg.words, ", ")));
    std::string text = arg.help_text;
    for (const auto& note : notes) text += (text.empty() ? "" : " ") + note;
    return text;
}

std::string option_name(const Arg& arg) {
    const std::string prefix = arg.short_name ? fmt::format("-{}, ", arg.short_name) : "    ";
    return prefix + arg.display();
}

}  // namespace

std::string render_usage(const Command& command, const std::string& path) {
    std::string usage = path;
    const bool has_optional = std::any_of(command.args.begin(), command.args.end(), [](const Arg& arg) {
        return !arg.positional && !arg.is_required;
    });
    if (has_optional) usage += " [OPTIONS]";
    for (const auto& arg : command.args) {
        if (!arg.positional && arg.is_required) usage.append(" ").append(arg.display());
    }
    for (const auto& arg : command.args) {
        if (arg.positional) usage.append(" ").append(arg.display());
    }
    if (!command.subcommands.empty()) usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return usage;
}

std::string render_help(const Command& command, const std::string& path, bool long_help, const EnvFn& env) {
    std::string out = long_help && command.long_about ? *command.long_about : command.about;
    out += fmt::format("\n\nUsage: {}\n", render_usage(command, path));

    std::vector<Row> commands;
    for (const auto& sub : command.subcommands) commands.push_back({sub.name, sub.about});
    if (!command.subcommands.empty()) commands.push_back({"help", std::string(help_about)});
    write_rows(out, "Commands", commands);

    std::vector<Row> positionals;
    std::vector<Row> options;
    for (const auto& arg : command.args) {
        if (arg.positional) {
            positionals.push_back({arg.display(), describe(arg, env)});
        } else {
            options.push_back({option_name(arg), describe(arg, env)});
        }
    }
    const bool more_with_long = !long_help && command.long_about;
    options.push_back({"-h, --help", more_with_long ? "Print help (see more with '--help')" : "Print help"});
    if (command.version) options.push_back({"-V, --version", "Print version"});
    write_rows(out, "Arguments", positionals);
    write_rows(out, "Options", options);
    return out;
}

}  // namespace vesk::args
