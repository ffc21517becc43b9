// The shell commands about the window as it is now (size, position, state,
// monitors, theme), its web view, events between the page and the shell,
// and message boxes.
#include <cctype>

#include "app/shell/plugin_call.hpp"
#include "fmt/format.h"

namespace vesk::app {
namespace {

std::string no_window(std::string_view command) {
    return "Command " + std::string(command) + " needs a desktop window; the development host has none";
}

json::Value point(PixelPoint p) { return object({{"x", json::Value(p.x)}, {"y", json::Value(p.y)}}); }
json::Value size(PixelSize s) { return object({{"width", json::Value(s.width)}, {"height", json::Value(s.height)}}); }

json::Value monitor(const MonitorFacts& m) {
    return object({{"name", m.name.empty() ? json::Value() : json::Value(m.name)},
                   {"size", size(m.size)},
                   {"position", point(m.position)},
                   {"workArea", object({{"position", point(m.work_position)}, {"size", size(m.work_size)}})},
                   {"scaleFactor", json::Value(m.scale_factor)}});
}

json::Value monitor_at(const MonitorList& list, std::optional<std::size_t> index) {
    if (!index || *index >= list.monitors.size()) return json::Value();
    return monitor(list.monitors[*index]);
}

bool contains(const MonitorFacts& m, double x, double y) {
    return x >= static_cast<double>(m.position.x) && y >= static_cast<double>(m.position.y) &&
           x < static_cast<double>(m.position.x) + static_cast<double>(m.size.width) &&
           y < static_cast<double>(m.position.y) + static_cast<double>(m.size.height);
}

// A query of the live window: answered from what the system says now.
template <class Fn>
Handler live(Fn fn) {
    return [fn](PluginCall& c) {
        if (!c.parts.native) return c.fail(no_window(c.name));
        auto facts = c.parts.native->window_facts();
        if (!facts) return c.fail(std::string("the window is closed"));
        c.answer(fn(*facts));
    };
}

template <class Fn>
Handler with_monitors(Fn fn) {
    return [fn](PluginCall& c) {
        if (!c.parts.native) return c.fail(no_window(c.name));
        fn(c, c.parts.native->monitors());
    };
}

// ---- events ----------------------------------------------------------------------

// Event names the shell takes: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/' || ch == ':' || ch == '_')) return false;
    }
    return true;
}

std::optional<std::string> event_arg(PluginCall& c) {
    auto event = text_member(c.args, "event");
    if (!event || !valid_event_name(*event)) {
        c.fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return std::nullopt;
    }
    return event;
}

std::string payload_of(const json::Value& args) {
    const json::Value* payload = json::find_member(args, "payload");
    return payload ? json::to_compact(*payload) : std::string("null");
}

// Whether an emit_to target names this app's one window (or any).
bool targets_main(const json::Value* target, std::string_view label) {
    if (!target) return false;
    if (auto* text = target->get<std::string>()) return *text == label;
    auto kind = text_member(*target, "kind");
    if (!kind) return false;
    if (*kind == "Any") return true;
    auto target_label = text_member(*target, "label");
    if (*kind == "AnyLabel" || *kind == "Window" || *kind == "Webview" || *kind == "WebviewWindow") {
        return target_label && *target_label == label;
    }
    return false;
}

// ---- message boxes -----------------------------------------------------------------

Result<MessageRequest> message_request(const json::Value& args) {
    MessageRequest request;
    auto text = text_member(args, "message");
    if (!text) return fail(std::string("message needs a `message` text"));
    request.message = *text;
    request.title = text_member(args, "title").value_or("");
    std::string kind = text_member(args, "kind").value_or("info");
    if (kind == "info") request.kind = MessageRequest::Kind::info;
    else if (kind == "warning") request.kind = MessageRequest::Kind::warning;
    else if (kind == "error") request.kind = MessageRequest::Kind::error;
    else return fail("unknown message kind " + kind + " (info, warning or error)");
    request.ok_label = text_member(args, "okButtonLabel");
    request.cancel_label = text_member(args, "cancelButtonLabel");
    const json::Value* buttons = json::find_member(args, "buttons");
    if (!buttons || buttons->is_null()) {
        request.buttons = request.cancel_label ? MessageRequest::Buttons::ok_cancel : MessageRequest::Buttons::ok;
        return request;
    }
    if (auto* name = buttons->get<std::string>()) {
        if (*name == "Ok") request.buttons = MessageRequest::Buttons::ok;
        else if (*name == "OkCancel") request.buttons = MessageRequest::Buttons::ok_cancel;
        else if (*name == "YesNo") request.buttons = MessageRequest::Buttons::yes_no;
        else if (*name == "YesNoCancel") request.buttons = MessageRequest::Buttons::yes_no_cancel;
        else return fail("unknown buttons " + *name + " (Ok, OkCancel, YesNo or YesNoCancel)");
        return request;
    }
    // {"OkCustom": "Go"}, {"OkCancelCustom": ["Go", "Stay"]}, {"YesNoCancelCustom": [y, n, c]}.
    const auto* custom = buttons->get<json::Object>();
    if (!custom || custom->size() != 1) return fail(std::string("unknown buttons"));
    const auto& [name, labels] = custom->front();
    auto label = [&](std::size_t i) -> std::optional<std::string> {
        const auto* list = labels.get<json::Array>();
        if (!list || i >= list->size() || !(*list)[i].get<std::string>()) return std::nullopt;
        return *(*list)[i].get<std::string>();
    };
    if (name == "OkCustom" && labels.get<std::string>()) {
        request.buttons = MessageRequest::Buttons::ok;
        request.ok_label = *labels.get<std::string>();
    } else if (name == "OkCancelCustom" && label(0) && label(1)) {
        request.buttons = MessageRequest::Buttons::ok_cancel;
        request.ok_label = label(0);
        request.cancel_label = label(1);
    } else if (name == "YesNoCancelCustom" && label(0) && label(1) && label(2)) {
        request.buttons = MessageRequest::Buttons::yes_no_cancel;
        request.yes_label = label(0);
        request.no_label = label(1);
        request.cancel_label = label(2);
    } else {
        return fail("unknown buttons " + name);
    }
    return request;
}

