#pragma once
// The OpenRouter API key of this node: one set from the app (kept in the
// private file beside config.toml, mode 0600), else `[openrouter] api_key`
// of config.toml, else OPENROUTER_API_KEY of the daemon's environment.
// Clients learn only whether a key is in effect and where it comes from.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "wire/records/notes_settings.hpp"

namespace vesk::daemon::providers {

inline constexpr const char* private_config_file_name = "private.toml";

class OpenRouterKey {
public:
    struct Sources {
        std::optional<std::string> config_key;       // config.toml
        std::optional<std::string> environment_key;  // the daemon's environment
        std::filesystem::path private_file;          // where a key set from the app goes
    };
    // Reads the private file; a missing one holds no key.
    static Result<std::unique_ptr<OpenRouterKey>> open(Sources sources);

    wire::OpenRouterSettings settings() const;
    std::optional<std::string> key_in_effect() const;

    // A non-empty key is stored; an empty one (or none) clears the stored
    // key, leaving the config's or the environment's in effect. `changed`
    // hears of the key now in effect.
    Result<wire::OpenRouterSettings> set(const std::optional<std::string>& key);
    void on_change(std::function<void(const std::optional<std::string>&)> changed);

private:
    explicit OpenRouterKey(Sources sources) : sources_(std::move(sources)) {}
    std::optional<std::string> in_effect_locked() const;

    Sources sources_;
    mutable std::mutex mutex_;
    std::optional<std::string> stored_;
    std::function<void(const std::optional<std::string>&)> changed_;
};

}  // namespace vesk::daemon::providers
