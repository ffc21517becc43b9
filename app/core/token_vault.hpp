#pragma once
// Tokens at rest: the saved profiles hold their tokens sealed with a key of
// this user's (util/secret_box.hpp), so a copied profiles.json does not hand
// out daemon access. In memory and at every
// interface tokens stay plain.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret_box.hpp"

namespace vesk::app {

// What a sealed token starts with; anything else is a plain token as older
// files hold them.
inline constexpr std::string_view sealed_token_prefix = "vesk-sealed:v1:";

class TokenVault {
public:
    // Reads `key_file`, or creates it (mode 0600) with a fresh random key.
    static Result<TokenVault> open(const std::filesystem::path& key_file);
    // A key of this run only, where there is no folder to keep one in.
    static Result<TokenVault> for_this_run();

    std::string seal(std::string_view token) const;
    // Plain text as it is; a sealed text opened, or none when it does not
    // open with this key (another user's file, a lost key, a damaged text).
    std::optional<std::string> unseal(std::string_view stored) const;

private:
    explicit TokenVault(SecretBox box) : box_(std::move(box)) {}
    SecretBox box_;
};

}  // namespace vesk::app
