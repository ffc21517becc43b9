#pragma once
// Texts of the command-line program that live beside the wire types: the
// default values of some options (computed once, on first use) and the error
// of a self-update that finds no build of `vesk` for this platform.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vesk::wire {

enum class OptionDefault {
    logs_daemon_lines,
    logs_app_lines,
    logs_frontend_lines,
    team_create_agent,
    team_spawn_worker_agent,
    team_handoff_agent,
    team_assign_agent,
};

// The slot's text, filled on the first call (once, even when several threads
// ask at the same time); the reference stays valid until the program ends.
const std::string& default_text(OptionDefault slot);

// The artifact when the manifest had one for `platform`, else the error the
// self-update stops with.
template <typename Artifact>
Result<Artifact> require_cli_artifact(std::optional<Artifact> found, std::string_view platform,
                                      std::string_view manifest_version, std::size_t entries) {
    if (found) return std::move(*found);
    return fail(fmt::format(
        "remote manifest has no CLI artifact for platform {} (manifest version {}, {} entries)",
        platform, manifest_version, entries));
}

}  // namespace vesk::wire
