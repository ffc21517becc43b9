#include "app/shell/gtk_host.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <utility>

#include "wire/json.hpp"


namespace vesk::app {
namespace {

gboolean run_queued(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}

std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

GtkFileChooserAction chooser_action(FileDialogRequest::Kind kind) {
    switch (kind) {
    case FileDialogRequest::Kind::open_folder:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogRequest::Kind::save_file:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialogRequest::Kind::open_file:
        break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

struct DialogJob {
    GtkFileChooserNative* dialog;
    std::function<void(std::vector<std::string>)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    g_object_unref(job->dialog);
    job->done(std::move(paths));
}

}  // namespace

void post_to_main(std::function<void()> work) {
    g_main_context_invoke(nullptr, run_queued, new std::function<void()>(std::move(work)));
}

void run_on_main(std::function<void()> work) {
    if (g_main_context_is_owner(g_main_context_default())) return work();
    std::promise<void> finished;
    auto result = finished.get_future();
    post_to_main([&] {
        work();
        finished.set_value();
    });
    result.wait();
}

void GtkShellHost::emit(std::string name, std::string payload_json) {
    if (bridge_) bridge_->events().push(std::move(name), std::move(payload_json));
}

bool GtkShellHost::events_backlogged() { return bridge_ && bridge_->events().backlogged(); }

void GtkShellHost::when_events_drained(std::function<void()> ready) {
    if (!bridge_) return ready();
    bridge_->events().when_drained(std::move(ready));
}

Result<void> GtkShellHost::open_url(const std::string& url) {
    Result<void> result;
    run_on_main([&] {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            result = fail("cannot open " + url + ": " + error_text(error));
        }
    });
    return result;
}

void GtkShellHost::notify(const std::string& title, const std::string& body) {
    post_to_main([app = app_, title, body] {
        GNotification* notification = g_notification_new(title.c_str());
        if (!body.empty()) g_notification_set_body(notification, body.c_str());
        g_application_send_notification(app, nullptr, notification);
        g_object_unref(notification);
    });
}

// The action a notification's click runs, with the page's target as its
// parameter; GIO hands it to this process, never the target to the system.
constexpr const char* notification_action = "notification-activated";

GtkShellHost::GtkShellHost(GApplication* app) : app_(app) {
    GSimpleAction* action = g_simple_action_new(notification_action, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(on_notification_activated), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
}

void GtkShellHost::on_notification_activated(GSimpleAction*, GVariant* target, gpointer self) {
    auto* host = static_cast<GtkShellHost*>(self);
    host->present_window();
    std::string text = target ? g_variant_get_string(target, nullptr) : "";
    host->emit("vesk:notification-activated", json::to_compact(json::Value(text)));
}

Result<void> GtkShellHost::show_notification(const NativeNotification& n) {
    // GNotification has no sound of its own to switch: the desktop's theme
    // decides, so `silent` asks only for a notification of normal priority.
    post_to_main([app = app_, n] {
        GNotification* notification = g_notification_new(n.title.c_str());
        if (!n.body.empty()) g_notification_set_body(notification, n.body.c_str());
        g_notification_set_default_action_and_target(notification, (std::string("app.") + notification_action).c_str(), "s",
                                                     n.target.c_str());
        g_application_send_notification(app, nullptr, notification);
        g_object_unref(notification);
    });
    return {};
}

namespace {
gboolean clear_attention(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}
}  // namespace

void GtkShellHost::set_window(GtkWindow* window) {
    window_ = window;
    if (window_) g_signal_connect(window_, "focus-in-event", G_CALLBACK(clear_attention), nullptr);
}

void GtkShellHost::present_window() {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    // Until the window manager lets it come to the front, it asks for attention.
    if (!gtk_window_is_active(window_)) gtk_window_set_urgency_hint(window_, TRUE);
}

void GtkShellHost::focus_window() {
    post_to_main([this] { present_window(); });
}

// The window's quit ends the process with status 0, the only code asked for.
void GtkShellHost::exit_app(int) {
    post_to_main([this] { g_application_quit(app_); });
}

Result<void> GtkShellHost::write_clipboard(const std::string& text) {
    run_on_main([&] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_store(clipboard);
    });
    return {};
}

Result<std::string> GtkShellHost::read_clipboard() {
    std::string text;
    run_on_main([&] {
        // Waits in a nested main loop for the clipboard's owner to answer.
        gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (got) {
            text = got;
            g_free(got);
        }
    });
    return text;
}

namespace {

// The copied files as a file manager offers them: a URI list, GNOME's
// "copy" list, and the paths as plain text.
struct CopiedFiles {
    std::vector<std::string> uris;
    std::vector<std::string> paths;
};
enum CopiedTarget : guint { uri_list, gnome_copied, plain_text };

void give_copied_files(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto& files = *static_cast<CopiedFiles*>(owner);
    std::string text = info == gnome_copied ? "copy" : "";
    const auto& items = info == plain_text ? files.paths : files.uris;
    for (const auto& item : items) {
        if (!text.empty()) text += info == uri_list ? "\r\n" : "\n";
        text += item;
    }
    if (info == uri_list) text += "\r\n";
    if (info == plain_text) {
        gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
        return;
    }
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
}

void drop_copied_files(GtkClipboard*, gpointer owner) { delete static_cast<CopiedFiles*>(owner); }

}  // namespace

Result<void> GtkShellHost::write_clipboard_files(const std::vector<std::string>& paths) {
    auto files = std::make_unique<CopiedFiles>();
    for (const auto& path : paths) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri) return fail(fmt::format("cannot put {} on the clipboard: {}", path, error_text(error)));
        files->uris.emplace_back(uri);
        g_free(uri);
        files->paths.push_back(path);
    }
    bool taken = false;
    run_on_main([&] {
        const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("text/uri-list"), 0, uri_list},
            {const_cast<gchar*>("x-special/gnome-copied-files"), 0, gnome_copied},
            {const_cast<gchar*>("UTF8_STRING"), 0, plain_text},
            {const_cast<gchar*>("text/plain"), 0, plain_text},
        };
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        CopiedFiles* owner = files.get();
        taken = gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), give_copied_files,
                                            drop_copied_files, owner);
        if (taken) {
            files.release();  // the clipboard frees it when another owner takes over
            gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
            gtk_clipboard_store(clipboard);
        }
    });
    if (!taken) return fail("the clipboard refused the file list");
    return {};
}

