#include "cli/update_source.hpp"

#include <fmt/format.h>

#include "cli/tree/cli.hpp"
#include "cli/lists.hpp"
#include "cli/local_config.hpp"
#include "wire/update_manifest.hpp"

namespace vesk::cli {

Result<UpdateSource> resolve_update_source(const std::optional<std::string>& from,
                                           const std::optional<std::string>& channel,
                                           const std::optional<std::string>& remote_token) {
    auto settings = read_local_update_settings();
    std::string base = default_manifest_base_url;
    if (from) {
        base = *from;
    } else if (settings && settings->manifest_url) {
        if (auto trimmed = trim_unicode(*settings->manifest_url); !trimmed.empty()) base = std::string(trimmed);
    }
    UpdateChannel chosen = settings ? settings->channel : UpdateChannel::semi_stable;
    if (channel) {
        if (*channel == "unstable") {
            chosen = UpdateChannel::unstable;
        } else if (*channel == "semi-stable") {
            chosen = UpdateChannel::semi_stable;
        } else {
            return fail(fmt::format("invalid --channel '{}' (expected semi-stable or unstable)", *channel));
        }
    }
    std::optional<std::string> token = remote_token;
    if (!token && settings) token = settings->token;
    auto wire_channel = chosen == UpdateChannel::unstable ? wire::UpdateChannel::Unstable : wire::UpdateChannel::SemiStable;
    return UpdateSource{wire::manifest_url_for_channel(base, wire_channel), std::move(token)};
}

}  // namespace vesk::cli
