#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), spoken to directly: a notification says whether the page
// already played its sound, the service's answer tells the page whether it
// was shown, and a click hands back the page's target, which never leaves
// this process. Private to the shell's GTK sources; lives on the main loop.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/core/shell_host.hpp"
#include "util/error.hpp"

namespace vesk::app {

class DesktopNotifications {
public:
    using Clicked = std::function<void(const std::string& target)>;

    // On the main thread, before the main loop runs: takes the session bus
    // and listens for the service's clicks and closes there.
    DesktopNotifications(std::string app_name, std::string desktop_entry, Clicked clicked);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // On the main thread; `done` runs there once the service has answered.
    void show(const NativeNotification& notification, std::function<void(Result<void>)> done);

private:
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);
    void remember(std::uint32_t id, std::string target);

    std::string app_name_;
    std::string desktop_entry_;
    Clicked clicked_;
    GDBusConnection* bus_ = nullptr;
    std::string no_bus_;  // why there is no bus, when there is none
    guint subscription_ = 0;
    // The service's id of each notification shown and not yet closed, with its target.
    std::map<std::uint32_t, std::string> targets_;
};

}  // namespace vesk::app
