// leading_type (how the daemon reads a request's type from its first bytes,
// to bound its size) on arbitrary bytes: no crash, the type it finds lies
// inside the input and holds no quote or backslash, and a longer prefix of
// the same message finds the same type.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/server/limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto type = vesk::daemon::leading_type(text);
    (void)vesk::daemon::request_size_limit(type.value_or(""));
    if (!type) return 0;
    if (type->data() < text.data() || type->data() + type->size() > text.data() + text.size()) std::abort();
    if (type->find_first_of("\"\\") != std::string_view::npos) std::abort();
    for (std::size_t cut = size; cut > 0; cut /= 2) {
        auto shorter = vesk::daemon::leading_type(text.substr(0, cut));
        if (shorter && *shorter != *type) std::abort();
    }
    return 0;
}
