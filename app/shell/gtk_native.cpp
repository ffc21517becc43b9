#include "app/shell/gtk_native.hpp"

#include <cstring>

#include "app/shell/plugin_call.hpp"

namespace vesk::app {
namespace {

GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& rgba, std::uint64_t width, std::uint64_t height) {
    if (rgba.empty() || rgba.size() != width * height * 4) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

// "CmdOrCtrl+Shift+Q" as GTK reads accelerators ("<Control><Shift>q").
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
    std::string gtk;
    std::string rest = text;
    for (;;) {
        auto plus = rest.find('+');
        if (plus == std::string::npos || plus + 1 == rest.size()) break;
        std::string part = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        for (auto& ch : part) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control") gtk += "<Control>";
        else if (part == "shift") gtk += "<Shift>";
        else if (part == "alt" || part == "option") gtk += "<Alt>";
        else if (part == "super" || part == "cmd" || part == "command" || part == "meta") gtk += "<Super>";
        else return false;
    }
    gtk += rest.size() == 1 ? std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])))) : rest;
    gtk_accelerator_parse(gtk.c_str(), &key, &mods);
    return key != 0;
}

struct ChosenEntry {
    GtkNativeShell* native;
    MenuEntry entry;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* chosen = static_cast<ChosenEntry*>(data);
    chosen->native->entry_chosen(chosen->entry);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<GtkNativeShell*>(self)->window_configured(event->x, event->y, event->width, event->height);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeShell*>(self)->window_focus(true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeShell*>(self)->window_focus(false);
    return FALSE;
}

struct MessageJob {
    std::function<void(MessageAnswer)> done;
    MessageRequest request;
};

std::string label_for(const MessageRequest& r, gint response) {
    switch (response) {
    case GTK_RESPONSE_OK:
        return r.ok_label.value_or("Ok");
    case GTK_RESPONSE_YES:
        return r.yes_label.value_or("Yes");
    case GTK_RESPONSE_NO:
        return r.no_label.value_or("No");
    default:
        return r.cancel_label.value_or("Cancel");
    }
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    job->done(label_for(job->request, response));
}

// The clipboard's file list: as a URI list, and in the form file managers
// paste from ("copy" and one URI a line).
struct UriList {
    std::vector<std::string> uris;
};

enum : guint { uri_list_target = 0, copied_files_target = 1 };

void give_uris(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    const auto& uris = static_cast<UriList*>(user)->uris;
    if (info == copied_files_target) {
        std::string text = "copy";
        for (const auto& uri : uris) text += "\n" + uri;
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
        return;
    }
    std::vector<gchar*> list;
    for (const auto& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void drop_uris(GtkClipboard*, gpointer user) { delete static_cast<UriList*>(user); }

// GtkStatusIcon is deprecated in GTK 3 but is what Debian's GTK 3 offers
// for a tray icon without another library.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayClick {
    GtkNativeShell* native;
    std::string id;
};

void on_tray_activate(GtkStatusIcon*, gpointer data) {
    auto* click = static_cast<TrayClick*>(data);
    click->native->tray_clicked(click->id, true);
}

void on_tray_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* click = static_cast<TrayClick*>(data);
    click->native->tray_clicked(click->id, false);
}

void free_tray_click(gpointer data, GClosure*) { delete static_cast<TrayClick*>(data); }

}  // namespace

GtkNativeShell::GtkNativeShell(GtkShellHost& host, PageBridge& bridge, GApplication* app)
    : host_(host), bridge_(bridge), app_(app) {}

GtkNativeShell::~GtkNativeShell() {
    for (auto& [id, tray] : trays_) g_object_unref(tray.icon);
    if (popup_) gtk_widget_destroy(popup_);
}

void GtkNativeShell::set_window(GtkWindow* window, GtkBox* box, WebKitWebView* view) {
    window_ = window;
    box_ = box;
    view_ = view;
    menu_bar_ = nullptr;
    accelerators_ = nullptr;
    if (!window_) return;
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
}

