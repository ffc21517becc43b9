#include "daemon/testing/lan_daemon.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vesk::daemon::testing {

LanDaemon::LanDaemon(const TestNetwork& network, int node, const std::string& name, const std::string& avahi_script) {
    for (const char* folder : {"config/vesk", "run", "tools"}) std::filesystem::create_directories(home_ / folder);
    std::ofstream(home_ / "config/vesk/config.toml")
        << "port = 9178\ntoken = \"lan-token\"\nbind = \"0.0.0.0\"\ndisplay_name = \"" << name << "\"\n";
    std::ofstream(home_ / "tools/avahi-publish") << "#!/bin/sh\n" << avahi_script << "\n";
    std::filesystem::permissions(home_ / "tools/avahi-publish", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    auto argv = network.launcher(node);
    argv.push_back(vesk::testing::built_program("veskd").string());
    child_.emplace(vesk::testing::SpawnOptions{.argv = argv,
                                               .env = {{"PATH", (home_ / "tools").string() + ":" + (path ? path : "/usr/bin:/bin")},
                                                       {"HOME", home_.path().string()},
                                                       {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                                       {"XDG_STATE_HOME", (home_ / "state").string()},
                                                       {"XDG_DATA_HOME", (home_ / "data").string()},
                                                       {"XDG_RUNTIME_DIR", (home_ / "run").string()}},
                                               .own_session = true});
}

bool LanDaemon::listening() {
    return child_->wait_for_error_text([](std::string_view t) { return t.find(" listening on ") != std::string_view::npos; });
}

}  // namespace vesk::daemon::testing
