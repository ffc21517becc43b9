#include "cli/update_notice.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "cli/run/update.hpp"
#include "cli/update_source.hpp"
#include "update/remote_update.hpp"
#include "util/log.hpp"
#include "util/version.hpp"

namespace vesk::cli {

struct UpdateCheck::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> newer;
};

std::optional<std::string> check_newer_version() {
    // No option can be wrong here, so the source always resolves.
    auto source = resolve_update_source(std::nullopt, std::nullopt, std::nullopt);
    if (!source) return std::nullopt;
    auto client = update::HttpClient::build(source->token);
    if (!client) return std::nullopt;
    auto manifest = update::fetch_remote_update_manifest(*client, source->manifest_url);
    if (!manifest || !is_newer_version(manifest->version)) return std::nullopt;
    return manifest->version;
}

std::string update_notice_text(std::string_view newer) {
    return fmt::format("\nA new version of vesk is available: v{}  (you have v{})\nRun `vesk update` to upgrade.\n",
                       newer, version);
}

UpdateCheck::UpdateCheck(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}
UpdateCheck::UpdateCheck(UpdateCheck&&) noexcept = default;
UpdateCheck& UpdateCheck::operator=(UpdateCheck&&) noexcept = default;

UpdateCheck::~UpdateCheck() {
    if (thread_.joinable()) thread_.detach();
}

UpdateCheck UpdateCheck::start() {
    auto state = std::make_shared<State>();
    std::thread thread([state] {
        std::optional<std::string> newer;
        try {
            newer = check_newer_version();
        } catch (...) {
            newer.reset();
        }
        std::lock_guard lock(state->mutex);
        state->newer = std::move(newer);
        state->done = true;
        state->changed.notify_all();
    });
    return UpdateCheck(std::move(state), std::move(thread));
}

std::optional<std::string> UpdateCheck::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->done; })) return std::nullopt;
    return state_->newer;
}

void UpdateCheck::quiet() const { log::get(update::log_module)->set_level(spdlog::level::off); }

bool UpdateCheck::join_if_finished() {
    if (!thread_.joinable()) return true;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->done) return false;
    }
    thread_.join();
    return true;
}

}  // namespace vesk::cli
