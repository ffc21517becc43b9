// The table over the rows generated at build time (kept apart from
// assets.cpp so tests can build tables of their own without the rows).
#include "app/shell/assets.hpp"
#include "app/shell/embedded_assets.hpp"

namespace vesk::app {

const AssetTable& embedded_assets() {
    static const AssetTable table = [] {
        EmbeddedAssetRows rows = embedded_asset_rows();
        std::vector<AssetEntry> entries;
        entries.reserve(rows.count);
        for (std::size_t i = 0; i < rows.count; ++i) {
            const EmbeddedAssetRow& row = rows.rows[i];
            entries.push_back({row.key, {rows.blob + row.offset, row.size}, row.sha256});
        }
        std::vector<std::string_view> hashes(rows.script_hashes, rows.script_hashes + rows.script_count);
        return AssetTable(std::move(entries), std::move(hashes));
    }();
    return table;
}

}  // namespace vesk::app
