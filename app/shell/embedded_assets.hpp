#pragma once
// The rows that vesk_embed_assets generates at build time: the front end's
// files, each compressed on its own, in one blob. Read them through
// `AssetTable` (assets.hpp); only the table's constructor looks here.
#include <cstddef>

namespace vesk::app {

struct EmbeddedAssetRow {
    const char* key;     // "/index.html"; null ends the rows
    std::size_t offset;  // into the blob
    std::size_t size;    // compressed bytes
    const char* sha256;  // hex digest of the uncompressed bytes
};

struct EmbeddedAssetRows {
    const EmbeddedAssetRow* rows;
    std::size_t count;
    const unsigned char* blob;
    const char* const* script_hashes;  // "'sha256-…='" per script file
    std::size_t script_count;
};

// Defined in the generated source.
EmbeddedAssetRows embedded_asset_rows();

}  // namespace vesk::app
