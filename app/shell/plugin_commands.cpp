#include "app/shell/plugin_commands.hpp"

#include <functional>
#include <map>

#include "app/shell/grants.hpp"
#include "app/shell/plugin_call.hpp"
#include "app/shell/plugin_paths.hpp"
#include "util/version.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

bool flag_member(const json::Value& object, std::string_view name) { return bool_member(object, name).value_or(false); }

std::string json_text_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += json_text(texts[i]);
    }
    return out + "]";
}

void answer_text_value(PluginCall& c, std::string_view text) { c.done(json_text(text)); }

void answer_status(PluginCall& c, const Status& status) {
    if (status) return c.done(std::string("null"));
    c.done(std::unexpected(status.error().message()));
}

void pick(PluginCall& c, FileDialogRequest::Kind kind) {
    const json::Value& options = options_of(c.args);
    FileDialogRequest request;
    request.kind = kind;
    if (kind == FileDialogRequest::Kind::open_file && flag_member(options, "directory")) {
        request.kind = FileDialogRequest::Kind::open_folder;
    }
    request.title = text_member(options, "title").value_or("");
    request.default_path = text_member(options, "defaultPath");
    request.multiple = kind != FileDialogRequest::Kind::save_file && flag_member(options, "multiple");
    bool multiple = request.multiple;
    c.host().pick_paths(std::move(request), [done = c.done, multiple](std::vector<std::string> paths) {
        if (paths.empty()) return done(std::string("null"));  // cancelled
        if (!multiple) return done(json_text(paths.front()));
        done(json_text_list(paths));
    });
}

// Desktop notifications need no permission on this system.
void granted(PluginCall& c) { answer_text_value(c, "granted"); }

void answer_json(PluginCall& c, std::string json) { c.done(std::move(json)); }
void answer_null(PluginCall& c) { c.done(std::string("null")); }
void answer_bool(PluginCall& c, bool value) { c.done(std::string(value ? "true" : "false")); }

void answer_text_result(PluginCall& c, const Result<std::string>& text) {
    if (!text) return c.done(std::unexpected(text.error().message()));
    answer_text_value(c, *text);
}

std::optional<std::vector<std::string>> text_list_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    const auto* items = value ? value->get<json::Array>() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *items) {
        if (!item.get<std::string>()) return std::nullopt;
        out.push_back(*item.get<std::string>());
    }
    return out;
}

// A path command's one `path` text, or the error naming it.
template <class Fn>
Handler with_path(std::string_view command, Fn fn) {
    return [command, fn](PluginCall& c) {
        auto path = text_member(c.args, "path");
        if (!path) return c.done(std::unexpected(std::string(command) + " needs a `path` text"));
        fn(c, *path);
    };
}

template <class Fn>
Handler with_paths(std::string_view command, Fn fn) {
    return [command, fn](PluginCall& c) {
        auto paths = text_list_member(c.args, "paths");
        if (!paths) return c.done(std::unexpected(std::string(command) + " needs a `paths` list of texts"));
        fn(c, *paths);
    };
}

// One notification of `options` (or of the call itself), through the host.
void show_one(PluginCall& c, const json::Value& options) {
    auto title = text_member(options, "title");
    if (!title) return c.done(std::unexpected(std::string("notify needs a `title` text")));
    c.host().notify(*title, text_member(options, "body").value_or(""));
    answer_null(c);
}

// The window's fixed properties: one window, decorated, resizable, closable.
void window_flag(PluginCall& c, bool value) { answer_bool(c, value); }

