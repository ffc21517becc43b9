// The window: a GtkApplication (one copy per user session; a second start
// hands its arguments to the first and ends), one window with a web view on
// the app's own origin, the scheme that serves the embedded front end, and
// the message handler that carries page calls to the bridge.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/shell/app_context.hpp"
#include "app/shell/gtk_host.hpp"
#include "app/shell/gtk_native.hpp"
#include "app/shell/host_start.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/serving.hpp"
#include "app/shell/window.hpp"
#include "platform/dirs.hpp"
#include "util/log.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

constexpr const char* message_handler_name = "vesk";
constexpr const char* test_handler_name = "veskTest";
// Events go to the page in batches of about this size, each parsed and
// delivered in a task of its own: a backlog of output taken at once would
// be one long task of the page's main thread (the development host sends
// messages of the same size).
constexpr std::size_t event_batch_target_bytes = 64 * 1024;
// Batches handed to the page and not yet settled, at most. The web process
// runs every call that has reached it in one go: with the whole backlog in
// flight a flood queued a dozen batches there, and parsing and delivering
// them back to back held the page's thread past its timers and frames.
constexpr int deliveries_in_flight_max = 4;

// Hands links that leave the app to the system's handler: a plain primary
// click on a link that opens a new window, or any link clicked with Ctrl or
// Shift, for http, https, mailto and tel addresses.
constexpr const char* opener_script = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    window.webkit.messageHandlers.vesk.postMessage(
      JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } }));
  });
})();)JS";

struct Shell {
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkShellHost* host = nullptr;
    GtkNativeShell* native = nullptr;
    PageBridge* bridge = nullptr;
    const AppContext* context = nullptr;
    std::optional<std::string> test_script;
    int exit_code = 0;
    // Which document the page is (one more at each load) and the bytes of
    // the batches given to it that it has not yet taken.
    std::uint64_t document = 0;
    std::size_t delivering_bytes = 0;
    // Calls of the current document not yet settled, and whether a flush
    // waits for one of them (the outbox asks for no other meanwhile).
    int deliveries_in_flight = 0;
    bool flush_waiting = false;
};

Shell shell;

std::shared_ptr<spdlog::logger> logger() {
    static const auto l = log::get("vesk::app::shell");
    return l;
}

bool is_own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string_view u = uri ? uri : "";
    return u == page_origin || u.starts_with(page_root_url);
}

// ---- serving the embedded files -------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

using SharedAsset = std::shared_ptr<const AssetResponse>;