std::optional<WindowFacts> GtkNativeShell::window_facts() {
    if (!window_) return std::nullopt;
    WindowFacts f;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    f.scale_factor = scale;
    auto physical = [scale](int v) { return static_cast<std::int64_t>(v) * scale; };
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    f.inner_size = {static_cast<std::uint64_t>(physical(width)), static_cast<std::uint64_t>(physical(height))};
    f.outer_size = f.inner_size;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        f.inner_position = {physical(x), physical(y)};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        f.outer_position = {physical(frame.x), physical(frame.y)};
        f.outer_size = {static_cast<std::uint64_t>(physical(frame.width)), static_cast<std::uint64_t>(physical(frame.height))};
        GdkWindowState state = gdk_window_get_state(gdk);
        f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
        f.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    }
    f.focused = gtk_window_is_active(window_);
    f.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) && !f.minimized;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    gchar* lower = theme ? g_ascii_strdown(theme, -1) : nullptr;
    f.dark = prefer_dark || (lower && g_strrstr(lower, "dark"));
    g_free(lower);
    g_free(theme);
    if (view_) {
        int vx = 0, vy = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &vx, &vy);
        f.webview_position = {physical(vx), physical(vy)};
        f.webview_size = {static_cast<std::uint64_t>(physical(gtk_widget_get_allocated_width(GTK_WIDGET(view_)))),
                          static_cast<std::uint64_t>(physical(gtk_widget_get_allocated_height(GTK_WIDGET(view_))))};
    }
    return f;
}

MonitorList GtkNativeShell::monitors() {
    MonitorList list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle geometry{}, work{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        MonitorFacts m;
        const char* model = gdk_monitor_get_model(monitor);
        m.name = model ? model : "";
        m.scale_factor = scale;
        m.position = {static_cast<std::int64_t>(geometry.x) * scale, static_cast<std::int64_t>(geometry.y) * scale};
        m.size = {static_cast<std::uint64_t>(geometry.width * scale), static_cast<std::uint64_t>(geometry.height * scale)};
        m.work_position = {static_cast<std::int64_t>(work.x) * scale, static_cast<std::int64_t>(work.y) * scale};
        m.work_size = {static_cast<std::uint64_t>(work.width * scale), static_cast<std::uint64_t>(work.height * scale)};
        if (monitor == primary) list.primary = list.monitors.size();
        if (monitor == current) list.current = list.monitors.size();
        list.monitors.push_back(std::move(m));
    }
    // Without a primary named by the system, the first monitor is it.
    if (!list.primary && !list.monitors.empty()) list.primary = 0;
    return list;
}

std::optional<PixelPoint> GtkNativeShell::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    return PixelPoint{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}

void GtkNativeShell::toggle_maximize() {
    if (!window_) return;
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

bool GtkNativeShell::toggle_devtools() {
#ifdef NDEBUG
    return false;
#else
    if (!view_) return false;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (devtools_open_) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    devtools_open_ = !devtools_open_;
    return true;
#endif
}

void GtkNativeShell::show_message(MessageRequest request, std::function<void(MessageAnswer)> done) {
    GtkMessageType type = request.kind == MessageRequest::Kind::error     ? GTK_MESSAGE_ERROR
                          : request.kind == MessageRequest::Kind::warning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
    if (request.buttons != MessageRequest::Buttons::ok) type = type == GTK_MESSAGE_INFO ? GTK_MESSAGE_QUESTION : type;
    GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto add = [&](const std::optional<std::string>& label, const char* fallback, gint response) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label.value_or(fallback).c_str(), response);
    };
    switch (request.buttons) {
    case MessageRequest::Buttons::ok:
        add(request.ok_label, "_OK", GTK_RESPONSE_OK);
        break;
    case MessageRequest::Buttons::ok_cancel:
        add(request.cancel_label, "_Cancel", GTK_RESPONSE_CANCEL);
        add(request.ok_label, "_OK", GTK_RESPONSE_OK);
        break;
    case MessageRequest::Buttons::yes_no:
        add(request.no_label, "_No", GTK_RESPONSE_NO);
        add(request.yes_label, "_Yes", GTK_RESPONSE_YES);
        break;
    case MessageRequest::Buttons::yes_no_cancel:
        add(request.cancel_label, "_Cancel", GTK_RESPONSE_CANCEL);
        add(request.no_label, "_No", GTK_RESPONSE_NO);
        add(request.yes_label, "_Yes", GTK_RESPONSE_YES);
        break;
    }
    auto* job = new MessageJob{std::move(done), std::move(request)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_widget_show_all(dialog);
}

