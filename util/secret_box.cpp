#include "util/secret_box.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "util/files.hpp"

namespace vesk {
namespace {

constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;
constexpr mode_t key_file_mode = 0600;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<SecretBox> SecretBox::open(const std::filesystem::path& key_file, std::string_view what) {
    SecretBox box;
    if (auto existing = read_whole_file(key_file); existing && existing->size() == box.key_.size()) {
        std::copy(existing->begin(), existing->end(), box.key_.begin());
        return box;
    }
    if (RAND_bytes(box.key_.data(), static_cast<int>(box.key_.size())) != 1) {
        return fail(fmt::format("no random bytes for {}", what));
    }
    std::error_code ec;
    std::filesystem::create_directories(key_file.parent_path(), ec);
    std::string key(box.key_.begin(), box.key_.end());
    auto written = write_file_atomically(key_file, key, key_file_mode);
    std::fill(key.begin(), key.end(), '\0');
    if (!written) return fail(std::move(written).error().wrap(fmt::format("creating {}", what)));
    return box;
}

Result<SecretBox> SecretBox::fresh(std::string_view what) {
    SecretBox box;
    if (RAND_bytes(box.key_.data(), static_cast<int>(box.key_.size())) != 1) {
        return fail(fmt::format("no random bytes for {}", what));
    }
    return box;
}

std::string SecretBox::seal(std::string_view plain) const {
    std::string out(nonce_bytes + plain.size() + tag_bytes, '\0');
    RAND_bytes(bytes(out), static_cast<int>(nonce_bytes));
    auto ctx = new_ctx();
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes(out));
    EVP_EncryptUpdate(ctx.get(), bytes(out) + nonce_bytes, &len, bytes(plain), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), bytes(out) + nonce_bytes + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                        bytes(out) + nonce_bytes + plain.size());
    return out;
}

std::optional<std::string> SecretBox::unseal(std::string_view in) const {
    if (in.size() < nonce_bytes + tag_bytes) return std::nullopt;
    std::size_t text_len = in.size() - nonce_bytes - tag_bytes;
    std::string plain(text_len, '\0');
    std::string tag(in.substr(nonce_bytes + text_len));
    auto ctx = new_ctx();
    int len = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes(in));
    EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(in) + nonce_bytes, static_cast<int>(text_len));
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data());
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) return std::nullopt;
    return plain;
}

}  // namespace vesk
