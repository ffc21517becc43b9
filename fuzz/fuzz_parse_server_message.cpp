// parse_server_message on arbitrary bytes: no crash; a message that reads
// writes back to a text that reads to an equal message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = vesk::wire::parse_server_message(text);
    if (!m) return 0;
    (void)m->diagnostic_text();
    auto back = vesk::wire::parse_server_message(vesk::wire::write_server_message(*m));
    if (!back || !(*back == *m)) std::abort();
    return 0;
}