Result<void> GtkNativeShell::write_clipboard_files(const std::vector<std::string>& paths) {
    auto list = std::make_unique<UriList>();
    for (const auto& path : paths) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri) {
            std::string text = error ? error->message : "not a file path";
            if (error) g_error_free(error);
            return fail("cannot put " + path + " on the clipboard: " + text);
        }
        list->uris.emplace_back(uri);
        g_free(uri);
    }
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, uri_list_target},
                                             {const_cast<gchar*>("x-special/gnome-copied-files"), 0, copied_files_target}};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, targets, 2, give_uris, drop_uris, list.get())) {
        return fail(std::string("the clipboard did not take the file list"));
    }
    list.release();  // the clipboard owns it until drop_uris
    gtk_clipboard_set_can_store(clipboard, targets, 2);
    return {};
}

std::vector<std::string> GtkNativeShell::read_clipboard_files() {
    std::vector<std::string> paths;
    // Waits in a nested main loop for the clipboard's owner to answer.
    gchar** uris = gtk_clipboard_wait_for_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    for (gchar** u = uris; u && *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

GtkWidget* GtkNativeShell::build_item(const MenuEntry& entry, GtkAccelGroup* accelerators) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
    case MenuEntry::Kind::separator:
        return gtk_separator_menu_item_new();
    case MenuEntry::Kind::check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
    case MenuEntry::Kind::icon: {
        item = gtk_menu_item_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (GdkPixbuf* pixbuf = pixbuf_of(entry.icon_rgba, entry.icon_width, entry.icon_height)) {
            GdkPixbuf* small = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
            gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
            g_object_unref(small);
            g_object_unref(pixbuf);
        }
        GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
        break;
    }
    case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, accelerators));
        break;
    case MenuEntry::Kind::item:
    case MenuEntry::Kind::predefined:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.kind != MenuEntry::Kind::submenu) {
        guint key = 0;
        GdkModifierType mods{};
        if (entry.accelerator && parse_accelerator(*entry.accelerator, key, mods)) {
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
            }
            if (accelerators) gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
        }
        auto* chosen = new ChosenEntry{this, entry};
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), chosen,
                              [](gpointer data, GClosure*) { delete static_cast<ChosenEntry*>(data); },
                              GConnectFlags{});
    }
    return item;
}

GtkWidget* GtkNativeShell::build_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accelerators) {
    GtkWidget* menu = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const auto& entry : entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(entry, accelerators));
    gtk_widget_show_all(menu);
    return menu;
}

void GtkNativeShell::popup_menu(std::vector<MenuEntry> entries, std::optional<PixelPoint> at) {
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = build_menu(entries, nullptr);
    if (window_) gtk_menu_attach_to_widget(GTK_MENU(popup_), GTK_WIDGET(window_), nullptr);
    GdkWindow* gdk = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
    if (at && gdk) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
        GdkRectangle rect{static_cast<int>(at->x / scale), static_cast<int>(at->y / scale), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup_), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        return;
    }
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
}

void GtkNativeShell::set_window_menu(std::optional<std::vector<MenuEntry>> entries) {
    if (!window_ || !box_) return;
    if (menu_bar_) gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
    if (accelerators_) {
        gtk_window_remove_accel_group(window_, accelerators_);
        g_object_unref(accelerators_);
        accelerators_ = nullptr;
    }
    if (!entries) return;
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators_);
    menu_bar_ = gtk_menu_bar_new();
    for (const auto& entry : *entries) {
        GtkWidget* item = build_item(entry, accelerators_);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), item);
    }
    gtk_box_pack_start(box_, menu_bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(box_, menu_bar_, 0);
    gtk_widget_show_all(menu_bar_);
}

