#include "app/shell/assets.hpp"

#include <brotli/decode.h>

#include <fmt/format.h>


namespace vesk::app {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<Result<std::string>> AssetTable::read(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    return with_context(brotli_decompress(entry->compressed),
                        [&] { return fmt::format("reading the embedded file {}", key); });
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
    constexpr std::size_t chunk_bytes = 64 * 1024;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return fail("out of memory for the brotli decoder");
    std::string out;
    const uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t used = out.size();
        out.resize(used + chunk_bytes);
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + used;
        std::size_t available_out = chunk_bytes;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(used + chunk_bytes - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("corrupt brotli data");
    return out;
}

}  // namespace vesk::app
