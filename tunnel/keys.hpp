#pragma once
// Endpoint identities: an endpoint is its Ed25519 key, named by the public
// half (its endpoint id).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vesk::tunnel {

inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t signature_bytes = 64;

struct EndpointId {
    std::array<std::uint8_t, key_bytes> bytes{};
    // 64 lower-case hexadecimal digits.
    std::string to_text() const;
    auto operator<=>(const EndpointId&) const = default;
};

// The text form, trimmed: 64 lower-case hex digits, or base32 (RFC 4648,
// no padding, either case). The error is the parse failure's description.
Result<EndpointId> parse_endpoint_id(std::string_view text);

class SecretKey {
public:
    static SecretKey generate();
    static Result<SecretKey> from_bytes(std::string_view raw);
    // Reads the key at `path`, or makes one there (mode 0600) when absent.
    static Result<SecretKey> load_or_create(const std::filesystem::path& path);

    const EndpointId& public_id() const { return public_; }
    const std::array<std::uint8_t, key_bytes>& secret() const { return secret_; }
    std::array<std::uint8_t, signature_bytes> sign(std::string_view message) const;

private:
    std::array<std::uint8_t, key_bytes> secret_{};
    EndpointId public_;
};

bool verify_signature(const EndpointId& signer, std::string_view message, std::string_view signature);

void random_bytes(std::uint8_t* into, std::size_t n);

}  // namespace vesk::tunnel