// The body goes to WebKit as it is: the bytes keep the response alive.
void finish_with_asset(WebKitURISchemeRequest* request, const SharedAsset& served) {
    auto* holder = new SharedAsset(served);
    GBytes* bytes = g_bytes_new_with_free_func(served->body.data(), served->body.size(),
                                               [](gpointer p) { delete static_cast<SharedAsset*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // The page's fetch() sees only the headers given here, not the type above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

using ServedAsset = Result<AssetResponse>;

struct AssetJob {
    const AssetTable* assets;
    std::string path;
};

// The entry page and the files it names, decompressed while the web
// processes start, by key; filled on the main thread, read there only.
std::unordered_map<std::string, SharedAsset> prepared;

// A worker of GLib's pool decompresses a file, so the main loop stays free
// while the page's files come; its answer is taken on the main thread,
// where the task's callback runs.
void serve_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto* job = static_cast<const AssetJob*>(data);
    g_task_return_pointer(task, new ServedAsset(serve_asset(*job->assets, job->path)),
                          [](gpointer p) { delete static_cast<ServedAsset*>(p); });
}

void run_asset_job(gpointer source, const AssetTable& assets, std::string path, GAsyncReadyCallback done) {
    GTask* task = g_task_new(source, nullptr, done, nullptr);
    g_task_set_task_data(task, new AssetJob{&assets, std::move(path)},
                         [](gpointer p) { delete static_cast<AssetJob*>(p); });
    g_task_run_in_thread(task, serve_in_worker);
    g_object_unref(task);
}

ServedAsset take_served(GAsyncResult* result) {
    std::unique_ptr<ServedAsset> served(static_cast<ServedAsset*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    return std::move(*served);
}

void finish_served(GObject* source, GAsyncResult* result, gpointer) {
    auto request = WEBKIT_URI_SCHEME_REQUEST(source);
    auto served = take_served(result);
    if (!served) {
        logger()->error("{}", served.error().message());
        finish_with_error(request, served.error().message().c_str());
        return;
    }
    finish_with_asset(request, std::make_shared<const AssetResponse>(std::move(*served)));
}

void keep(AssetResponse served) {
    std::string key = served.key;
    prepared.try_emplace(std::move(key), std::make_shared<const AssetResponse>(std::move(served)));
}

void keep_prepared(GObject*, GAsyncResult* result, gpointer) {
    if (auto served = take_served(result)) keep(std::move(*served));
}

void keep_entry_page(GObject*, GAsyncResult* result, gpointer) {
    auto served = take_served(result);
    if (!served) return;
    const AssetTable& assets = *shell.context->assets;
    for (std::string& key : files_named_by(served->body)) {
        if (assets.find(key) && !prepared.contains(key)) run_asset_job(nullptr, assets, std::move(key), keep_prepared);
    }
    keep(std::move(*served));
}

// Started before the page's navigation: by the time the page asks for its
// first files they are ready, and answered with no decompression.
void prepare_entry_files() {
    run_asset_job(nullptr, *shell.context->assets, "/", keep_entry_page);
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!(uri == page_origin || uri.starts_with(page_root_url))) {
        finish_with_error(request, ("unknown host in " + std::string(uri)).c_str());
        return;
    }
    const char* given = webkit_uri_scheme_request_get_path(request);
    std::string path = given ? given : "/";
    const AssetTable& assets = *shell.context->assets;
    if (auto key = served_key(assets, path)) {
        if (auto found = prepared.find(*key); found != prepared.end()) {
            finish_with_asset(request, found->second);
            return;
        }
    }
    // The task holds the request until it is finished.
    run_asset_job(request, assets, std::move(path), finish_served);
}

// ---- page calls -------------------------------------------------------------

void reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* message_reply,
                      gpointer) {
    JSCContext* context = jsc_value_get_context(message);
    if (!jsc_value_is_string(message)) {
        reply(message_reply, context, answer_text(std::unexpected("the bridge takes a JSON text")));
        return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    auto call = parse_page_call(text);
    g_free(text);
    if (!call) {
        reply(message_reply, context, answer_text(std::unexpected(call.error().message())));
        return TRUE;
    }
    webkit_script_message_reply_ref(message_reply);
    g_object_ref(context);
    Caller caller{shell.context->window.label, is_own_page(shell.view)};
    // The answer may come on a core thread; the reply goes out on the main loop.
    shell.bridge->call(*call, caller, [message_reply, context](CommandAnswer answer) {
        post_to_main([message_reply, context, text = answer_text(answer)] {
            reply(message_reply, context, text);
            webkit_script_message_reply_unref(message_reply);
            g_object_unref(context);
        });
    });
    return TRUE;
}

// ---- events to the page -------------------------------------------------------

// A batch given to the page: counted against the outbox's backlog until the
// promise its deliver returned settles (the page's emulators have taken it
// in), so the core stops reading the daemon while the page is behind.
struct Delivery {
    std::uint64_t document;
    std::size_t bytes;
};

gboolean flush_events(gpointer);

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    // Batches of a document that is gone were acknowledged when it went.
    if (delivery->document == shell.document && shell.bridge) {
        shell.delivering_bytes -= delivery->bytes;
        --shell.deliveries_in_flight;
        shell.bridge->events().acknowledge(delivery->bytes);
        if (std::exchange(shell.flush_waiting, false)) g_idle_add(flush_events, nullptr);
    }
    delete delivery;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        logger()->warn("delivering events to the page failed: {}", error->message);
        g_error_free(error);
    }
}

gboolean flush_events(gpointer) {
    if (!shell.view || !shell.bridge) return G_SOURCE_REMOVE;
    if (shell.deliveries_in_flight >= deliveries_in_flight_max) {
        shell.flush_waiting = true;
        return G_SOURCE_REMOVE;
    }
    auto batch = shell.bridge->events().take_batch(event_batch_target_bytes);
    if (!batch) return G_SOURCE_REMOVE;
    // The batch goes in as a string argument, so no event text becomes code.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch->c_str()));
    // The call's result is the settled value of the promise deliver returns.
    constexpr const char* body = "return window.__veskDeliver(JSON.parse(batch));";
    shell.delivering_bytes += batch->size();
    ++shell.deliveries_in_flight;
    webkit_web_view_call_async_javascript_function(shell.view, body, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, on_delivered,
                                                   new Delivery{shell.document, batch->size()});
    return G_SOURCE_REMOVE;
}

