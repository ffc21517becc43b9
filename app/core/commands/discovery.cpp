// The scan for daemons around this machine, run here without any daemon's
// help (discovery/): the page's discover dialog and connect view use it.
#include "app/core/commands/discovery.hpp"
#include "app/core/commands/blocking.hpp"
#include "discovery/discovery.hpp"

namespace vesk::app {
namespace {

Task<CommandAnswer> scan_for_daemons(AppState&, const Args&) {
    // Named first: g++ 12 destroys a temporary in an awaited call twice.
    std::function<CommandAnswer()> body = [] { return answer_value(discovery::discovered_nodes_json(discovery::scan_for_daemons())); };
    auto answer = co_await run_blocking(std::move(body));
    co_return answer;
}

const CommandRow rows[] = {
    {"scan_for_daemons", scan_for_daemons},
};

}  // namespace

std::span<const CommandRow> discovery_commands() { return rows; }

}  // namespace vesk::app
