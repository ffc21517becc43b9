// The bench's reference for the window's start: a bare GTK 3 window with a
// WebKitGTK 4.1 web view on a static page, and nothing else (no application
// registration, no scheme, no core). It carries the same test hook as
// vesk-app's window, so the bench's page script measures both alike:
// VESK_APP_TEST_SCRIPT names a script injected at the start of the page,
// whose lines to the `veskTest` handler go to standard output; "exit N"
// ends the program with status N.
//   webkit_reference PAGE.html
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The size vesk-app's window opens at.
constexpr int window_width = 1200;
constexpr int window_height = 800;

int exit_code = 0;

std::string read_file(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string line = text;
    g_free(text);
    if (line.starts_with("exit ")) {
        exit_code = std::atoi(line.c_str() + 5);
        gtk_main_quit();
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* script_path = std::getenv("VESK_APP_TEST_SCRIPT");
    if (!script_path || !*script_path) return content;
    std::string script = read_file(script_path);
    webkit_user_content_manager_register_script_message_handler(content, "veskTest");
    g_signal_connect(content, "script-message-received::veskTest", G_CALLBACK(on_test_message), nullptr);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webkit_reference PAGE.html\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "webkit_reference: %s is not an absolute path\n", argv[1]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    WebKitUserContentManager* content = make_content_manager();
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return exit_code;
}
