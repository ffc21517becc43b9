#include "app/core/token_vault.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/files.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;
constexpr mode_t key_file_mode = 0600;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

}  // namespace

Result<TokenVault> TokenVault::open(const std::filesystem::path& key_file) {
    TokenVault vault;
    if (auto existing = read_whole_file(key_file); existing && existing->size() == vault.key_.size()) {
        std::copy(existing->begin(), existing->end(), vault.key_.begin());
        return vault;
    }
    if (RAND_bytes(vault.key_.data(), static_cast<int>(vault.key_.size())) != 1) {
        return fail("no random bytes for the profile key");
    }
    std::error_code ec;
    std::filesystem::create_directories(key_file.parent_path(), ec);
    std::string bytes(vault.key_.begin(), vault.key_.end());
    auto written = write_file_atomically(key_file, bytes, key_file_mode);
    if (!written) return fail(std::move(written).error().wrap("creating the profile key"));
    return vault;
}

std::string TokenVault::seal(std::string_view token) const {
    std::vector<unsigned char> out(nonce_bytes + token.size() + tag_bytes);
    RAND_bytes(out.data(), static_cast<int>(nonce_bytes));
    auto ctx = new_ctx();
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), out.data());
    EVP_EncryptUpdate(ctx.get(), out.data() + nonce_bytes, &len, reinterpret_cast<const unsigned char*>(token.data()),
                      static_cast<int>(token.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + nonce_bytes + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                        out.data() + nonce_bytes + token.size());
    return fmt::format("{}{}", sealed_token_prefix, wire::base64_encode(wire::Bytes{std::move(out)}));
}

std::optional<std::string> TokenVault::unseal(std::string_view stored) const {
    if (!stored.starts_with(sealed_token_prefix)) return std::string(stored);
    auto bytes = wire::base64_decode(stored.substr(sealed_token_prefix.size()));
    if (!bytes || bytes->data.size() < nonce_bytes + tag_bytes) return std::nullopt;
    auto& in = bytes->data;
    std::size_t text_len = in.size() - nonce_bytes - tag_bytes;
    std::string plain(text_len, '\0');
    auto ctx = new_ctx();
    int len = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), in.data());
    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in.data() + nonce_bytes,
                      static_cast<int>(text_len));
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes),
                        in.data() + nonce_bytes + text_len);
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace vesk::app
