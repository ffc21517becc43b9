// The notes sync's reading of a storage listing and its mapping of each key
// to a vault path, on arbitrary bytes: the first byte gives the length of
// the prefix that follows it, the rest is the listing. A key mapped to a
// path is the prefix and that path; the path is one the vault holds under
// plain names (no control character, no empty, ".", ".." or hidden
// segment); a key that maps to none says why only when it is worth saying.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/notes/listing.hpp"

namespace {

bool plain(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    for (std::size_t start = 0;;) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty() || segment.front() == '.') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t prefix_size = data[0] % 16;
    if (size - 1 < prefix_size) return 0;
    std::string_view prefix(reinterpret_cast<const char*>(data) + 1, prefix_size);
    std::string_view xml(reinterpret_cast<const char*>(data) + 1 + prefix_size, size - 1 - prefix_size);
    auto page = vesk::daemon::notes::read_listing_page(xml);
    for (const auto& o : page.objects) {
        auto mapped = vesk::daemon::notes::vault_path_of(o.key, prefix);
        if (mapped.path && mapped.skipped) std::abort();
        if (mapped.path) {
            if (!plain(*mapped.path) || !vesk::daemon::notes::usable_path(*mapped.path)) std::abort();
            if (o.key.size() != prefix.size() + mapped.path->size()) std::abort();
            if (std::string_view(o.key).substr(0, prefix.size()) != prefix) std::abort();
            if (std::string_view(o.key).substr(prefix.size()) != *mapped.path) std::abort();
        }
        if (mapped.skipped && mapped.skipped->empty()) std::abort();
    }
    return 0;
}
