// Which parts of a bench run: all of them unless VESK_BENCH_PARTS names some,
// separated by commas.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vesk::bench {

inline bool runs_part(std::string_view name) {
    const char* parts = std::getenv("VESK_BENCH_PARTS");
    if (!parts || !*parts) return true;
    std::string_view list(parts);
    for (std::size_t start = 0; start <= list.size();) {
        auto end = std::min(list.find(',', start), list.size());
        if (list.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace vesk::bench
