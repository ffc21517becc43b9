#pragma once
// Names found by binary search: a table of wire names (fields, aliases,
// message kinds) sorted once, at compile time, by length and then by byte.
// Equal names keep the lower index first, so a lookup gives the first in
// declaration order, as a scan would. Internal to wire/.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vesk::wire {

struct NameEntry {
    std::string_view name;
    std::size_t index;
};

constexpr bool name_entry_before(const NameEntry& a, const NameEntry& b) {
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    if (a.name != b.name) return a.name < b.name;
    return a.index < b.index;
}

template <std::size_t N>
constexpr std::array<NameEntry, N> sorted_names(const std::array<std::string_view, N>& names) {
    std::array<NameEntry, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {names[i], i};
    std::sort(out.begin(), out.end(), name_entry_before);
    return out;
}

// Whether no name occurs twice in a sorted table.
template <std::size_t N>
constexpr bool names_distinct(const std::array<NameEntry, N>& sorted) {
    for (std::size_t k = 1; k < N; ++k)
        if (sorted[k - 1].name == sorted[k].name) return false;
    return true;
}

// The index of `key` in a sorted table, or `absent`.
inline std::size_t find_name(const NameEntry* entries, std::size_t n, std::string_view key, std::size_t absent) {
    const NameEntry* lo = entries;
    std::size_t len = n;
    while (len > 0) {  // the first entry not before `key`
        std::size_t half = len / 2;
        const NameEntry& e = lo[half];
        bool less = e.name.size() != key.size() ? e.name.size() < key.size() : e.name < key;
        if (less) {
            lo += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    if (lo != entries + n && lo->name == key) return lo->index;
    return absent;
}

}  // namespace vesk::wire
