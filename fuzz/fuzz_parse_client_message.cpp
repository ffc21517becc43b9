// parse_client_message (the daemon's reader of requests) on arbitrary bytes:
// no crash; a request that reads writes a text that reads back and writes
// the same text again.
// It also holds the one-pass read to the two-pass read (value or error).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/client_message.hpp"
#include "wire/two_pass.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = vesk::wire::parse_client_message(text);
    // The one-pass read gives what the two passes give: the value, or the
    // error text and kind word for word.
    auto two = vesk::wire::detail::parse_client_message_in_two_passes(text);
    if (m.has_value() != two.has_value()) std::abort();
    if (m && !(*m == *two)) std::abort();
    if (!m && (m.error().text != two.error().text || m.error().kind != two.error().kind)) std::abort();
    if (!m) return 0;
    (void)m->diagnostic_text();
    std::string text1 = vesk::wire::serialize_client_message(*m);
    auto back = vesk::wire::parse_client_message(text1);
    if (!back || vesk::wire::serialize_client_message(*back) != text1) std::abort();
    return 0;
}
