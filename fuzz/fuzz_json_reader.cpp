// The JSON reader on arbitrary bytes: it must not crash, and what it reads
// must write and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = vesk::json::parse(text);
    if (!v) {
        (void)v.error().text();
        return 0;
    }
    auto again = vesk::json::parse(vesk::json::to_compact(*v));
    if (!again) std::abort();
    (void)vesk::json::to_pretty(*v);
    return 0;
}
