#include "cli/update_source.hpp"

#include <fmt/format.h>

#include "cli/commands/cli.hpp"
#include "cli/lists.hpp"
#include "cli/local_config.hpp"

namespace vesk::cli {

std::string manifest_url_for_channel(std::string_view base, bool unstable) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto slash = base.rfind('/');
    std::string_view last = slash == std::string_view::npos ? base : base.substr(slash + 1);
    if (last.ends_with(".json")) base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash);
    return fmt::format("{}/{}", base, unstable ? "manifest-unstable.json" : "manifest.json");
}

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
    return UpdateSource{manifest_url_for_channel(base, chosen == UpdateChannel::unstable), std::move(token)};
}

}  // namespace vesk::cli
