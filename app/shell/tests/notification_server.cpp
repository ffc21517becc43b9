// The desktop's notification service for the window's tests, on the test's
// own session bus: it owns org.freedesktop.Notifications, then starts the
// program given (the window) and ends with its status. Every Notify call is
// one line on standard output; lines on standard input act as the desktop:
//   invoke ID ACTION   the user clicked: ActionInvoked(ID, ACTION)
//   close ID REASON    NotificationClosed(ID, REASON)
//   unfocus            no window has the keyboard focus any more
//   focus              names the window that has it ("focus NAME")
//   release            gives the service's name up (the desktop has none)
//   vesk_test_notification_server PROGRAM [ARGUMENTS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr const char* name = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* introspection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)XML";

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
guint owner = 0;
guint32 last_id = 0;
int exit_status = 1;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string json_text(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string json_of(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return json_text(g_variant_get_string(value, nullptr));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) ? "true" : "false";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return std::to_string(g_variant_get_byte(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return std::to_string(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::to_string(g_variant_get_uint32(value));
    gchar* printed = g_variant_print(value, TRUE);
    std::string out = json_text(printed);
    g_free(printed);
    return out;
}

// One JSON line: the call's members under their names in the protocol.
std::string notify_line(guint32 id, GVariant* parameters) {
    const gchar *app_name, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    GVariantIter* actions;
    GVariantIter* hints;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    std::string out = "notify {\"id\":" + std::to_string(id) + ",\"app_name\":" + json_text(app_name) +
                      ",\"replaces_id\":" + std::to_string(replaces) + ",\"app_icon\":" + json_text(icon) +
                      ",\"summary\":" + json_text(summary) + ",\"body\":" + json_text(body) + ",\"actions\":[";
    const gchar* action;
    for (bool first = true; g_variant_iter_next(actions, "&s", &action); first = false) {
        if (!first) out += ',';
        out += json_text(action);
    }
    out += "],\"hints\":{";
    const gchar* key;
    GVariant* value;
    for (bool first = true; g_variant_iter_next(hints, "{&sv}", &key, &value); first = false) {
        if (!first) out += ',';
        out.append(json_text(key)).append(":").append(json_of(value));
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    return out + "},\"expire_timeout\":" + std::to_string(timeout) + "}";
}

void emit(const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, path, name, signal, parameters, &error)) {
        say(std::string("emit failed: ") + error->message);
        g_error_free(error);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    std::string m = method;
    if (m == "Notify") {
        guint32 replaces = 0;
        g_variant_get_child(parameters, 1, "u", &replaces);
        guint32 id = replaces ? replaces : ++last_id;
        say(notify_line(id, parameters));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (m == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        say("closed by the app " + std::to_string(id));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else if (m == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", "sound", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "vesk-test", "vesk", "1", "1.2"));
    }
}

// The X window that has the keyboard focus, by the name of it or of the
// nearest parent that has one.
std::string focused_window_name(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None) return "(none)";
    if (focus == PointerRoot) return "(pointer root)";
    for (Window w = focus; w;) {
        char* title = nullptr;
        if (XFetchName(display, w, &title) && title) {
            std::string out = title;
            XFree(title);
            return out;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        w = parent;
    }
    return "(unnamed)";
}

void desktop_command(const std::string& line) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "invoke") {
        guint32 id = 0;
        std::string action;
        words >> id >> action;
        emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
        say("invoked " + std::to_string(id) + " " + action);
    } else if (what == "close") {
        guint32 id = 0, reason = 0;
        words >> id >> reason;
        emit("NotificationClosed", g_variant_new("(uu)", id, reason));
        say("closed " + std::to_string(id));
    } else if (what == "unfocus" || what == "focus") {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return say("no display");
        if (what == "unfocus") XSetInputFocus(display, None, RevertToNone, CurrentTime);
        XSync(display, False);
        say(what == "unfocus" ? "unfocused" : "focus " + focused_window_name(display));
        XCloseDisplay(display);
    } else if (what == "release") {
        g_bus_unown_name(owner);
        owner = 0;
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        say("released");
    } else if (!what.empty()) {
        say("unknown command " + what);
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
    if (text) {
        std::string line(text, length);
        g_free(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        desktop_command(line);
    }
    return G_SOURCE_CONTINUE;
}

void on_program_exit(GPid pid, gint status, gpointer) {
    g_spawn_close_pid(pid);
    GError* error = nullptr;
    exit_status = g_spawn_check_wait_status(status, &error) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    if (error) g_error_free(error);
    g_main_loop_quit(loop);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 2;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    loop = g_main_loop_new(nullptr, FALSE);
    static char** program = argv + 1;
    owner = g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer) {
            // The window starts once the service is there.
            say("notification server ready");
            GPid pid = 0;
            GError* error = nullptr;
            if (!g_spawn_async(nullptr, program, nullptr, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr, &pid, &error)) {
                say(std::string("cannot start the program: ") + error->message);
                g_error_free(error);
                g_main_loop_quit(loop);
                return;
            }
            g_child_watch_add(pid, on_program_exit, nullptr);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
            if (owner) say("the name is taken");
            if (owner) g_main_loop_quit(loop);
        },
        nullptr, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    return exit_status;
}
