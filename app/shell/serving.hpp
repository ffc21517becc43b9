#pragma once
// How both hosts answer a request from the page for one of the embedded
// files: the path's key, the fallbacks that send any route of the page to
// the entry page, and the content type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets.hpp"
#include "util/error.hpp"

namespace vesk::app {

struct AssetResponse {
    std::string key;  // the entry served
    std::string content_type;
    std::string body;
};

// `path` is the request's path without query or fragment, still
// percent-encoded. Fails only when not even the entry page is in the table
// ("asset not found: " + path) or its data is corrupt.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path);

// The key `serve_asset` answers `path` with; nothing when it would fail
// for want of the entry page.
std::optional<std::string> served_key(const AssetTable& table, std::string_view path);

// The keys of the files an HTML page names by an absolute path in a `src`
// or `href` attribute, in the order written per attribute.
std::vector<std::string> files_named_by(std::string_view html);

// The key a path (without its leading "/") names: "/" + its parts joined
// with "/"; both "/" and "\" separate parts, "." and ".." stay as written.
std::string asset_key(std::string_view path);

// The content type of a served entry: by the body's signature where that
// is recognised, else by the key's extension.
std::string content_type_for(std::string_view key, std::string_view body);

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace vesk::app
