// start_app_core, the dispatcher and the four fixed answers.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "app/core/app_core.hpp"
#include "app/core/app_log.hpp"
#include "app/core/commands.hpp"
#include "app/core/commands/discovery.hpp"
#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "platform/dirs.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/log_filter.hpp"
#include "util/version.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

constexpr const char* build_date = "2026-08-14T19:05:04Z";
constexpr const char* artifact_kind = "app_installer";
constexpr std::chrono::seconds shutdown_limit{10};

auto logger() { return log::get("vesk_app_lib"); }

std::string json_string(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string(text);
    return out;
}

// Lines the log writer holds before it drops new ones.
constexpr std::size_t log_queue_lines = 128'000;

}  // namespace

// Without a per-user data folder the data directory stays empty (the app
// runs without a kept profile key) and the log goes to the temporary folder.
AppPaths resolve_app_paths(const AppOptions& options) {
    AppPaths paths;
    if (!options.data_dir.empty()) {
        paths.data_dir = options.data_dir;
    } else if (auto data = platform::data_dir()) {
        paths.data_dir = *data / "app";
    }
    if (!options.config_dir.empty()) {
        paths.config_dir = options.config_dir;
    } else if (auto config = platform::config_dir()) {
        paths.config_dir = *config / "app";
    } else {
        logger()->warn("no per-user configuration folder and none recorded for the app; profiles may not persist");
    }
    if (!paths.data_dir.empty()) {
        paths.log_dir = paths.data_dir;
    } else {
        std::error_code ec;
        paths.log_dir = std::filesystem::temp_directory_path(ec) / "vesk-logs";
    }
    paths.download_dir = options.download_dir;
    paths.program = options.program;
    return paths;
}

namespace {

// VESK_APP_LOG: "debug", or directives such as "info,vesk_app_lib::ws=trace";
// unset or unreadable, everything at info.
log::Filter log_filter() {
    if (auto text = env_text(env_var_prefixed("APP_LOG"))) {
        if (auto filter = log::parse_filter(*text)) return *filter;
    }
    return log::Filter{};
}

class Core final : public AppCore {
public:
    Core(ShellHost& host, AppPaths paths, TokenVault vault, ConnectionTimes times)
        : work_(io_.get_executor()), state_(io_.get_executor(), host, std::move(paths), std::move(vault), times) {
        ran_out_ = ran_out_promise_.get_future();
        thread_ = std::thread([this] {
            io_.run();
            ran_out_promise_.set_value();
        });
    }
    ~Core() override { shutdown(); }

    bool invoke(const std::string& name, const std::string& args_json, AnswerFn done) override {
        if (auto fixed = fixed_answer(name)) {
            net::post(io_, [done = std::move(done), fixed = std::move(*fixed)]() mutable { done(std::move(fixed)); });
            return true;
        }
        CommandBody body = find_command(name);
        if (!body) return false;
        net::post(io_, [this, body, name, args_json, done = std::move(done)]() mutable {
            auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : std::string_view(args_json));
            if (!parsed) {
                done(std::unexpected(fmt::format("invalid args for command `{}`: {}", name, parsed.error().text())));
                return;
            }
            state_.spawn(run(body, Args(name, std::move(*parsed)), std::move(done)));
        });
        return true;
    }

    void grant_user_paths(std::vector<std::string> paths) override {
        net::post(io_, [this, paths = std::move(paths)] {
            for (const auto& p : paths) state_.user_chosen_paths.insert(p);
        });
    }

    void shutdown() override {
        std::call_once(stopped_, [this] {
            // Every task is stopped and left to finish, so no coroutine
            // outlives the state it works on; the timer only ends a task
            // that does not stop.
            net::post(io_, [this] {
                ++state_.attempt;
                state_.clear_active_connection();
                state_.abort_all_tasks();
                work_.reset();
            });
            if (ran_out_.wait_for(shutdown_limit) != std::future_status::ready) io_.stop();
            if (thread_.joinable()) thread_.join();
        });
    }

    AppState& state() { return state_; }
    net::io_context& io() { return io_; }

private:
    Task<> run(CommandBody body, Args args, AnswerFn done) {
        auto answer = co_await body(state_, args);
        done(std::move(answer));
    }

    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    AppState state_;
    std::promise<void> ran_out_promise_;
    std::future<void> ran_out_;
    std::thread thread_;
    std::once_flag stopped_;
};

}  // namespace

std::optional<std::string> fixed_answer(const std::string& name) {
    if (name == "get_app_version") return json_string(vesk::version);
    if (name == "get_app_build_date") return json_string(build_date);
    if (name == "get_app_platform") return json_string(app_platform);
    if (name == "get_app_artifact_kind") return json_string(artifact_kind);
    return std::nullopt;
}

CommandBody find_command(std::string_view name) {
    for (auto group : {connection_commands(), profile_commands(), session_commands(), task_commands(), team_commands(),
                       chat_commands(), diagnostics_commands(), update_commands(), fs_commands(), project_commands(),
                       file_commands(), project_data_commands(), git_commands(), notification_commands(), note_commands(),
                       ssh_commands(), agent_doc_commands(), agent_asset_commands(), openrouter_commands(),
                       install_commands(), local_config_commands(), app_log_commands(), remote_update_commands(),
                       client_update_commands(), cluster_commands(), cluster_preference_commands(),
                       discovery_commands(), account_commands()}) {
        for (const auto& row : group) {
            if (row.name == name) return row.body;
        }
    }
    return nullptr;
}

CommandAnswer answer_value(const json::Value& value) {
    std::string out;
    json::Writer w(out, json::Layout::compact);
    json::write_value_in_order(w, value);
    return out;
}
CommandAnswer answer_null() { return std::string("null"); }
CommandAnswer answer_error(std::string text) { return std::unexpected(std::move(text)); }

Status prepare_app_process(const AppOptions& options) {
    static std::mutex mutex;
    static bool prepared = false;
    std::lock_guard lock(mutex);
    if (prepared) return {};
    migrate_env_prefix();
    auto paths = resolve_app_paths(options);
    auto started = log::init_daily_file(paths.log_dir, std::string(app_log_base_name), log_filter(), log_queue_lines);
    if (!started) return fail(started.error().wrap("initialising the log file writer failed"));
    prepared = true;
    logger()->info("logging initialized - log dir: {}", paths.log_dir.string());
    logger()->info("vesk-app {} starting", vesk::version);
    return {};
}

Result<std::unique_ptr<AppCore>> start_app_core(ShellHost& host, AppOptions options) {
    VESK_TRY_STATUS(prepare_app_process(options));
    auto paths = resolve_app_paths(options);
    if (paths.data_dir.empty()) logger()->warn("no per-user data folder: saved tokens open only in this run");
    VESK_TRY(auto vault, paths.data_dir.empty() ? TokenVault::for_this_run()
                                                : TokenVault::open(paths.data_dir / "profile.key"));
    ConnectionTimes times;
    if (options.time_divisor > 1) times = times.scaled(options.time_divisor);
    return std::unique_ptr<AppCore>(std::make_unique<Core>(host, std::move(paths), std::move(vault), times));
}

AppState& core_state(AppCore& core) { return static_cast<Core&>(core).state(); }

void run_on_core(AppCore& core, std::function<void(AppState&)> fn) {
    auto& c = static_cast<Core&>(core);
    std::promise<void> done;
    net::post(c.io(), [&] {
        fn(c.state());
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace vesk::app
