#pragma once
// Secrets at rest: AES-256-GCM under a random key kept in a file that only
// its user may read (0600). Every program that stores a secret (the app's
// saved tokens, the daemon's SSH passwords and keys) seals it with one of
// these, so a copied data folder hands out nothing without the key file.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk {

class SecretBox {
public:
    // Reads `key_file`, or creates it (and its folder) with a fresh random
    // key. `what` names the key in errors ("the profile key").
    static Result<SecretBox> open(const std::filesystem::path& key_file, std::string_view what);
    // A fresh random key kept nowhere: what it seals opens only in this process.
    static Result<SecretBox> fresh(std::string_view what);

    // Nonce, cipher text and tag, as raw bytes.
    std::string seal(std::string_view plain) const;
    // None when `sealed` does not open with this key (another key, a
    // damaged or cut text).
    std::optional<std::string> unseal(std::string_view sealed) const;

private:
    std::array<unsigned char, 32> key_{};
};

}  // namespace vesk
