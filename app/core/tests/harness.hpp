#pragma once
// A core under test: a host that records events, private folders, and
// blocking calls of front-end commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/app_core.hpp"
#include "util/testing/support.hpp"

namespace vesk::app::testing {

struct EmittedEvent {
    std::string name;
    std::string payload;
};

class RecordingHost final : public ShellHost {
public:
    void emit(std::string name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(name), std::move(payload_json)});
        changed_.notify_all();
    }
    Result<void> open_url(const std::string&) override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    Result<void> write_clipboard(const std::string&) override { return {}; }
    Result<std::string> read_clipboard() override { return std::string(); }
    void pick_paths(FileDialogRequest, std::function<void(std::vector<std::string>)> done) override { done({}); }
    void exit_app(int code) override { emit("(exit_app)", std::to_string(code)); }

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The first event named `name` whose payload contains `part`, waiting
    // for it (the limit only ends a failing test).
    std::optional<EmittedEvent> wait_for(const std::string& name, const std::string& part = "",
                                         std::chrono::seconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        std::optional<EmittedEvent> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& e : events_) {
                if (e.name == name && e.payload.find(part) != std::string::npos) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The event named `name` after the first `seen` of them, waiting for it.
    std::optional<EmittedEvent> wait_for_count(const std::string& name, std::size_t seen,
                                               std::chrono::seconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        std::optional<EmittedEvent> found;
        changed_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& e : events_) {
                if (e.name == name && n++ == seen) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.name == name;
        return n;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EmittedEvent> events_;
};

class Harness {
public:
    // `program` stands for the app's own program (what an update replaces);
    // without `data_folder` the core looks for the user's own, as the app does.
    explicit Harness(int time_divisor = 1, std::string program = "", bool data_folder = true) {
        AppOptions options;
        options.program = std::move(program);
        if (data_folder) options.data_dir = (dir_.path() / "data").string();
        options.config_dir = (dir_.path() / "config").string();
        options.download_dir = downloads().string();
        options.time_divisor = time_divisor;
        auto core = start_app_core(host, options);
        if (!core) ADD_FAILURE() << core.error().report();
        core_ = std::move(*core);
    }
    ~Harness() { core_->shutdown(); }

    CommandAnswer call(const std::string& name, const std::string& args = "{}") {
        std::promise<CommandAnswer> answer;
        auto future = answer.get_future();
        bool known = core_->invoke(name, args, [&](CommandAnswer a) { answer.set_value(std::move(a)); });
        if (!known) return std::unexpected("unknown command " + name);
        return future.get();
    }
    // Starts a call and hands back its answer later.
    std::future<CommandAnswer> start(const std::string& name, const std::string& args = "{}") {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto future = answer->get_future();
        if (!core_->invoke(name, args, [answer](CommandAnswer a) { answer->set_value(std::move(a)); })) {
            answer->set_value(std::unexpected("unknown command " + name));
        }
        return future;
    }

    std::string ok(const std::string& name, const std::string& args = "{}") {
        auto a = call(name, args);
        EXPECT_TRUE(a.has_value()) << name << ": " << a.error();
        return a.value_or("");
    }

    AppCore& core() { return *core_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path downloads() const { return dir_.path() / "downloads"; }
    std::filesystem::path profiles_file() const { return dir_.path() / "config" / "profiles.json"; }

    RecordingHost host;

private:
    vesk::testing::TempDir dir_;
    std::unique_ptr<AppCore> core_;
};

inline std::string connect_args(const std::string& address, const std::string& token,
                                const std::string& extra = "") {
    return "{\"addresses\":[\"" + address + "\"],\"token\":\"" + token + "\"" + extra + "}";
}

}  // namespace vesk::app::testing
