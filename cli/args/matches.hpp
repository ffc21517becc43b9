#pragma once
// What the matcher hands back: the values of one command's arguments by id
// and at most one chosen subcommand with its own matches; plus the typed
// readers that turn matches into command values.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/args/tree.hpp"

namespace vesk::args {

enum class ErrorKind {
    InvalidValue,          // not one of the possible values
    ValueValidation,       // the value parser's reason
    EmptyValue,            // a path given as ""
    InvalidUtf8,
    UnknownArgument,       // undeclared option or surplus positional
    UnexpectedValue,       // a value given to a flag
    ArgumentRepeated,
    MissingValue,          // an option at the end or before another option
    MissingRequiredArgument,
    MissingSubcommand,
    InvalidSubcommand,
    ArgumentConflict,
};

// A usage error: its kind and the message shown after "error: ".
struct Error {
    ErrorKind kind;
    std::string message;
};

template <typename T>
using Read = std::expected<T, Error>;

enum class Source { Default, Env, CommandLine };

struct ArgValues {
    std::vector<Value> values;
    std::vector<std::string> raw;  // the texts as given (before splitting)
    Source source = Source::Default;
    std::size_t first_seen = 0;  // word index, for the order of conflict messages
};

class Matches {
public:
    struct Subcommand {
        std::string name;  // canonical, also when an alias was typed
        std::unique_ptr<Matches> matches;
    };

    // True when the id holds any value (given, from the environment or a default).
    bool contains(std::string_view id) const { return values_.contains(id); }
    const ArgValues* find(std::string_view id) const;

    // The first value of `id`, moved out; absent when it has none. Reading an id
    // as another type than declared is a defect of the program and aborts.
    template <typename T>
    std::optional<T> take(std::string_view id);
    template <typename T>
    std::vector<T> take_all(std::string_view id);

    std::optional<Subcommand> take_subcommand() { return std::exchange(subcommand_, std::nullopt); }

    // For the matcher.
    ArgValues& slot(const std::string& id) { return values_[id]; }
    void set_subcommand(Subcommand sub) { subcommand_ = std::move(sub); }
    bool has_subcommand() const { return subcommand_.has_value(); }

private:
    template <typename T>
    static T checked(Value& value, std::string_view id);

    std::map<std::string, ArgValues, std::less<>> values_;
    std::optional<Subcommand> subcommand_;
};

template <typename T>
T Matches::checked(Value& value, std::string_view id) {
    if (auto* typed = std::get_if<T>(&value)) return std::move(*typed);
    fmt::print(stderr, "internal error: argument '{}' read as a type it was not declared with\n", id);
    std::abort();
}

template <typename T>
std::optional<T> Matches::take(std::string_view id) {
    auto found = values_.find(id);
    if (found == values_.end() || found->second.values.empty()) return std::nullopt;
    return checked<T>(found->second.values.front(), id);
}

template <typename T>
std::vector<T> Matches::take_all(std::string_view id) {
    std::vector<T> out;
    auto found = values_.find(id);
    if (found == values_.end()) return out;
    for (auto& value : found->second.values) out.push_back(checked<T>(value, id));
    return out;
}

Error missing_required(std::string_view id);

// Reads the fields of one command value in order. The first missing required
// field is remembered; `finish` then returns that error instead of the value,
// so a value is built with designated initializers in field order:
//   return r.finish(Send{.session = r.need<Uuid>("session"), ...});
class Reader {
public:
    explicit Reader(Matches& matches) : matches_(matches) {}

    template <typename T>
    T need(std::string_view id) {
        auto value = matches_.take<T>(id);
        if (!value) {
            fail(missing_required(id));
            return T{};
        }
        return std::move(*value);
    }
    template <typename T>
    std::optional<T> maybe(std::string_view id) {
        return matches_.take<T>(id);
    }
    // Every value in command-line order; none gives an empty list.
    template <typename T>
    std::vector<T> list(std::string_view id) {
        return matches_.take_all<T>(id);
    }
    // Absent when the id holds nothing at all, which differs from an empty list.
    template <typename T>
    std::optional<std::vector<T>> maybe_list(std::string_view id) {
        if (!matches_.contains(id)) return std::nullopt;
        return matches_.take_all<T>(id);
    }
    bool flag(std::string_view id) { return need<bool>(id); }

    // A nested group: hands these matches to the group's reader.
    template <typename F>
    auto group(F&& read) -> typename std::invoke_result_t<F, Matches&>::value_type {
        auto result = std::forward<F>(read)(matches_);
        if (!result) {
            fail(std::move(result.error()));
            return {};
        }
        return std::move(*result);
    }

    template <typename V>
    Read<V> finish(V value) {
        if (failure_) return std::unexpected(std::move(*failure_));
        return value;
    }

private:
    void fail(Error error) {
        if (!failure_) failure_ = std::move(error);
    }

    Matches& matches_;
    std::optional<Error> failure_;
};

// One row of a group reader: the subcommand's word and how its value is read.
template <typename V>
struct Alternative {
    std::string_view word;
    std::function<V(Reader&)> read;
};

Error missing_subcommand();
Error unrecognized_subcommand(std::string_view word);

// Takes the chosen subcommand out of `matches` and reads it by the row with
// its word; the three reading errors have fixed messages.
template <typename V>
Read<V> read_subcommand(Matches& matches, const std::vector<Alternative<V>>& table) {
    auto sub = matches.take_subcommand();
    if (!sub) return std::unexpected(missing_subcommand());
    for (const auto& row : table) {
        if (row.word == sub->name) {
            Reader reader(*sub->matches);
            V value = row.read(reader);
            return reader.finish(std::move(value));
        }
    }
    return std::unexpected(unrecognized_subcommand(sub->name));
}

}  // namespace vesk::args
