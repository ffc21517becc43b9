#pragma once
// What endpoints and the relay say over their TLS connection: frames of a
// type byte, a 32-bit little-endian body length and the body. Packets carry
// the peer's endpoint id in front (the destination on the way in, the source
// on the way out), so the relay needs no other state per packet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tunnel/keys.hpp"

namespace vesk::tunnel::relay_wire {

enum class Type : std::uint8_t {
    challenge = 1,  // relay -> endpoint: 32 random bytes
    hello = 2,      // endpoint -> relay: id, signature of the challenge, UDP port (u16 LE)
    welcome = 3,    // relay -> endpoint: the endpoint proved its id
    send = 4,       // endpoint -> relay: destination id, packet
    recv = 5,       // relay -> endpoint: source id, packet
    peer_path = 6,  // relay -> endpoint: peer id, "ip:port" where the peer takes UDP
    keepalive = 7,  // endpoint -> relay: empty; keeps an idle link from the relay's idle timeout
};

inline constexpr std::size_t header_bytes = 5;
inline constexpr std::size_t max_packet_bytes = 65527;
inline constexpr std::size_t max_body_bytes = key_bytes + max_packet_bytes;
inline constexpr std::size_t challenge_bytes = 32;
inline constexpr std::string_view challenge_context = "vesk relay challenge v1\n";

struct Frame {
    Type type{};
    std::string body;
};

std::string encode(Type type, std::string_view body);
std::string encode_packet(Type type, const EndpointId& peer, std::string_view packet);

// What a signature of `challenge` covers.
std::string challenge_message(std::string_view challenge);

// Frames out of a byte stream fed in pieces.
class Decoder {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // A frame, nothing until one is whole, or an error (the stream is then unusable).
    std::optional<std::variant<Frame, std::string>> next();

private:
    std::string buffer_;
    std::size_t at_ = 0;
};

struct Hello {
    EndpointId id;
    std::string signature;
    std::uint16_t udp_port = 0;
};
std::optional<Hello> read_hello(std::string_view body);
std::string hello_body(const Hello& hello);

// A body that starts with an endpoint id, split.
std::optional<std::pair<EndpointId, std::string_view>> split_peer(std::string_view body);

}  // namespace vesk::tunnel::relay_wire
