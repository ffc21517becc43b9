#pragma once
// The GTK-free core of vesk-app: shared state, profiles, the daemon
// connection and every front-end command. A host (window or development
// bridge) owns one AppCore and hands it each call from the page.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/core/shell_host.hpp"
#include "util/error.hpp"

namespace vesk::app {

struct AppOptions {
  // Overrides the per-user data folder (tests); empty means the XDG default.
  std::string data_dir;
};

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

  // Ends every connection and task; called once before the host exits.
  virtual void shutdown() = 0;
};

// The host outlives the core.
Result<std::unique_ptr<AppCore>> start_app_core(ShellHost& host, AppOptions options);

}  // namespace vesk::app
