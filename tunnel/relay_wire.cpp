#include "tunnel/relay_wire.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vesk::tunnel::relay_wire {

std::string encode(Type type, std::string_view body) {
    std::string out;
    out.reserve(header_bytes + body.size());
    out.push_back(static_cast<char>(type));
    auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(body);
    return out;
}

std::string encode_packet(Type type, const EndpointId& peer, std::string_view packet) {
    std::string body(reinterpret_cast<const char*>(peer.bytes.data()), key_bytes);
    body.append(packet);
    return encode(type, body);
}

std::string challenge_message(std::string_view challenge) {
    std::string m(challenge_context);
    m.append(challenge);
    return m;
}

std::optional<std::variant<Frame, std::string>> Decoder::next() {
    if (buffer_.size() - at_ < header_bytes) return std::nullopt;
    auto type = static_cast<unsigned char>(buffer_[at_]);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(buffer_[at_ + 1 + i])) << (8 * i);
    if (type < 1 || type > static_cast<unsigned char>(Type::keepalive)) return std::string(fmt::format("unknown relay frame type {}", type));
    if (n > max_body_bytes) return std::string(fmt::format("relay frame of {} bytes exceeds limit", n));
    if (buffer_.size() - at_ - header_bytes < n) return std::nullopt;
    Frame f{static_cast<Type>(type), buffer_.substr(at_ + header_bytes, n)};
    at_ += header_bytes + n;
    if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    } else if (at_ > 1 << 20) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    return f;
}

std::optional<Hello> read_hello(std::string_view body) {
    if (body.size() != key_bytes + signature_bytes + 2) return std::nullopt;
    Hello h;
    std::memcpy(h.id.bytes.data(), body.data(), key_bytes);
    h.signature = std::string(body.substr(key_bytes, signature_bytes));
    h.udp_port = static_cast<std::uint16_t>(static_cast<unsigned char>(body[key_bytes + signature_bytes]) |
                                            (static_cast<unsigned char>(body[key_bytes + signature_bytes + 1]) << 8));
    return h;
}

std::string hello_body(const Hello& hello) {
    std::string body(reinterpret_cast<const char*>(hello.id.bytes.data()), key_bytes);
    body.append(hello.signature);
    body.push_back(static_cast<char>(hello.udp_port & 0xFF));
    body.push_back(static_cast<char>(hello.udp_port >> 8));
    return body;
}

std::optional<std::pair<EndpointId, std::string_view>> split_peer(std::string_view body) {
    if (body.size() < key_bytes) return std::nullopt;
    EndpointId id;
    std::memcpy(id.bytes.data(), body.data(), key_bytes);
    return std::pair{id, body.substr(key_bytes)};
}

}  // namespace vesk::tunnel::relay_wire
