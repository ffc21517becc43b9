// The DNS message reader on arbitrary bytes: it must give a message or an
// error, never read outside the bytes or loop; and whatever it reads, the
// writer writes back (when it fits one datagram) to bytes that read as the
// same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "discovery/mdns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::discovery::mdns;
    auto m = read_message(std::span<const std::uint8_t>(data, size));
    if (!m) return 0;
    auto written = write_message(*m);
    if (!written) return 0;
    auto again = read_message(*written);
    if (!again || !(*again == *m)) std::abort();
    return 0;
}