// Local files never load in the window: a file dropped where the page does
// not take it would otherwise replace the page with that file.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // A new document listens only after it calls bridge_ready again. What
    // the old one was given is taken: its promises may never settle.
    if (event != WEBKIT_LOAD_STARTED) return;
    shell.bridge->events().page_gone();
    ++shell.document;
    shell.bridge->events().acknowledge(std::exchange(shell.delivering_bytes, 0));
    shell.deliveries_in_flight = 0;
    // The outbox asks for no flush while one waits: this one takes what the
    // new document is given once it is ready, or nothing.
    if (std::exchange(shell.flush_waiting, false)) g_idle_add(flush_events, nullptr);
}

// ---- test hook -----------------------------------------------------------------

void quit_for_test(int code) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(shell.window), &width, &height);
    std::printf("window title=%s size=%dx%d\n", gtk_window_get_title(GTK_WINDOW(shell.window)), width, height);
    shell.exit_code = code;
    std::fflush(stdout);
    g_application_quit(G_APPLICATION(shell.app));
}

// The picture of what the window shows, as a PNG file, then the exit.
void on_test_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* path = static_cast<std::string*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        std::printf("snapshot failed: %s\n", error ? error->message : "no picture");
        if (error) g_error_free(error);
    } else {
        auto status = cairo_surface_write_to_png(surface, path->c_str());
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_SUCCESS) std::printf("snapshot written %s\n", path->c_str());
        else std::printf("snapshot failed: %s\n", cairo_status_to_string(status));
    }
    delete path;
    quit_for_test(shell.exit_code);
}

// What a user or window manager does to the window, asked for by the test
// script: "window size W H", "window move X Y", "window focus" (the window
// takes the keyboard) and "window blur" (another window of ours takes it).
void test_window_command(const std::string& line) {
    if (!shell.window) return;
    GtkWindow* window = GTK_WINDOW(shell.window);
    int a = 0, b = 0;
    if (std::sscanf(line.c_str(), "window size %d %d", &a, &b) == 2) return gtk_window_resize(window, a, b);
    if (std::sscanf(line.c_str(), "window move %d %d", &a, &b) == 2) return gtk_window_move(window, a, b);
    if (line == "window focus") return gtk_window_present(window);
    if (line == "window blur") {
        static GtkWidget* other = nullptr;
        if (!other) {
            other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(other), 40, 40);
            gtk_widget_show(other);
        }
        gtk_window_present(GTK_WINDOW(other));
    }
}

// Lines from the test script in the page go to standard output; "exit N"
// ends the app with status N after naming the window's title and size, and,
// when VESK_APP_TEST_SNAPSHOT names a file, after writing what the window
// shows into it. Lines beginning "window " change the window.
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    std::string line = text;
    g_free(text);
    if (line.starts_with("window ")) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return test_window_command(line);
    }
    if (line.starts_with("exit ")) {
        int code = std::atoi(line.c_str() + 5);
        const char* snapshot = std::getenv("VESK_APP_TEST_SNAPSHOT");
        if (snapshot && *snapshot && shell.view) {
            shell.exit_code = code;
            webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                         on_test_snapshot, new std::string(snapshot));
            return;
        }
        quit_for_test(code);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the window ------------------------------------------------------------------

WebKitWebContext* make_web_context() {
    auto data = platform::data_dir();
    std::string base = data ? (*data / "webview").string() : std::string();
    WebKitWebsiteDataManager* manager =
        base.empty() ? webkit_website_data_manager_new(nullptr)
                     : webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                       (base + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, page_scheme, serve_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
    return context;
}

WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vesk", G_CALLBACK(on_page_call), nullptr);
    WebKitUserScript* opener = webkit_user_script_new(opener_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opener);
    webkit_user_script_unref(opener);
    if (shell.test_script) {
        webkit_user_content_manager_register_script_message_handler(content, test_handler_name);
        g_signal_connect(content, "script-message-received::veskTest", G_CALLBACK(on_test_message), nullptr);
        WebKitUserScript* test = webkit_user_script_new(shell.test_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, test);
        webkit_user_script_unref(test);
    }
    return content;
}

void set_icon(GtkWindow* window) {
    const WindowIcon& icon = *shell.context->icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_side,
                                                 window_icon_side, window_icon_side * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

void create_window() {
    const WindowSettings& settings = shell.context->window;
    GtkWidget* window = gtk_application_window_new(shell.app);
    gtk_window_set_title(GTK_WINDOW(window), std::string(settings.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_icon(GTK_WINDOW(window));

    WebKitWebContext* context = make_web_context();
    WebKitUserContentManager* content = make_content_manager();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);  // the inspector in development builds
#endif
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    // A menu bar the page sets goes above the view.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    shell.window = window;
    shell.view = view;
    shell.host->set_window(GTK_WINDOW(window));
    shell.native->set_window(GTK_WINDOW(window), GTK_BOX(box), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         shell.view = nullptr;
                         shell.window = nullptr;
                         shell.host->set_window(nullptr);
                         shell.native->set_window(nullptr, nullptr, nullptr);
                     }),
                     nullptr);
    prepare_entry_files();
    webkit_web_view_load_uri(view, page_root_url);
    gtk_widget_show_all(window);
}

