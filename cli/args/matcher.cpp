#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "cli/args/parse.hpp"
#include "cli/args/values.hpp"

namespace vesk::args {

namespace {

bool looks_like_negative_number(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && std::all_of(word.begin() + 1, word.end(), [](char c) {
               return c >= '0' && c <= '9';
           });
}

// A word that the matcher reads as an option, not as a value.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && !looks_like_negative_number(word);
}

std::vector<std::string> split_at(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto next = text.find(delimiter, start);
        pieces.emplace_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
    return pieces;
}

Error error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Matching of one command level: its words up to the chosen subcommand.
class Level {
public:
    Level(const Command& command, std::string path, Matches& matches, const EnvFn& env)
        : command_(command), path_(std::move(path)), matches_(matches), env_(env) {}

    const Command& command() const { return command_; }
    const std::string& path() const { return path_; }
    void count_word() { ++words_; }
    std::size_t words() const { return words_; }

    const Arg* long_arg(std::string_view name) const {
        for (const auto& arg : command_.args) {
            if (!arg.positional && arg.long_name == name) return &arg;
        }
        return nullptr;
    }
    const Arg* short_arg(char letter) const {
        for (const auto& arg : command_.args) {
            if (!arg.positional && arg.short_name == letter) return &arg;
        }
        return nullptr;
    }
    const Arg* next_positional() {
        std::size_t seen = 0;
        for (const auto& arg : command_.args) {
            if (!arg.positional) continue;
            if (seen++ == positional_index_) {
                if (arg.action != Action::Append) ++positional_index_;
                return &arg;
            }
        }
        return nullptr;
    }

    std::optional<Error> add(const Arg& arg, std::string_view raw, Source source, std::size_t word_index) {
        auto& slot = matches_.slot(arg.id);
        if (source == Source::CommandLine && slot.source == Source::CommandLine && !slot.raw.empty() &&
            arg.action != Action::Append) {
            return error(ErrorKind::ArgumentRepeated,
                         fmt::format("the argument '{}' cannot be used multiple times", arg.display()));
        }
        if (slot.raw.empty()) slot.first_seen = word_index;
        slot.source = source;
        slot.raw.emplace_back(raw);
        const auto pieces = arg.delimiter ? split_at(raw, *arg.delimiter) : std::vector<std::string>{std::string(raw)};
        for (const auto& piece : pieces) {
            auto value = parse_value(arg, piece);
            if (!value) return std::move(value.error());
            slot.values.push_back(std::move(*value));
        }
        return std::nullopt;
    }

    std::optional<Error> add_flag(const Arg& arg, std::size_t word_index) {
        auto& slot = matches_.slot(arg.id);
        if (!slot.raw.empty()) {
            return error(ErrorKind::ArgumentRepeated,
                         fmt::format("the argument '{}' cannot be used multiple times", arg.display()));
        }
        slot.first_seen = word_index;
        slot.source = Source::CommandLine;
        slot.raw.emplace_back("true");
        slot.values.emplace_back(true);
        return std::nullopt;
    }

    // The checks that need every word of this level: environment fallbacks,
    // conflicts, required arguments, then defaults and false flags.
    std::optional<Error> finish() {
        for (const auto& arg : command_.args) {
            if (arg.env_var.empty() || matches_.contains(arg.id)) continue;
            auto value = env_(arg.env_var);
            if (!value) continue;
            // After every word, so a conflict names the command-line argument first.
            if (auto err = add(arg, *value, Source::Env, std::numeric_limits<std::size_t>::max())) return err;
        }
        if (auto conflict = check_conflicts()) return conflict;

        std::vector<std::string> missing;
        for (const auto& arg : command_.args) {
            if (matches_.contains(arg.id)) continue;
            bool needed = arg.is_required;
            for (const auto& [other, value] : arg.required_if) {
                const auto* given = matches_.find(other);
                if (given && given->source == Source::CommandLine &&
                    std::find(given->raw.begin(), given->raw.end(), value) != given->raw.end()) {
                    needed = true;
                }
            }
            if (needed) missing.push_back(arg.display());
        }
        if (!missing.empty()) {
            return error(ErrorKind::MissingRequiredArgument,
                         fmt::format("the following required arguments were not provided:\n  {}",
                                     fmt::join(missing, "\n  ")));
        }

        for (const auto& arg : command_.args) {
            if (matches_.contains(arg.id)) continue;
            if (arg.is_flag()) {
                matches_.slot(arg.id).values.emplace_back(false);
            } else if (arg.default_value) {
                auto parsed = parse_value(arg, *arg.default_value);
                if (!parsed) {
                    fmt::print(stderr, "internal error: default of '{}' does not parse\n", arg.id);
                    std::abort();
                }
                auto& slot = matches_.slot(arg.id);
                slot.source = Source::Default;
                slot.values.push_back(std::move(*parsed));
            }
        }
        return std::nullopt;
    }

private:
    bool given(const Arg& arg) const {
        const auto* slot = matches_.find(arg.id);
        return slot != nullptr && slot->source != Source::Default && !slot->raw.empty();
    }

