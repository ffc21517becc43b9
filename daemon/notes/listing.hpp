#pragma once
// What the storage says, read: a page of its bucket listing (the XML of
// S3's first listing form) and the vault path each listed key stands for.
// Both take whatever a server sends; a key the vault cannot hold under a
// plain name maps to nothing, with the reason.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/notes/s3_store.hpp"

namespace vesk::daemon::notes {

struct ListingPage {
    std::vector<S3Object> objects;
    bool truncated = false;  // more pages follow
};

ListingPage read_listing_page(std::string_view xml);

// The text of the first <tag> element, its entities replaced; a reference
// to no character (&#0;, past U+10FFFF, a surrogate) reads as NUL, so a key
// that holds one maps to no vault path.
std::string xml_text(std::string_view xml, std::string_view tag);

// `text` without the double quotes around it, when it has them.
std::string unquote(std::string text);

// A vault path is synced only when each of its segments is an ordinary
// name: no empty, "." or ".." segment, none hidden, no control character.
bool usable_path(std::string_view path);

struct MappedKey {
    std::optional<std::string> path;     // the note's vault path
    std::optional<std::string> skipped;  // no path, and why, when that is worth saying
};

// What stored key `key` under `prefix` ("" or ending in "/") stands for:
// a note, nothing (a folder marker, a hidden name) or a key skipped.
MappedKey vault_path_of(std::string_view key, std::string_view prefix);

}  // namespace vesk::daemon::notes
