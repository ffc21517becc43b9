#pragma once
// A front-end command's camelCase arguments, read by the wire engine's
// rules; every failure is the command's error text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wire/json.hpp"

namespace vesk::app {

template <class T>
using ArgResult = std::expected<T, std::string>;

class Args {
public:
    Args(std::string command, json::Value arguments) : command_(std::move(command)), arguments_(std::move(arguments)) {}

    // "command {name} missing required key {key}" when the key is missing;
    // "invalid args `{key}` for command `{name}`: {reading error}".
    template <class T>
    ArgResult<T> required(std::string_view key) const;

    // Missing or null is none.
    template <class T>
    ArgResult<std::optional<T>> optional(std::string_view key) const;

    const std::string& command() const { return command_; }

private:
    const json::Value* find(std::string_view key) const;
    std::string command_;
    json::Value arguments_;
};

// Puts every object of `value`, at any depth, in ascending byte order of
// its member names, keeping one member per name (the later of two wins):
// the page's values arrive as such maps, so records read their members in
// that order and never meet a repeated one.
void order_members(json::Value& value);

// While one lives, this thread reads front-end arguments by their own rules
// (the two differences from wire messages are in wire/codec.hpp).
class ArgumentReadingScope {
public:
    ArgumentReadingScope();
    ~ArgumentReadingScope();
    ArgumentReadingScope(const ArgumentReadingScope&) = delete;
    ArgumentReadingScope& operator=(const ArgumentReadingScope&) = delete;
};

// Reads `value` as T by the wire engine's rules for front-end arguments,
// its objects first put in member order (`order_members`); every argument type the commands read is
// instantiated in args.cpp, so all of them read by the one rule.
template <class T>
std::expected<T, std::string> read_arg(json::Value value);

template <class T>
ArgResult<T> Args::required(std::string_view key) const {
    auto* v = find(key);
    if (!v) return std::unexpected("command " + command_ + " missing required key " + std::string(key));
    auto r = read_arg<T>(*v);
    if (!r) return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + r.error());
    return r;
}

template <class T>
ArgResult<std::optional<T>> Args::optional(std::string_view key) const {
    auto* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = read_arg<T>(*v);
    if (!r) return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + r.error());
    return std::optional<T>(std::move(*r));
}

}  // namespace vesk::app
