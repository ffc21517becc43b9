#pragma once
// The real `vesk` pointed at a test veskd: its address and token in the
// environment, the daemon's private home as the program's, no logs, and its
// background update check at a closed loopback port.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon::testing {

// A config folder (for XDG_CONFIG_HOME) in the daemon's private home whose
// config.toml sends `vesk`'s update check to a closed loopback port; every
// `vesk` a test starts, itself or through another program, is given it.
inline std::filesystem::path closed_update_config_home(const Veskd& veskd) {
    auto home = veskd.home() / "cli-config";
    auto config = home / "vesk" / "config.toml";
    if (std::error_code ec; !std::filesystem::exists(config, ec)) {
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << "[update]\nmanifest_url = \"http://127.0.0.1:1/\"\n";
    }
    return home;
}

inline vesk::testing::SpawnOptions vesk_for(const Veskd& veskd, const std::string& token, std::vector<std::string> args) {
    args.insert(args.begin(), vesk::testing::built_program("vesk").string());
    auto config_home = closed_update_config_home(veskd);
    return {.argv = std::move(args),
            .env = {{"TORMIL_HOST", "127.0.0.1"},
                    {"TORMIL_PORT", std::to_string(veskd.port())},
                    {"TORMIL_TOKEN", token},
                    {"VESK_HOST", std::nullopt},
                    {"VESK_PORT", std::nullopt},
                    {"VESK_TOKEN", std::nullopt},
                    {"SPDLOG_LEVEL", "off"},
                    {"HOME", veskd.home().string()},
                    {"XDG_CONFIG_HOME", config_home.string()}}};
}

}  // namespace vesk::daemon::testing
