#include "app/shell/plugin_commands.hpp"

#include <functional>
#include <map>

#include "app/shell/grants.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

struct PluginCall {
    const json::Value& args;
    ShellHost& host;
    const AppContext& context;
    AnswerFn done;
};

using Handler = std::function<void(PluginCall&)>;

std::optional<std::string> text_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    if (!value || !value->get<std::string>()) return std::nullopt;
    return *value->get<std::string>();
}

bool flag_member(const json::Value& object, std::string_view name) {
    const json::Value* value = json::find_member(object, name);
    return value && value->get<bool>() && *value->get<bool>();
}

// Dialog and notification calls carry their settings in `options`.
const json::Value& options_of(const json::Value& args) {
    static const json::Value empty{json::Object{}};
    const json::Value* options = json::find_member(args, "options");
    return options && options->get<json::Object>() ? *options : empty;
}

std::string json_text(std::string_view text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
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
    c.host.pick_paths(std::move(request), [done = c.done, multiple](std::vector<std::string> paths) {
        if (paths.empty()) return done(std::string("null"));  // cancelled
        if (!multiple) return done(json_text(paths.front()));
        std::string out = "[";
        for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? "," : "") + json_text(paths[i]);
        done(out + "]");
    });
}

// Desktop notifications need no permission on this system.
void granted(PluginCall& c) { answer_text_value(c, "granted"); }

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table{
        {"plugin:app|version", [](PluginCall& c) { answer_text_value(c, c.context.identity.version_text); }},
        {"plugin:app|name", [](PluginCall& c) { answer_text_value(c, c.context.identity.product_name); }},
        {"plugin:app|identifier", [](PluginCall& c) { answer_text_value(c, c.context.identity.identifier); }},
        {"plugin:clipboard|read_text",
         [](PluginCall& c) {
             auto text = c.host.read_clipboard();
             if (!text) return c.done(std::unexpected(text.error().message()));
             answer_text_value(c, *text);
         }},
        {"plugin:clipboard|has_text",
         [](PluginCall& c) {
             auto text = c.host.read_clipboard();
             c.done(std::string(text && !text->empty() ? "true" : "false"));
         }},
        {"plugin:clipboard|write_text",
         [](PluginCall& c) {
             auto text = text_member(c.args, "text");
             if (!text) return c.done(std::unexpected(std::string("write_text needs a `text` text")));
             answer_status(c, c.host.write_clipboard(*text));
         }},
        {"plugin:dialog|open", [](PluginCall& c) { pick(c, FileDialogRequest::Kind::open_file); }},
        {"plugin:dialog|save", [](PluginCall& c) { pick(c, FileDialogRequest::Kind::save_file); }},
        {"plugin:notification|notify",
         [](PluginCall& c) {
             const json::Value& options = options_of(c.args);
             auto title = text_member(options, "title");
             if (!title) return c.done(std::unexpected(std::string("notify needs a `title` text")));
             c.host.notify(*title, text_member(options, "body").value_or(""));
             c.done(std::string("null"));
         }},
        {"plugin:notification|is_permission_granted", [](PluginCall& c) { c.done(std::string("true")); }},
        {"plugin:notification|request_permission", granted},
        {"plugin:notification|permission_state", granted},
        {"plugin:opener|open_url",
         [](PluginCall& c) {
             auto url = text_member(c.args, "url");
             if (!url) return c.done(std::unexpected(std::string("open_url needs a `url` text")));
             Status allowed = check_open_url(*url);
             if (!allowed) return answer_status(c, allowed);
             answer_status(c, c.host.open_url(*url));
         }},
        {"plugin:window|title", [](PluginCall& c) { answer_text_value(c, c.context.window.title); }},
    };
    return table;
}

}  // namespace

void run_plugin_command(std::string_view name, const json::Value& args, ShellHost& host, const AppContext& context,
                        AnswerFn done) {
    auto it = handlers().find(name);
    if (it == handlers().end()) {
        return done(std::unexpected("Command " + std::string(name) + " is not available in this shell"));
    }
    PluginCall call{args, host, context, std::move(done)};
    it->second(call);
}

}  // namespace vesk::app
