#pragma once
// The window's NativeShell on GTK 3: live window facts, monitors, message
// boxes, popup menus, the window's menu bar and tray icons. Private to the
// shell's GTK sources; everything here runs on the GTK main thread.
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "app/shell/gtk_host.hpp"
#include "app/shell/native_shell.hpp"
#include "app/shell/page_bridge.hpp"

namespace vesk::app {

class GtkNativeShell final : public NativeShell {
public:
    GtkNativeShell(GtkShellHost& host, PageBridge& bridge, GApplication* app);
    ~GtkNativeShell() override;

    // The window, the box the menu bar goes into (above the view) and the
    // view; null when the window is gone. Connects the window's events.
    void set_window(GtkWindow* window, GtkBox* box, WebKitWebView* view);

    std::optional<WindowFacts> window_facts() override;
    MonitorList monitors() override;
    std::optional<PixelPoint> cursor_position() override;
    void toggle_maximize() override;
    bool toggle_devtools() override;
    void show_message(MessageRequest request, std::function<void(MessageAnswer)> done) override;
    Result<void> write_clipboard_files(const std::vector<std::string>& paths) override;
    std::vector<std::string> read_clipboard_files() override;
    void popup_menu(std::vector<MenuEntry> entries, std::optional<PixelPoint> at) override;
    void set_window_menu(std::optional<std::vector<MenuEntry>> entries) override;
    void show_tray(const TrayView& view) override;
    void remove_tray(const std::string& id) override;

    // What a window event tells the page (public for the GTK callbacks).
    void window_configured(int x, int y, int width, int height);
    void window_focus(bool in);
    void entry_chosen(const MenuEntry& entry);
    void tray_clicked(const std::string& id, bool left);

private:
    GtkWidget* build_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accelerators);
    GtkWidget* build_item(const MenuEntry& entry, GtkAccelGroup* accelerators);

    struct TrayIcon {
        GtkStatusIcon* icon = nullptr;
        TrayView view;
    };

    GtkShellHost& host_;
    PageBridge& bridge_;
    GApplication* app_;
    GtkWindow* window_ = nullptr;
    GtkBox* box_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    GtkWidget* popup_ = nullptr;  // the last popup menu, kept until the next
    std::map<std::string, TrayIcon> trays_;
    int last_x_ = -1, last_y_ = -1, last_width_ = -1, last_height_ = -1;
    bool devtools_open_ = false;
};

}  // namespace vesk::app
