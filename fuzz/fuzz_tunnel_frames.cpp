// The tunnel's frame reader and the relay's framing on arbitrary bytes, fed
// in pieces whose sizes come from the input: neither may crash, read past
// what it was given, or take a frame back that it cannot encode again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/frame.hpp"
#include "tunnel/keys.hpp"
#include "tunnel/relay_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    vesk::tunnel::FrameDecoder frames;
    vesk::tunnel::relay_wire::Decoder relay;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto chunk = bytes.substr(at, piece);
        relay.feed(chunk);
        while (auto f = relay.next()) {
            if (std::holds_alternative<std::string>(*f)) break;
            auto& frame = std::get<vesk::tunnel::relay_wire::Frame>(*f);
            if (frame.body.size() > vesk::tunnel::relay_wire::max_body_bytes) __builtin_trap();
            (void)vesk::tunnel::relay_wire::read_hello(frame.body);
            (void)vesk::tunnel::relay_wire::split_peer(frame.body);
        }
        while (!chunk.empty() && !frames.failed()) {
            auto used = frames.feed(chunk);
            chunk.remove_prefix(used);
            while (auto item = frames.take()) {
                if (auto* m = std::get_if<vesk::tunnel::TunnelMessage>(&*item)) {
                    auto again = vesk::tunnel::encode_frame(*m);
                    if (!std::holds_alternative<std::string>(again)) __builtin_trap();
                }
                if (frames.failed()) break;
            }
            if (used == 0) break;
        }
    }
    (void)frames.end_of_stream();
    // Endpoint id text, the curve check included.
    (void)vesk::tunnel::parse_endpoint_id(bytes.substr(0, 100));
    return 0;
}
