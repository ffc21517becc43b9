#pragma once
// The update domain of one node: its remote update settings, the client
// programs it hands out, the relay of app logs between clients, and the
// running program's file (what a self-update replaces) and its config.toml
// (where TLS set up on request is named).

#include <filesystem>
#include <memory>

#include "daemon/updates/client_artifacts.hpp"
#include "daemon/updates/client_reports.hpp"
#include "daemon/updates/self_update.hpp"
#include "daemon/updates/update_settings.hpp"

namespace vesk::daemon::updates {

struct UpdatesService {
    UpdatesService(std::filesystem::path artifacts_dir, std::unique_ptr<UpdateSettings> settings,
                   std::filesystem::path program)
        : artifacts(std::move(artifacts_dir)), settings(std::move(settings)), program(std::move(program)) {}

    ClientArtifacts artifacts;
    std::unique_ptr<UpdateSettings> settings;  // null when the secrets key cannot be had
    ClientReports reports;
    std::filesystem::path program;
    std::filesystem::path config;  // empty: not known, TLS is not set up on request
};

}  // namespace vesk::daemon::updates
