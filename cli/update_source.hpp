#pragma once
// Where builds are published: the manifest URL and bearer token of
// `update` and `update-node`, from the options, the local daemon's `update`
// settings or the built-in base URL.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::cli {

struct UpdateSource {
    std::string manifest_url;
    std::optional<std::string> token;
};

// Fails with "invalid --channel '{}' (expected semi-stable or unstable)".
Result<UpdateSource> resolve_update_source(const std::optional<std::string>& from,
                                           const std::optional<std::string>& channel,
                                           const std::optional<std::string>& remote_token);

}  // namespace vesk::cli
