#pragma once
// The window's side of ShellHost: events marshalled to the GTK main loop,
// the clipboard, file dialogs, notifications and the system's URL handler.
// Private to the shell's GTK sources.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/core/shell_host.hpp"
#include "app/shell/page_bridge.hpp"

namespace vesk::app {

// Runs `work` on the GTK main thread: at once when called there, otherwise
// queued to the main loop while the caller waits for it.
void run_on_main(std::function<void()> work);
// Queues `work` to the main loop without waiting.
void post_to_main(std::function<void()> work);

class GtkShellHost final : public ShellHost {
public:
    // Registers the application action a notification's click runs.
    explicit GtkShellHost(GApplication* app);

    // Where emitted events go; set before anything can emit.
    void set_bridge(PageBridge* bridge) { bridge_ = bridge; }
    // The window notifications bring forward; its attention request ends once it has the focus.
    void set_window(GtkWindow* window);

    void emit(std::string name, std::string payload_json) override;
    bool events_backlogged() override;
    void when_events_drained(std::function<void()> ready) override;
    Result<void> open_url(const std::string& url) override;
    void notify(const std::string& title, const std::string& body) override;
    Result<void> show_notification(const NativeNotification& notification) override;
    void focus_window() override;
    void exit_app(int code) override;
    Result<void> write_clipboard(const std::string& text) override;
    Result<std::string> read_clipboard() override;
    Result<void> write_clipboard_files(const std::vector<std::string>& paths) override;
    Result<std::vector<std::string>> read_clipboard_files() override;
    void pick_paths(FileDialogRequest request, std::function<void(std::vector<std::string>)> done) override;

private:
    static void on_notification_activated(GSimpleAction* action, GVariant* target, gpointer self);
    void present_window();

    GApplication* app_;
    GtkWindow* window_ = nullptr;
    PageBridge* bridge_ = nullptr;
};

}  // namespace vesk::app
