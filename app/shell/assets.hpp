#pragma once
// The front end carried inside the program: an exact-match table from a
// file's key ("/index.html", "/assets/index-B0yx.js") to its brotli-compressed
// bytes, decompressed afresh on every read. Built once, read-only after.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace vesk::app {

struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;
    std::string_view sha256;  // hex digest of the uncompressed bytes
};

class AssetTable {
public:
    AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> script_hashes);

    std::size_t size() const { return entries_.size(); }
    const std::vector<AssetEntry>& entries() const { return entries_; }
    const AssetEntry* find(std::string_view key) const;

    // The uncompressed bytes; nothing when no entry has `key`, an error when
    // its data does not decompress.
    std::optional<Result<std::string>> read(std::string_view key) const;

    // One "'sha256-<base64>'" per script file, for a content security policy
    // (none is configured, so serving does not use them).
    const std::vector<std::string_view>& script_hashes() const { return script_hashes_; }

private:
    std::vector<AssetEntry> entries_;
    std::vector<std::string_view> script_hashes_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// The table built into this program (the front end's build output, or the
// placeholder page when the program was built without it).
const AssetTable& embedded_assets();

// Decompresses one brotli stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace vesk::app
