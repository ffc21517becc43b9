// A small AppCore for the shell's tests (and for vesk-app while the tree has
// no core library): the fixed-answer version command, an echo, a failing
// command and a slow one, each answered on a thread of its own as the real
// core answers.
#include <chrono>
#include <thread>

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
        if (name == "stub_slow") {
            std::thread([done = std::move(done)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                done(std::string("\"slow\""));
            }).detach();
            return true;
        }
        return false;
    }

    void shutdown() override {}

private:
    static bool answer(AnswerFn done, CommandAnswer value) {
        std::thread([done = std::move(done), value = std::move(value)] { done(value); }).detach();
        return true;
    }

    ShellHost& host_;
};

}  // namespace

Result<std::unique_ptr<AppCore>> start_app_core(ShellHost& host, AppOptions) {
    return std::unique_ptr<AppCore>(std::make_unique<StubCore>(host));
}

}  // namespace vesk::app
