#pragma once
// Where this node looks for new builds: the remote update settings, kept in
// the daemon's store. The manifest's bearer token is sealed at rest and
// never sent back: an answer carries `stored_token_mark` in its place, and a
// client that sends the mark back keeps the stored token. A null or empty
// token clears it.

#include <string_view>

#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "util/secret_box.hpp"
#include "wire/records/update_settings.hpp"

namespace vesk::daemon::updates {

inline constexpr std::string_view stored_token_mark = "********";

class UpdateSettings {
public:
    UpdateSettings(Store& store, SecretBox box) : store_(store), box_(std::move(box)) {}

    // The settings with the token itself (for this node's own fetches).
    Result<wire::RemoteUpdateSettings> load();
    // As a client may see them: the token replaced by the mark.
    Result<wire::RemoteUpdateSettings> shown();
    // Stores `settings` (the mark keeps the stored token) and answers shown().
    Result<wire::RemoteUpdateSettings> save(wire::RemoteUpdateSettings settings);

private:
    Store& store_;
    SecretBox box_;
};

wire::RemoteUpdateSettings without_token(wire::RemoteUpdateSettings settings);

}  // namespace vesk::daemon::updates
