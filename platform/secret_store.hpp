#pragma once
// The desktop's protected secret storage (the Secret Service over the
// session bus, through libsecret): small secrets kept for this user by a
// key of ours. Where no Secret Service answers, or it does not answer
// within the deadline, nothing is kept and nothing is found; no call fails
// and none waits longer than the deadline.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

inline constexpr std::chrono::milliseconds secret_store_deadline{10'000};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when nothing is kept under `key` or no store answers.
    virtual std::optional<std::string> lookup(std::string_view key) = 0;
    // True when the store kept it; `label` is what the desktop's keyring
    // shows for the item.
    virtual bool store(std::string_view key, std::string_view label, std::string_view secret) = 0;
    // Forgets what is kept under `key`; without a store there is nothing to forget.
    virtual void clear(std::string_view key) = 0;
};

// The Secret Service of the session bus; each call gives up after `deadline`.
std::unique_ptr<SecretStore> desktop_secret_store(std::chrono::milliseconds deadline = secret_store_deadline);

}  // namespace vesk::platform