void GtkNativeShell::entry_chosen(const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::predefined) {
        const std::string& role = entry.predefined;
        const char* editing = role == "Copy"        ? WEBKIT_EDITING_COMMAND_COPY
                              : role == "Cut"       ? WEBKIT_EDITING_COMMAND_CUT
                              : role == "Paste"     ? WEBKIT_EDITING_COMMAND_PASTE
                              : role == "SelectAll" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                              : role == "Undo"      ? WEBKIT_EDITING_COMMAND_UNDO
                              : role == "Redo"      ? WEBKIT_EDITING_COMMAND_REDO
                                                    : nullptr;
        if (editing && view_) webkit_web_view_execute_editing_command(view_, editing);
        else if (role == "Quit") g_application_quit(app_);
        else if (window_ && role == "CloseWindow") gtk_window_close(window_);
        else if (window_ && (role == "Minimize" || role == "Hide")) gtk_window_iconify(window_);
        else if (role == "Maximize") toggle_maximize();
        else if (window_ && role == "Fullscreen") {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
            if (full) gtk_window_unfullscreen(window_);
            else gtk_window_fullscreen(window_);
        }
    }
    bridge_.menu_item_chosen(entry.id);
}

void GtkNativeShell::show_tray(const TrayView& view) {
    auto [it, made] = trays_.try_emplace(view.id);
    TrayIcon& tray = it->second;
    if (made) {
        tray.icon = gtk_status_icon_new();
        g_signal_connect_data(tray.icon, "activate", G_CALLBACK(on_tray_activate), new TrayClick{this, view.id},
                              free_tray_click, GConnectFlags{});
        g_signal_connect_data(tray.icon, "popup-menu", G_CALLBACK(on_tray_popup), new TrayClick{this, view.id},
                              free_tray_click, GConnectFlags{});
    }
    tray.view = view;
    GdkPixbuf* pixbuf = pixbuf_of(view.icon_rgba, view.icon_width, view.icon_height);
    if (pixbuf) {
        gtk_status_icon_set_from_pixbuf(tray.icon, pixbuf);
        g_object_unref(pixbuf);
    } else if (window_) {
        if (GdkPixbuf* app_icon = gtk_window_get_icon(window_)) gtk_status_icon_set_from_pixbuf(tray.icon, app_icon);
    }
    gtk_status_icon_set_tooltip_text(tray.icon, view.tooltip ? view.tooltip->c_str() : nullptr);
    gtk_status_icon_set_title(tray.icon, view.title.value_or("").c_str());
    gtk_status_icon_set_visible(tray.icon, view.visible);
}

void GtkNativeShell::remove_tray(const std::string& id) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    gtk_status_icon_set_visible(it->second.icon, FALSE);
    g_object_unref(it->second.icon);
    trays_.erase(it);
}

void GtkNativeShell::tray_clicked(const std::string& id, bool left) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    host_.emit(tray_event, "{\"id\":" + json_text(id) + ",\"type\":\"Click\",\"button\":\"" + (left ? "Left" : "Right") +
                               "\",\"buttonState\":\"Up\"}");
    const TrayView& view = it->second.view;
    if (!view.menu || (left && !view.menu_on_left_click)) return;
    if (popup_) gtk_widget_destroy(popup_);
    popup_ = build_menu(*view.menu, nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void GtkNativeShell::window_configured(int x, int y, int width, int height) {
    const int scale = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    if (width != last_width_ || height != last_height_) {
        last_width_ = width;
        last_height_ = height;
        host_.emit(window_resize_event,
                   "{\"width\":" + std::to_string(width * scale) + ",\"height\":" + std::to_string(height * scale) + "}");
    }
    if (x != last_x_ || y != last_y_) {
        last_x_ = x;
        last_y_ = y;
        host_.emit(window_move_event, "{\"x\":" + std::to_string(x * scale) + ",\"y\":" + std::to_string(y * scale) + "}");
    }
}

void GtkNativeShell::window_focus(bool in) { host_.emit(in ? window_focus_event : window_blur_event, "null"); }

}  // namespace vesk::app
