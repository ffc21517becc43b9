#include "tunnel/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gmp.h>
#include <nettle/eddsa.h>

#include "util/unicode.hpp"

namespace vesk::tunnel {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Whether 32 bytes decode to a point of the Ed25519 curve (RFC 8032, 5.1.3):
// y below p = 2^255 - 19, and x^2 = (y^2 - 1) / (d y^2 + 1) has a root, which
// must not be 0 when the sign bit asks for an odd x.
bool on_curve(const std::array<std::uint8_t, key_bytes>& key) {
    std::array<std::uint8_t, key_bytes> y_bytes = key;
    bool sign = (y_bytes[key_bytes - 1] & 0x80) != 0;
    y_bytes[key_bytes - 1] &= 0x7F;
    mpz_t p, d, y, u, v, w;
    mpz_inits(p, d, y, u, v, w, nullptr);
    mpz_ui_pow_ui(p, 2, 255);
    mpz_sub_ui(p, p, 19);
    // d = -121665 / 121666 mod p
    mpz_set_ui(d, 121666);
    mpz_invert(d, d, p);
    mpz_mul_ui(d, d, 121665);
    mpz_neg(d, d);
    mpz_mod(d, d, p);
    mpz_import(y, key_bytes, -1, 1, 0, 0, y_bytes.data());
    bool valid = false;
    if (mpz_cmp(y, p) < 0) {
        mpz_mul(w, y, y);
        mpz_sub_ui(u, w, 1);
        mpz_mod(u, u, p);
        mpz_mul(v, w, d);
        mpz_add_ui(v, v, 1);
        mpz_mod(v, v, p);
        mpz_invert(v, v, p);  // d is not a square, so d y^2 + 1 is never 0
        mpz_mul(w, u, v);
        mpz_mod(w, w, p);
        if (mpz_sgn(w) == 0) valid = !sign;
        else valid = mpz_legendre(w, p) == 1;
    }
    mpz_clears(p, d, y, u, v, w, nullptr);
    return valid;
}

}  // namespace

void random_bytes(std::uint8_t* into, std::size_t n) {
    if (gnutls_rnd(GNUTLS_RND_KEY, into, n) != 0) std::abort();  // no randomness: nothing safe to do
}

std::string EndpointId::to_text() const {
    std::string out;
    out.reserve(2 * key_bytes);
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

Result<EndpointId> parse_endpoint_id(std::string_view text) {
    text = trim_unicode(text);
    std::string decoded;
    if (text.size() == 2 * key_bytes) {
        for (std::size_t i = 0; i < text.size(); i += 2) {
            int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
            if (hi < 0 || lo < 0) return fail(fmt::format("invalid hex character at index {}", hi < 0 ? i : i + 1));
            decoded.push_back(static_cast<char>(hi * 16 + lo));
        }
    } else {
        std::uint32_t acc = 0;
        int bits = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            int v = base32_value(text[i]);
            if (v < 0) return fail(fmt::format("invalid base32 character at index {}", i));
            acc = (acc << 5) | static_cast<std::uint32_t>(v);
            bits += 5;
            if (bits >= 8) {
                bits -= 8;
                decoded.push_back(static_cast<char>((acc >> bits) & 0xFF));
            }
        }
        if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return fail("invalid base32 length or trailing bits");
    }
    if (decoded.size() != key_bytes) return fail(fmt::format("invalid key length {} (expected {})", decoded.size(), key_bytes));
    EndpointId id;
    std::memcpy(id.bytes.data(), decoded.data(), key_bytes);
    if (!on_curve(id.bytes)) return fail("the key is not a valid Ed25519 public key");
    return id;
}

SecretKey SecretKey::generate() {
    SecretKey k;
    random_bytes(k.secret_.data(), key_bytes);
    ed25519_sha512_public_key(k.public_.bytes.data(), k.secret_.data());
    return k;
}

Result<SecretKey> SecretKey::from_bytes(std::string_view raw) {
    if (raw.size() != key_bytes) return fail(fmt::format("an endpoint key has {} bytes, not {}", key_bytes, raw.size()));
    SecretKey k;
    std::memcpy(k.secret_.data(), raw.data(), key_bytes);
    ed25519_sha512_public_key(k.public_.bytes.data(), k.secret_.data());
    return k;
}

Result<SecretKey> SecretKey::load_or_create(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        if (!in && !in.eof()) return fail(fmt::format("reading the endpoint key {}", path.string()));
        return with_context(from_bytes(raw), [&] { return fmt::format("reading the endpoint key {}", path.string()); });
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    auto key = generate();
    auto tmp = path.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("writing the endpoint key {}: {}", path.string(), std::strerror(errno)));
    bool ok = ::write(fd, key.secret_.data(), key_bytes) == static_cast<ssize_t>(key_bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(fmt::format("writing the endpoint key {}: {}", path.string(), std::strerror(errno)));
    }
    return key;
}

std::array<std::uint8_t, signature_bytes> SecretKey::sign(std::string_view message) const {
    std::array<std::uint8_t, signature_bytes> sig{};
    ed25519_sha512_sign(public_.bytes.data(), secret_.data(), message.size(),
                        reinterpret_cast<const std::uint8_t*>(message.data()), sig.data());
    return sig;
}

bool verify_signature(const EndpointId& signer, std::string_view message, std::string_view signature) {
    if (signature.size() != signature_bytes) return false;
    return ed25519_sha512_verify(signer.bytes.data(), message.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                                 reinterpret_cast<const std::uint8_t*>(signature.data())) == 1;
}

}  // namespace vesk::tunnel