Result<std::vector<std::string>> GtkShellHost::read_clipboard_files() {
    std::vector<std::string> paths;
    run_on_main([&] {
        // Waits in a nested main loop for the clipboard's owner to answer.
        gchar** uris = gtk_clipboard_wait_for_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        for (gchar** uri = uris; uri && *uri; ++uri) {
            gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // only local files have one
            if (path) paths.emplace_back(path);
            g_free(path);
        }
        g_strfreev(uris);
    });
    return paths;
}

void GtkShellHost::pick_paths(FileDialogRequest request, std::function<void(std::vector<std::string>)> done) {
    post_to_main([this, request = std::move(request), done = std::move(done)]() mutable {
        GtkFileChooserAction action = chooser_action(request.kind);
        const char* accept = request.kind == FileDialogRequest::Kind::save_file ? "_Save" : "_Open";
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(request.title.c_str(), window_, action, accept, "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        if (request.kind == FileDialogRequest::Kind::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.default_path) {
            GFile* file = g_file_new_for_path(request.default_path->c_str());
            if (request.kind == FileDialogRequest::Kind::save_file) {
                if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
                    gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
                } else {
                    gchar* name = g_file_get_basename(file);
                    GFile* parent = g_file_get_parent(file);
                    if (parent) gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
                    gtk_file_chooser_set_current_name(chooser, name);
                    g_free(name);
                    if (parent) g_object_unref(parent);
                }
            } else {
                gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
            }
            g_object_unref(file);
        }
        auto* job = new DialogJob{dialog, std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

}  // namespace vesk::app