    std::optional<Error> check_conflicts() const {
        for (const auto& arg : command_.args) {
            for (const auto& other_id : arg.conflicts) {
                const auto* other = command_.find_arg(other_id);
                if (other == nullptr || !given(arg) || !given(*other)) continue;
                const bool arg_first = matches_.find(arg.id)->first_seen <= matches_.find(other->id)->first_seen;
                const auto& first = arg_first ? arg : *other;
                const auto& second = arg_first ? *other : arg;
                return error(ErrorKind::ArgumentConflict, fmt::format("the argument '{}' cannot be used with '{}'",
                                                                      first.display(), second.display()));
            }
        }
        return std::nullopt;
    }

    const Command& command_;
    std::string path_;
    Matches& matches_;
    const EnvFn& env_;
    std::size_t words_ = 0;
    std::size_t positional_index_ = 0;
};

std::vector<std::string> long_names(const Command& command) {
    std::vector<std::string> names;
    for (const auto& arg : command.args) {
        if (!arg.positional) names.push_back("--" + arg.long_name);
    }
    names.emplace_back("--help");
    if (command.version) names.emplace_back("--version");
    return names;
}

std::vector<std::string> subcommand_names(const Command& command) {
    std::vector<std::string> names;
    for (const auto& sub : command.subcommands) names.push_back(sub.name);
    return names;
}

Exit error_exit(const Command& command, const std::string& path, std::string_view message) {
    return Exit{exit_usage, "", fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                                            message, render_usage(command, path))};
}

Exit fail_at(const Level& level, const Error& err) { return error_exit(level.command(), level.path(), err.message); }

// `help [WORD]...`: the long help of the command that the words name.
Exit help_subcommand(const Command& from, std::string path, std::span<const std::string> words, const EnvFn& env) {
    std::deque<Command> built;
    const Command* command = &from;
    for (const auto& word : words) {
        const Command* sub = command->find_subcommand(word);
        if (sub == nullptr) {
            auto message = fmt::format("unrecognized subcommand '{}'", word);
            if (auto near = similar_word(word, subcommand_names(*command))) {
                message += fmt::format("\n\n  tip: a similar subcommand exists: '{}'", *near);
            }
            return error_exit(*command, path, message);
        }
        command = &with_members(*sub, built);
        path += " " + sub->name;
    }
    return Exit{exit_ok, render_help(*command, path, true, env), ""};
}

// One pass over the words; each step either consumes words or ends the
// parse with an Exit (help, version or a usage error).
class Walk {
public:
    Walk(const Command& root, std::span<const std::string> words, const EnvFn& env)
        : words_(words), env_(env), level_(std::make_unique<Level>(root, root.name, top_, env)), current_(&top_) {}

    std::expected<Matches, Exit> run() {
        for (; index_ < words_.size(); ++index_) {
            const std::string& word = words_[index_];
            level_->count_word();
            std::optional<Exit> stop;
            if (!only_positionals_ && word == "--") {
                only_positionals_ = true;
            } else if (!only_positionals_ && word.starts_with("--")) {
                stop = long_option(word);
            } else if (!only_positionals_ && looks_like_option(word)) {
                stop = short_options(word);
            } else if (!only_positionals_ && !level_->command().subcommands.empty()) {
                stop = subcommand(word);
            } else {
                stop = positional(word);
            }
            if (stop) return std::unexpected(std::move(*stop));
        }
        if (auto stop = finish()) return std::unexpected(std::move(*stop));
        return std::move(top_);
    }

private:
    const Command& command() const { return level_->command(); }
    Exit fail(const Error& err) const { return fail_at(*level_, err); }
    Exit help(bool long_help) const { return Exit{exit_ok, render_help(command(), level_->path(), long_help, env_), ""}; }
    Exit version() const { return Exit{exit_ok, fmt::format("{} {}\n", command().name, *command().version), ""}; }
    Exit missing_value(const Arg& arg) const {
        return fail(error(ErrorKind::MissingValue,
                          fmt::format("a value is required for '{}' but none was supplied", arg.display())));
    }

    // The next word as an option's value, unless it reads as an option itself.
    std::optional<std::string> take_value() {
        if (index_ + 1 < words_.size() && !looks_like_option(words_[index_ + 1])) return words_[++index_];
        return std::nullopt;
    }

    std::optional<Exit> add(const Arg& arg, const std::string& value) {
        if (auto err = level_->add(arg, value, Source::CommandLine, index_)) return fail(*err);
        return std::nullopt;
    }

