#include "app/shell/desktop_notifications.hpp"

#include <memory>
#include <utility>

namespace vesk::app {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
// Past this many notifications still open, the oldest one's click is forgotten
// (a service that never says it closed them must not grow this without end).
constexpr std::size_t remembered_at_most = 200;

std::string take_error(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

GVariant* notify_parameters(const std::string& app_name, const std::string& desktop_entry,
                            const NativeNotification& n) {
    // Only the default action: a click on the notification itself, no button.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    // Silent: the page played its own sound (or sound is off). Otherwise the
    // desktop plays its sound of an arriving message.
    if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    else g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
    return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", n.title.c_str(), n.body.c_str(), &actions,
                         &hints, -1);
}

struct PendingShow {
    DesktopNotifications* owner;
    std::string target;
    std::function<void(Result<void>)> done;
};

}  // namespace

DesktopNotifications::DesktopNotifications(std::string app_name, std::string desktop_entry, Clicked clicked)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)), clicked_(std::move(clicked)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        no_bus_ = "no session bus: " + take_error(error);
        return;
    }
    // Signals only from whoever owns the service's name: no other peer on
    // the bus can click a notification of ours.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, service, service, nullptr, service_path, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

DesktopNotifications::~DesktopNotifications() {
    if (!bus_) return;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void DesktopNotifications::show(const NativeNotification& n, std::function<void(Result<void>)> done) {
    if (!bus_) return done(fail(no_bus_));
    auto* pending = new PendingShow{this, n.target, std::move(done)};
    // The answer comes on this main loop, before any click on it can.
    g_dbus_connection_call(
        bus_, service, service_path, service, "Notify", notify_parameters(app_name_, desktop_entry_, n),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (!reply) return pending->done(fail(take_error(error)));
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            pending->owner->remember(id, std::move(pending->target));
            pending->done({});
        },
        pending);
}

void DesktopNotifications::remember(std::uint32_t id, std::string target) {
    targets_[id] = std::move(target);
    while (targets_.size() > remembered_at_most) targets_.erase(targets_.begin());
}

void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                     GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    std::string_view name = signal;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = self->targets_.find(id);
        if (found == self->targets_.end()) return;  // not ours, or already closed
        std::string target = found->second;         // the click may close it meanwhile
        self->clicked_(target);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->targets_.erase(id);
    }
}

}  // namespace vesk::app
