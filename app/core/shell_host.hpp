#pragma once
// What the app core needs of the window it runs in. The real GTK shell and
// the development host each implement it; the core never sees GTK.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::app {

struct FileDialogRequest {
  enum class Kind { open_file, open_folder, save_file };
  Kind kind = Kind::open_file;
  std::string title;
  std::optional<std::string> default_path;
  bool multiple = false;
};

// A desktop notification; a click on it brings the window forward and
// emits `vesk:notification-activated` with `target`.
struct NativeNotification {
  std::string title;
  std::string body;
  std::string target;
  bool silent = false;  // the page played its own sound (or sound is off)
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // A front-end event: `name` is "vesk:..." and `payload_json` a JSON text.
  // Callable from any thread; the host delivers events to the page in the
  // order they were emitted.
  virtual void emit(std::string name, std::string payload_json) = 0;

  // Flow control of events: true while the page is behind and the host
  // holds as much of its events as it will. The core then takes nothing
  // more from the daemon (which holds the sessions' output back in turn)
  // until the `ready` given to when_events_drained runs, once, on any
  // thread. A host without a limit is never behind.
  virtual bool events_backlogged() { return false; }
  virtual void when_events_drained(std::function<void()> ready) { ready(); }

  virtual Result<void> open_url(const std::string& url) = 0;
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Waits until the desktop took it or refused it (so never on the core's
  // own thread); a host without a desktop shows none and says so.
  virtual Result<void> show_notification(const NativeNotification&) {
    return fail("no desktop notifications in this host");
  }
  // Brings the window to the front a moment later; a host without one ignores it.
  virtual void focus_window() {}
  // Ends the app with `code`, as closing its window does (an update that
  // starts the app again asks for it); a host that is no app ignores it.
  virtual void exit_app(int /*code*/) {}
  virtual Result<void> write_clipboard(const std::string& text) = 0;
  virtual Result<std::string> read_clipboard() = 0;
  // Files on the clipboard as host paths, as a file manager copies them. A
  // host whose clipboard carries no file lists holds none and says so.
  virtual Result<void> write_clipboard_files(const std::vector<std::string>& paths) {
    (void)paths;
    return fail("file lists are not carried by this clipboard");
  }
  virtual Result<std::vector<std::string>> read_clipboard_files() { return std::vector<std::string>{}; }
  // Answers with the chosen paths (empty when the user cancelled).
  virtual void pick_paths(FileDialogRequest request,
                          std::function<void(std::vector<std::string>)> done) = 0;
};

}  // namespace vesk::app