    std::optional<Exit> long_option(const std::string& word) {
        const auto eq = word.find('=');
        const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) inline_value = word.substr(eq + 1);
        if (name == "help" && !inline_value) return help(true);
        if (name == "version" && command().version && !inline_value) return version();

        const Arg* arg = level_->long_arg(name);
        if (arg == nullptr) {
            auto message = fmt::format("unexpected argument '{}' found", word);
            if (auto near = similar_word("--" + name, long_names(command()))) {
                message += fmt::format("\n\n  tip: a similar argument exists: '{}'", *near);
            } else if (std::any_of(command().args.begin(), command().args.end(),
                                   [](const Arg& a) { return a.positional; })) {
                message += fmt::format("\n\n  tip: to pass '{}' as a value, use '-- {}'", word, word);
            }
            return fail(error(ErrorKind::UnknownArgument, std::move(message)));
        }
        if (arg->is_flag()) {
            if (inline_value) {
                return fail(error(ErrorKind::UnexpectedValue,
                                  fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                              *inline_value, arg->display())));
            }
            if (auto err = level_->add_flag(*arg, index_)) return fail(*err);
            return std::nullopt;
        }
        auto value = inline_value ? inline_value : take_value();
        if (!value) return missing_value(*arg);
        return add(*arg, *value);
    }

    // `-abc` is three flags; `-dVALUE`, `-d=VALUE` and `-d VALUE` give -d its value.
    std::optional<Exit> short_options(const std::string& word) {
        for (std::size_t j = 1; j < word.size(); ++j) {
            const char letter = word[j];
            if (letter == 'h') return help(false);
            if (letter == 'V' && command().version) return version();
            const Arg* arg = level_->short_arg(letter);
            if (arg == nullptr) {
                return fail(error(ErrorKind::UnknownArgument, fmt::format("unexpected argument '-{}' found", letter)));
            }
            if (arg->is_flag()) {
                if (auto err = level_->add_flag(*arg, index_)) return fail(*err);
                continue;
            }
            std::optional<std::string> value;
            if (j + 1 < word.size()) {
                value = word.substr(word[j + 1] == '=' ? j + 2 : j + 1);
            } else {
                value = take_value();
            }
            if (!value) return missing_value(*arg);
            return add(*arg, *value);
        }
        return std::nullopt;
    }

    std::optional<Exit> subcommand(const std::string& word) {
        if (word == "help") return help_subcommand(command(), level_->path(), words_.subspan(index_ + 1), env_);
        const Command* sub = command().find_subcommand(word);
        if (sub == nullptr) {
            auto message = fmt::format("unrecognized subcommand '{}'", word);
            if (auto near = similar_word(word, subcommand_names(command()))) {
                message += fmt::format("\n\n  tip: a similar subcommand exists: '{}'", *near);
            }
            return fail(error(ErrorKind::InvalidSubcommand, std::move(message)));
        }
        if (auto err = level_->finish()) return fail(*err);
        auto nested = std::make_unique<Matches>();
        Matches* next = nested.get();
        current_->set_subcommand({sub->name, std::move(nested)});
        current_ = next;
        level_ = std::make_unique<Level>(with_members(*sub, built_), level_->path() + " " + sub->name, *current_, env_);
        return std::nullopt;
    }

    std::optional<Exit> positional(const std::string& word) {
        const Arg* arg = level_->next_positional();
        if (arg == nullptr) {
            return fail(error(ErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", word)));
        }
        return add(*arg, word);
    }

    // The checks of the last command reached; a group given alone shows its help.
    std::optional<Exit> finish() {
        const Command& last = command();
        if (last.subcommand_required && level_->words() == 0 && last.help_when_empty) {
            return Exit{exit_usage, "", render_help(last, level_->path(), false, env_)};
        }
        if (auto err = level_->finish()) return fail(*err);
        if (last.subcommand_required) return fail(missing_subcommand());
        return std::nullopt;
    }

    std::span<const std::string> words_;
    const EnvFn& env_;
    std::deque<Command> built_;  // the groups reached, with their members
    Matches top_;
    std::unique_ptr<Level> level_;
    Matches* current_;
    bool only_positionals_ = false;
    std::size_t index_ = 0;
};

}  // namespace

EnvFn process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
}

std::expected<Matches, Exit> parse(const Command& root, std::span<const std::string> words, const EnvFn& raw_env) {
    // An empty value counts as not set, whoever supplies the lookup.
    const EnvFn env = [&raw_env](const std::string& name) -> std::optional<std::string> {
        auto value = raw_env(name);
        if (value && value->empty()) return std::nullopt;
        return value;
    };
    return Walk(root, words, env).run();
}

Exit usage_error(const Command& command, const Error& err) {
    return error_exit(command, command.name, err.message);
}

}  // namespace vesk::args
