// A cluster link's frame reader on arbitrary bytes from the other node, fed
// in pieces whose sizes come from the input: it may not crash, read past
// what it was given, or hand back a message over its largest or a control
// frame over 125 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "daemon/cluster/link_frames.hpp"

namespace lf = vesk::daemon::cluster::link_frames;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 31;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t max = 4096;
    lf::Reader reader(max);
    lf::Frame frame;
    for (std::size_t at = 0; at < bytes.size();) {
        char* into = reader.space(1);
        auto n = std::min({piece, bytes.size() - at, reader.space_size()});
        std::memcpy(into, bytes.data() + at, n);
        reader.filled(n);
        at += n;
        for (;;) {
            auto whole = reader.next(frame);
            if (!whole) return 0;
            if (!*whole) break;
            bool control = (static_cast<int>(frame.opcode) & 0x8) != 0;
            if (frame.payload.size() > (control ? lf::control_max_bytes : max)) __builtin_trap();
            if (frame.opcode == lf::Opcode::continuation) __builtin_trap();
        }
    }
    return 0;
}