HandlerTable fixed_handlers() {
    HandlerTable table{
        {"plugin:app|version", [](PluginCall& c) { answer_text_value(c, c.parts.context.identity.version_text); }},
        {"plugin:app|name", [](PluginCall& c) { answer_text_value(c, c.parts.context.identity.product_name); }},
        {"plugin:app|identifier", [](PluginCall& c) { answer_text_value(c, c.parts.context.identity.identifier); }},
        {"plugin:clipboard|read_text",
         [](PluginCall& c) {
             auto text = c.host().read_clipboard();
             if (!text) return c.done(std::unexpected(text.error().message()));
             answer_text_value(c, *text);
         }},
        {"plugin:clipboard|has_text",
         [](PluginCall& c) {
             auto text = c.host().read_clipboard();
             c.done(std::string(text && !text->empty() ? "true" : "false"));
         }},
        {"plugin:clipboard|write_text",
         [](PluginCall& c) {
             auto text = text_member(c.args, "text");
             if (!text) return c.done(std::unexpected(std::string("write_text needs a `text` text")));
             answer_status(c, c.host().write_clipboard(*text));
         }},
        {"plugin:dialog|open", [](PluginCall& c) { pick(c, FileDialogRequest::Kind::open_file); }},
        {"plugin:dialog|save", [](PluginCall& c) { pick(c, FileDialogRequest::Kind::save_file); }},
        {"plugin:notification|notify", [](PluginCall& c) { show_one(c, options_of(c.args)); }},
        {"plugin:notification|show", [](PluginCall& c) { show_one(c, options_of(c.args)); }},
        {"plugin:notification|batch",
         [](PluginCall& c) {
             const json::Value* list = json::find_member(c.args, "notifications");
             const auto* items = list ? list->get<json::Array>() : nullptr;
             if (!items) return c.done(std::unexpected(std::string("batch needs a `notifications` list")));
             for (const auto& item : *items) {
                 if (auto title = text_member(item, "title")) c.host().notify(*title, text_member(item, "body").value_or(""));
             }
             answer_null(c);
         }},
        {"plugin:notification|is_permission_granted", [](PluginCall& c) { answer_bool(c, true); }},
        {"plugin:notification|request_permission", granted},
        {"plugin:notification|permission_state", granted},
        {"plugin:notification|check_permissions", [](PluginCall& c) { answer_json(c, R"({"display":"granted"})"); }},
        // The system's notifications leave no record here: nothing is pending
        // or active, and there are no channels or action types to keep.
        {"plugin:notification|get_pending", [](PluginCall& c) { answer_json(c, "[]"); }},
        {"plugin:notification|get_active", [](PluginCall& c) { answer_json(c, "[]"); }},
        {"plugin:notification|list_channels", [](PluginCall& c) { answer_json(c, "[]"); }},
        {"plugin:notification|cancel", answer_null},
        {"plugin:notification|remove_active", answer_null},
        {"plugin:notification|create_channel", answer_null},
        {"plugin:notification|delete_channel", answer_null},
        {"plugin:notification|register_action_types", answer_null},
        {"plugin:notification|register_listener", answer_null},
        {"plugin:app|shell_version", [](PluginCall& c) { answer_text_value(c, vesk::version); }},
        {"plugin:app|bundle_type", answer_null},  // not installed from an installer bundle
        {"plugin:app|register_listener", answer_null},
        {"plugin:app|remove_listener", answer_null},
        // File lists: the system's clipboard in the window; without one, the
        // host's own (the development host keeps one for its page).
        {"plugin:clipboard|has_files",
         [](PluginCall& c) {
             if (c.parts.native) return answer_bool(c, !c.parts.native->read_clipboard_files().empty());
             auto files = c.host().read_clipboard_files();
             answer_bool(c, files && !files->empty());
         }},
        {"plugin:clipboard|read_files",
         [](PluginCall& c) {
             auto paths = c.parts.native ? c.parts.native->read_clipboard_files()
                                         : c.host().read_clipboard_files().value_or(std::vector<std::string>{});
             answer_json(c, json_text_list(paths));
         }},
        {"plugin:clipboard|write_files", with_paths("write_files",
                                                    [](PluginCall& c, const std::vector<std::string>& paths) {
                                                        answer_status(c, c.parts.native
                                                                             ? c.parts.native->write_clipboard_files(paths)
                                                                             : c.host().write_clipboard_files(paths));
                                                    })},
        {"plugin:path|normalize",
         with_path("normalize", [](PluginCall& c, const std::string& p) { answer_text_value(c, normalize_path(p)); })},
        {"plugin:path|dirname",
         with_path("dirname", [](PluginCall& c, const std::string& p) { answer_text_result(c, path_dirname(p)); })},
        {"plugin:path|extname",
         with_path("extname", [](PluginCall& c, const std::string& p) { answer_text_result(c, path_extname(p)); })},
        {"plugin:path|basename", with_path("basename",
                                           [](PluginCall& c, const std::string& p) {
                                               answer_text_result(c, path_basename(p, text_member(c.args, "ext")));
                                           })},
        {"plugin:path|is_absolute",
         with_path("is_absolute", [](PluginCall& c, const std::string& p) { answer_bool(c, path_is_absolute(p)); })},
        {"plugin:path|join",
         with_paths("join", [](PluginCall& c, const std::vector<std::string>& p) { answer_text_value(c, join_paths(p)); })},
        {"plugin:path|resolve", with_paths("resolve", [](PluginCall& c, const std::vector<std::string>& p) {
             answer_text_value(c, resolve_paths(p));
         })},
        {"plugin:path|resolve_directory",
         [](PluginCall& c) {
             const json::Value* d = json::find_member(c.args, "directory");
             const auto* n = d ? d->get<std::uint64_t>() : nullptr;
             if (!n) return c.done(std::unexpected(std::string("resolve_directory needs a `directory` number")));
             answer_text_result(c, resolve_directory(static_cast<int>(*n), text_member(c.args, "path")));
         }},
        {"plugin:resources|close", answer_null},
        {"plugin:webview|get_all_webviews",
         [](PluginCall& c) {
             std::string label = json_text(c.parts.context.window.label);
             answer_json(c, R"([{"label":)" + label + R"(,"windowLabel":)" + label + "}]");
         }},
        {"plugin:window|get_all_windows", [](PluginCall& c) { answer_json(c, std::string("[").append(json_text(c.parts.context.window.label)).append("]")); }},
        {"plugin:window|is_decorated", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_resizable", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_maximizable", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_minimizable", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_closable", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_enabled", [](PluginCall& c) { window_flag(c, true); }},
        {"plugin:window|is_always_on_top", [](PluginCall& c) { window_flag(c, false); }},
        {"plugin:opener|open_url",
         [](PluginCall& c) {
             auto url = text_member(c.args, "url");
             if (!url) return c.done(std::unexpected(std::string("open_url needs a `url` text")));
             Status allowed = check_open_url(*url);
             if (!allowed) return answer_status(c, allowed);
             answer_status(c, c.host().open_url(*url));
         }},
        {"plugin:window|title", [](PluginCall& c) { answer_text_value(c, c.parts.context.window.title); }},
    };
    return table;
}

const HandlerTable& handlers() {
    static const HandlerTable table = [] {
        HandlerTable t = fixed_handlers();
        add_window_handlers(t);
        add_object_handlers(t);
        return t;
    }();
    return table;
}

}  // namespace

void run_plugin_command(std::string_view name, const json::Value& args, ShellParts& parts, AnswerFn done) {
    auto it = handlers().find(name);
    if (it == handlers().end()) {
        return done(std::unexpected("Command " + std::string(name) + " is not available in this shell"));
    }
    PluginCall call{name, args, parts, std::move(done)};
    it->second(call);
}

bool plugin_command_offered(std::string_view name) { return handlers().contains(name); }

}  // namespace vesk::app
