#pragma once
// The background check for a newer published build of `vesk`, and the
// notice the runner prints after a connected subcommand succeeded. The check
// never fails and never changes a run's output or status: every failure is
// "no newer build". It keeps no record: every check makes one request.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vesk::cli {

// How long a successful subcommand waits for a check still running.
inline constexpr std::chrono::seconds update_notice_wait{3};

// The version text of a newer build under the configured update source (the
// local daemon's `update` table, else the built-in one); none otherwise.
std::optional<std::string> check_newer_version();

// "\nA new version of vesk is available: v{}  (you have v{})\n...".
std::string update_notice_text(std::string_view newer);

// One check on a thread of its own, started before the subcommand runs.
class UpdateCheck {
public:
    static UpdateCheck start();
    UpdateCheck(UpdateCheck&&) noexcept;
    UpdateCheck& operator=(UpdateCheck&&) noexcept;
    ~UpdateCheck();

    // The newer version when the check ends within `limit`; none otherwise.
    std::optional<std::string> wait_for(std::chrono::milliseconds limit) const;

    // Drops the records the check would still write: once the run has said
    // its last (the failure report, the notice), a line of a check left
    // running would come after it.
    void quiet() const;

    // Joins a finished check. Returns false when it is still running: it is
    // then abandoned, and the program must end without running the static
    // destructors under it.
    bool join_if_finished();

private:
    struct State;
    UpdateCheck(std::shared_ptr<State> state, std::thread thread);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vesk::cli
