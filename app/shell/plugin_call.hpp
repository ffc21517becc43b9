#pragma once
// One admitted shell command as its handler sees it, and the small readers
// of its arguments that every group of shell commands uses.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_core.hpp"
#include "app/core/shell_host.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/native_shell.hpp"
#include "app/shell/shell_resources.hpp"
#include "wire/json.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {

// What the shell's commands work on. `native` is null where there is no
// desktop window (the development host).
struct ShellParts {
    ShellHost& host;
    const AppContext& context;
    ShellResources& resources;
    NativeShell* native = nullptr;
};

struct PluginCall {
    std::string_view name;
    const json::Value& args;
    ShellParts& parts;
    AnswerFn done;

    ShellHost& host() { return parts.host; }
    void answer(const json::Value& value) { done(json::to_compact(value)); }
    void null() { done(std::string("null")); }
    void fail(std::string text) { done(std::unexpected(std::move(text))); }
};

using Handler = std::function<void(PluginCall&)>;
using HandlerTable = std::map<std::string, Handler, std::less<>>;

void add_window_handlers(HandlerTable& table);  // window and web-view state, events, message boxes
void add_object_handlers(HandlerTable& table);  // images, menus, trays, resources

inline std::optional<std::string> text_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    if (!value || !value->get<std::string>()) return std::nullopt;
    return *value->get<std::string>();
}

inline std::optional<bool> bool_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    if (!value || !value->get<bool>()) return std::nullopt;
    return *value->get<bool>();
}

inline std::optional<std::uint64_t> count_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    if (!value || !value->get<std::uint64_t>()) return std::nullopt;
    return *value->get<std::uint64_t>();
}

inline std::optional<double> number_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    if (!value) return std::nullopt;
    if (auto* u = value->get<std::uint64_t>()) return static_cast<double>(*u);
    if (auto* i = value->get<std::int64_t>()) return static_cast<double>(*i);
    if (auto* f = value->get<double>()) return *f;
    return std::nullopt;
}

// Dialog, notification and tray calls carry their settings in `options`.
inline const json::Value& options_of(const json::Value& args) {
    static const json::Value empty{json::Object{}};
    const json::Value* options = json::find_member(args, "options");
    return options && options->get<json::Object>() ? *options : empty;
}

inline std::string json_text(std::string_view text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
}

inline json::Value object(std::initializer_list<json::Member> members) { return json::Value(json::Object(members)); }

}  // namespace vesk::app
