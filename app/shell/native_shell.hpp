#pragma once
// What the shell's commands need of a real desktop window: its live state,
// the monitors, message boxes, native menus and the tray icon. The window
// implements it on GTK; the development host has no window and no
// NativeShell. GTK-free header.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::app {

struct PixelPoint {
    std::int64_t x = 0, y = 0;
};
struct PixelSize {
    std::uint64_t width = 0, height = 0;
};

// The window as the system shows it, in physical pixels.
struct WindowFacts {
    PixelPoint inner_position, outer_position;
    PixelSize inner_size, outer_size;
    double scale_factor = 1.0;
    bool fullscreen = false, minimized = false, maximized = false, focused = false, visible = false;
    bool dark = false;  // the theme the system asks the window to draw in
    // The web view inside the window (its position relative to the window).
    PixelPoint webview_position;
    PixelSize webview_size;
};

struct MonitorFacts {
    std::string name;  // empty when the system names none
    PixelPoint position;
    PixelSize size;
    PixelPoint work_position;  // without panels and docks
    PixelSize work_size;
    double scale_factor = 1.0;
};

struct MonitorList {
    std::vector<MonitorFacts> monitors;
    std::optional<std::size_t> primary;  // index into monitors
    std::optional<std::size_t> current;  // the one the window is on
};

// A message, question or confirmation box.
struct MessageRequest {
    enum class Kind { info, warning, error };
    enum class Buttons { ok, ok_cancel, yes_no, yes_no_cancel };
    std::string title;
    std::string message;
    Kind kind = Kind::info;
    Buttons buttons = Buttons::ok;
    std::optional<std::string> ok_label, cancel_label, yes_label, no_label;
};
// The button the user chose: "Ok", "Cancel", "Yes", "No" (or the label
// given for it); "Cancel" also when the box was closed.
using MessageAnswer = std::string;

// A menu as it is to be shown: a snapshot of the page's menu resources.
struct MenuEntry {
    enum class Kind { item, check, icon, submenu, separator, predefined };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::string predefined;  // the predefined item's role, "Copy", "Quit", ...
    // An icon item's picture: RGBA rows.
    std::vector<std::uint8_t> icon_rgba;
    std::uint64_t icon_width = 0, icon_height = 0;
    std::vector<MenuEntry> children;  // a submenu's entries
};

struct TrayView {
    std::string id;
    std::vector<std::uint8_t> icon_rgba;  // empty: the app's icon
    std::uint64_t icon_width = 0, icon_height = 0;
    std::optional<std::string> tooltip, title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<std::vector<MenuEntry>> menu;
};

class NativeShell {
public:
    virtual ~NativeShell() = default;

    // Empty once the window is gone.
    virtual std::optional<WindowFacts> window_facts() = 0;
    virtual MonitorList monitors() = 0;
    // The pointer in screen pixels, when the system tells.
    virtual std::optional<PixelPoint> cursor_position() = 0;
    virtual void toggle_maximize() = 0;
    // False when this build has no developer tools.
    virtual bool toggle_devtools() = 0;

    virtual void show_message(MessageRequest request, std::function<void(MessageAnswer)> done) = 0;

    // File lists on the system's clipboard (absolute paths).
    virtual Result<void> write_clipboard_files(const std::vector<std::string>& paths) = 0;
    virtual std::vector<std::string> read_clipboard_files() = 0;

    // A menu entry chosen by the user is reported with its id through the
    // host's events (menu_activated_event).
    virtual void popup_menu(std::vector<MenuEntry> entries, std::optional<PixelPoint> at) = 0;
    // The menu bar of the window; empty removes it.
    virtual void set_window_menu(std::optional<std::vector<MenuEntry>> entries) = 0;

    // Shows or updates the tray icon `view.id`; remove_tray takes it away.
    virtual void show_tray(const TrayView& view) = 0;
    virtual void remove_tray(const std::string& id) = 0;
};

// Events the shell raises to the page (besides the core's `vesk:` events).
inline constexpr const char* menu_activated_event = "menu:activated";    // {"id":…}
inline constexpr const char* tray_event = "tray:event";                  // {"id","type","button","position"}
inline constexpr const char* window_focus_event = "window:focus";        // null
inline constexpr const char* window_blur_event = "window:blur";          // null
inline constexpr const char* window_resize_event = "window:resize";      // {"width","height"}
inline constexpr const char* window_move_event = "window:move";          // {"x","y"}

}  // namespace vesk::app