// Runs in the first copy for its own start and for every later one.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (!shell.window) create_window();
        return 0;
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::string args, args_json = "[";
    for (gint i = 1; i < argc; ++i) {
        args += std::string(i > 1 ? " " : "") + argv[i];
        if (i > 1) args_json += ',';
        json::append_escaped(args_json, argv[i]);
    }
    g_strfreev(argv);
    logger()->info("second start handed over, {} argument(s)", argc > 0 ? argc - 1 : 0);
    if (shell.test_script) {
        // Lets the test see the arguments arrive in the first copy's page.
        std::printf("second start: %s\n", args.c_str());
        std::fflush(stdout);
        shell.host->emit("vesk:test-second-start", args_json + "]");
    }
    if (shell.window) gtk_window_present(GTK_WINDOW(shell.window));
    return 0;
}

std::optional<std::string> read_test_script() {
    const char* path = std::getenv("VESK_APP_TEST_SCRIPT");
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using SessionBus = std::unique_ptr<GDBusConnection, void (*)(gpointer)>;

// The session bus, or none. It is held until the application is
// registered: GLib keeps its one session connection only while someone
// holds it, and registering on a connection made anew cost 8-9 ms more of
// the start, before the page's WebKit processes are started.
SessionBus session_bus() {
    GError* error = nullptr;
    SessionBus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), g_object_unref);
    if (!bus) {
        logger()->warn("no session bus ({}); this copy runs on its own", error ? error->message : "unknown");
        if (error) g_error_free(error);
    }
    return bus;
}

// Single instance needs the session bus; without one every start runs alone.
GApplicationFlags application_flags(const SessionBus& bus) {
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    return bus ? flags : static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
}

// Registers the application (the one copy per user session is found
// then) and, in that first copy, opens the window. A later copy opens none:
// g_application_run hands its arguments to the first.
bool open_window_when_first(GApplication* app) {
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        std::fprintf(stderr, "vesk-app: registering the application failed: %s\n", error ? error->message : "unknown");
        logger()->error("registering the application failed: {}", error ? error->message : "unknown");
        if (error) g_error_free(error);
        return false;
    }
    if (!g_application_get_is_remote(app) && !shell.window) create_window();
    return true;
}

}  // namespace

int run_window_app(int argc, char** argv, AppOptions core_options, bool off_emulated_gl) {
    static const auto log = logger();
    shell.test_script = read_test_script();
    if (off_emulated_gl) log->info("no GPU to draw with: the window's process runs without GL");

    AppContext context;
    shell.context = &context;
    SessionBus bus = session_bus();
    GtkApplication* app = gtk_application_new("com.vesk.app", application_flags(bus));
    shell.app = app;
    GtkShellHost host(G_APPLICATION(app));
    shell.host = &host;
    PageBridge bridge(host, context, [] { g_idle_add(flush_events, nullptr); },
                      BridgeOptions{test_hooks_requested()});
    shell.bridge = &bridge;
    host.set_bridge(&bridge);
    GtkNativeShell native(host, bridge, G_APPLICATION(app));
    shell.native = &native;
    bridge.attach_native(&native);

    if (auto built = build_host_context(context, embedded_assets()); !built) return built.error();
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
    // The first copy opens its window now: the page's WebKit processes start
    // and its load begins while the core starts. No page call can come
    // before the core is attached: they come through the main loop, which
    // runs only in g_application_run.
    bool opened = open_window_when_first(G_APPLICATION(app));
    bus.reset();  // the application holds the connection now
    if (!opened) return 1;
    auto core = start_host_core(host, bridge, std::move(core_options));
    if (!core) return core.error();

    int status = g_application_run(G_APPLICATION(app), argc, argv);
    if (status != 0) {
        std::fprintf(stderr, "vesk-app: the window's event loop exited with status %d\n", status);
        log->error("the window's event loop exited with status {}", status);
    }
    (*core)->shutdown();
    bridge.attach_native(nullptr);
    shell.native = nullptr;
    shell.bridge = nullptr;
    shell.view = nullptr;
    g_object_unref(app);
    return status != 0 ? 1 : shell.exit_code;
}

}  // namespace vesk::app
