// A small AppCore for the bridge's tests: the fixed-answer version command,
// an echo, a failing command, a slow one and the host paths granted so far,
// each answered on a thread of its own as the real core answers.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/app_core.hpp"

namespace vesk::app {
namespace {

class StubCore final : public AppCore {
public:
    explicit StubCore(ShellHost& host) : host_(host) {}

    bool invoke(const std::string& name, const std::string& args_json, AnswerFn done) override {
        if (name == "get_app_version") return answer(std::move(done), std::string("\"1.14.2\""));
        if (name == "stub_echo") return answer(std::move(done), args_json);
        if (name == "stub_fail") return answer(std::move(done), std::unexpected(std::string("not connected to daemon")));
        if (name == "stub_granted") {
            std::lock_guard lock(mutex_);
            std::string list = "[";
            for (const auto& p : granted_) list += (list.size() > 1 ? ",\"" : "\"") + p + "\"";
            return answer(std::move(done), list + "]");
        }
        if (name == "stub_slow") {
            std::thread([done = std::move(done)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                done(std::string("\"slow\""));
            }).detach();
            return true;
        }
        return false;
    }

    void grant_user_paths(std::vector<std::string> paths) override {
        std::lock_guard lock(mutex_);
        granted_.insert(granted_.end(), paths.begin(), paths.end());
    }

    void shutdown() override {}

private:
    static bool answer(AnswerFn done, CommandAnswer value) {
        std::thread([done = std::move(done), value = std::move(value)] { done(value); }).detach();
        return true;
    }

    ShellHost& host_;
    std::mutex mutex_;
    std::vector<std::string> granted_;
};

}  // namespace

Result<std::unique_ptr<AppCore>> start_app_core(ShellHost& host, AppOptions) {
    return std::unique_ptr<AppCore>(std::make_unique<StubCore>(host));
}

}  // namespace vesk::app
