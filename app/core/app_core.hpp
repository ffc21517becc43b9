#pragma once
// The GTK-free core of vesk-app: shared state, profiles, the daemon
// connection and every front-end command. A host (window or development
// bridge) owns one AppCore and hands it each call from the page.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shell_host.hpp"
#include "util/error.hpp"

namespace vesk::app {

struct AppOptions {
  // Overrides the per-user data folder (tests); empty means the XDG default.
  // It holds the profile key and the log folder `vesk-logs`.
  std::string data_dir;
  // Overrides the app's configuration folder (profiles.json); empty means
  // the XDG default. PROFILES_PATH still wins over both.
  std::string config_dir;
  // Overrides the download folder (exports land there); empty means the
  // user's download folder.
  std::string download_dir;
  // The app's own program, which an update replaces and starts again;
  // empty means the running one.
  std::string program;
  // Tests only: every connection time limit divided by this.
  int time_divisor = 1;
};

// The process-wide start-up steps, once per process before any thread is
// made: the TORMIL_/VESK_ environment variables made to agree, then the log
// (`vesk-app.log.YYYY-MM-DD` in `vesk-logs` under the data folder). Later
// calls do nothing. start_app_core calls it too; a shell calls it first
// thing in main.
Status prepare_app_process(const AppOptions& options);

// A command's answer: a JSON text on success, the error string otherwise.
using CommandAnswer = std::expected<std::string, std::string>;
using AnswerFn = std::function<void(CommandAnswer)>;

class AppCore {
 public:
  virtual ~AppCore() = default;

  // Runs the front-end command `name` with its camelCase JSON arguments.
  // Returns false (and never calls `done`) when no command has that name;
  // otherwise `done` is called exactly once, on a core thread.
  virtual bool invoke(const std::string& name, const std::string& args_json, AnswerFn done) = 0;

  // Paths the user chose in a file dialog: the page may have the core read
  // or write them (besides the download folder, nothing else on this machine).
  virtual void grant_user_paths(std::vector<std::string> paths) { (void)paths; }

  // Ends every connection and task; called once before the host exits.
  virtual void shutdown() = 0;
};

// The four answers that need no core: "1.14.2", the build date, the
// platform key "linux-x64" and the artifact kind "app_installer".
std::optional<std::string> fixed_answer(const std::string& name);

// The host outlives the core.
Result<std::unique_ptr<AppCore>> start_app_core(ShellHost& host, AppOptions options);

}  // namespace vesk::app
