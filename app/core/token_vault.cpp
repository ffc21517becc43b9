#include "app/core/token_vault.hpp"

#include <fmt/format.h>

#include "wire/text.hpp"

namespace vesk::app {

Result<TokenVault> TokenVault::open(const std::filesystem::path& key_file) {
    VESK_TRY(auto box, SecretBox::open(key_file, "the profile key"));
    return TokenVault(std::move(box));
}

Result<TokenVault> TokenVault::for_this_run() {
    VESK_TRY(auto box, SecretBox::fresh("the profile key"));
    return TokenVault(std::move(box));
}

std::string TokenVault::seal(std::string_view token) const {
    auto sealed = box_.seal(token);
    wire::Bytes bytes;
    bytes.data.assign(sealed.begin(), sealed.end());
    return fmt::format("{}{}", sealed_token_prefix, wire::base64_encode(bytes));
}

std::optional<std::string> TokenVault::unseal(std::string_view stored) const {
    if (!stored.starts_with(sealed_token_prefix)) return std::string(stored);
    auto bytes = wire::base64_decode(stored.substr(sealed_token_prefix.size()));
    if (!bytes) return std::nullopt;
    return box_.unseal(std::string_view(reinterpret_cast<const char*>(bytes->data.data()), bytes->data.size()));
}

}  // namespace vesk::app