void show_message(PluginCall& c) {
    auto request = message_request(c.args);
    if (!request) return c.fail(request.error().message());
    if (!c.parts.native) return c.fail(no_window(c.name));
    c.parts.native->show_message(std::move(*request),
                                 [done = c.done](MessageAnswer answer) { done(json_text(answer)); });
}

}  // namespace

void add_window_handlers(HandlerTable& t) {
    t["plugin:window|scale_factor"] = live([](const WindowFacts& f) { return json::Value(f.scale_factor); });
    t["plugin:window|inner_position"] = live([](const WindowFacts& f) { return point(f.inner_position); });
    t["plugin:window|outer_position"] = live([](const WindowFacts& f) { return point(f.outer_position); });
    t["plugin:window|inner_size"] = live([](const WindowFacts& f) { return size(f.inner_size); });
    t["plugin:window|outer_size"] = live([](const WindowFacts& f) { return size(f.outer_size); });
    t["plugin:window|is_fullscreen"] = live([](const WindowFacts& f) { return json::Value(f.fullscreen); });
    t["plugin:window|is_minimized"] = live([](const WindowFacts& f) { return json::Value(f.minimized); });
    t["plugin:window|is_maximized"] = live([](const WindowFacts& f) { return json::Value(f.maximized); });
    t["plugin:window|is_focused"] = live([](const WindowFacts& f) { return json::Value(f.focused); });
    t["plugin:window|is_visible"] = live([](const WindowFacts& f) { return json::Value(f.visible); });
    t["plugin:window|theme"] = live([](const WindowFacts& f) { return json::Value(f.dark ? "dark" : "light"); });
    t["plugin:webview|webview_position"] = live([](const WindowFacts& f) { return point(f.webview_position); });
    t["plugin:webview|webview_size"] = live([](const WindowFacts& f) { return size(f.webview_size); });
    t["plugin:window|current_monitor"] =
        with_monitors([](PluginCall& c, const MonitorList& l) { c.answer(monitor_at(l, l.current)); });
    t["plugin:window|primary_monitor"] =
        with_monitors([](PluginCall& c, const MonitorList& l) { c.answer(monitor_at(l, l.primary)); });
    t["plugin:window|available_monitors"] = with_monitors([](PluginCall& c, const MonitorList& l) {
        json::Array out;
        for (const auto& m : l.monitors) out.push_back(monitor(m));
        c.answer(json::Value(std::move(out)));
    });
    t["plugin:window|monitor_from_point"] = with_monitors([](PluginCall& c, const MonitorList& l) {
        auto x = number_member(c.args, "x");
        auto y = number_member(c.args, "y");
        if (!x || !y) return c.fail("monitor_from_point needs `x` and `y`");
        for (const auto& m : l.monitors) {
            if (contains(m, *x, *y)) return c.answer(monitor(m));
        }
        c.null();
    });
    t["plugin:window|cursor_position"] = [](PluginCall& c) {
        if (!c.parts.native) return c.fail(no_window(c.name));
        auto at = c.parts.native->cursor_position();
        if (!at) return c.fail(std::string("the system does not tell where the pointer is"));
        c.answer(point(*at));
    };
    t["plugin:window|internal_toggle_maximize"] = [](PluginCall& c) {
        if (!c.parts.native) return c.fail(no_window(c.name));
        c.parts.native->toggle_maximize();
        c.null();
    };
    t["plugin:webview|internal_toggle_devtools"] = [](PluginCall& c) {
        if (!c.parts.native) return c.fail(no_window(c.name));
        if (!c.parts.native->toggle_devtools()) return c.fail(std::string("this build has no developer tools"));
        c.null();
    };

    t["plugin:event|listen"] = [](PluginCall& c) {
        if (!event_arg(c)) return;
        // Every event reaches the page; the number lets it unlisten.
        c.answer(json::Value(c.parts.resources.next_listener_id()));
    };
    t["plugin:event|unlisten"] = [](PluginCall& c) {
        if (!event_arg(c)) return;
        if (!count_member(c.args, "eventId")) return c.fail("unlisten needs an `eventId` number");
        c.null();
    };
    t["plugin:event|emit"] = [](PluginCall& c) {
        auto event = event_arg(c);
        if (!event) return;
        c.host().emit(*event, payload_of(c.args));
        c.null();
    };
    t["plugin:event|emit_to"] = [](PluginCall& c) {
        auto event = event_arg(c);
        if (!event) return;
        // Only the window `main` listens in this app: other targets get nothing.
        if (targets_main(json::find_member(c.args, "target"), c.parts.context.window.label)) {
            c.host().emit(*event, payload_of(c.args));
        }
        c.null();
    };

    t["plugin:dialog|message"] = show_message;
}

}  // namespace vesk::app
