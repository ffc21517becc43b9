// parse_server_message on arbitrary bytes: no crash; a message that reads
// writes a text that reads back and writes the same text again. (Free-form
// values are written with sorted keys, so the text, not the value, is the
// fixed point.)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = vesk::wire::parse_server_message(text);
    if (!m) return 0;
    (void)m->diagnostic_text();
    std::string text1 = vesk::wire::write_server_message(*m);
    auto back = vesk::wire::parse_server_message(text1);
    if (!back || vesk::wire::write_server_message(*back) != text1) std::abort();
    return 0;
}
