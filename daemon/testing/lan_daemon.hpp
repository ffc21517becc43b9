#pragma once
// A daemon alone on a node of a test network, as a user's daemon on a LAN:
// the daemons' usual port 9178 on every address, its own name, and a
// stand-in `avahi-publish` (a shell script) first on its PATH, so a test
// says whether it is announced "through Avahi" or answers mDNS itself.

#include <optional>
#include <string>

#include "daemon/testing/test_network.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon::testing {

class LanDaemon {
public:
    LanDaemon(const TestNetwork& network, int node, const std::string& name, const std::string& avahi_script);
    // Waits until it says it listens; false when it ended first.
    bool listening();

private:
    vesk::testing::TempDir home_;
    std::optional<vesk::testing::Child> child_;
};

}  // namespace vesk::daemon::testing
