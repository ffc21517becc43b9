#include "app/shell/serving.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::app {
namespace {

constexpr std::string_view entry_page = "index.html";
constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are
// not one; the WHATWG rule (one U+FFFD per maximal invalid prefix) follows.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& invalid_prefix) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    invalid_prefix = 1;
    if (b < 0x80) return 1;
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char c = byte(i + k);
        if (c < low || c > high) return 0;
        invalid_prefix = k + 1;
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view content_type;
    // A second mark further in (RIFF containers name their kind at 8).
    std::size_t second_offset = 0;
    std::string_view second_bytes = {};
};

using namespace std::string_view_literals;

// Binary kinds recognised by their first bytes; plain text never matches one.
constexpr std::array signatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "RIFF"sv, "image/webp", 8, "WEBP"sv},
    Signature{0, "RIFF"sv, "audio/x-wav", 8, "WAVE"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
};

std::optional<std::string_view> sniff(std::string_view body) {
    auto has = [&](std::size_t offset, std::string_view bytes) {
        return body.size() >= offset + bytes.size() && body.substr(offset, bytes.size()) == bytes;
    };
    for (const Signature& s : signatures) {
        if (has(s.offset, s.bytes) && (s.second_bytes.empty() || has(s.second_offset, s.second_bytes))) {
            return s.content_type;
        }
    }
    return std::nullopt;
}

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array extension_types{
    ExtensionType{"css", "text/css"},          ExtensionType{"less", "text/css"},
    ExtensionType{"sass", "text/css"},         ExtensionType{"styl", "text/css"},
    ExtensionType{"csv", "text/csv"},          ExtensionType{"html", "text/html"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"js", "text/javascript"},    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"json", "application/json"}, ExtensionType{"jsonld", "application/ld+json"},
    ExtensionType{"mp4", "video/mp4"},         ExtensionType{"rtf", "application/rtf"},
    ExtensionType{"txt", "text/plain"},        ExtensionType{"bin", "application/octet-stream"},
};

std::optional<Result<AssetResponse>> try_key(const AssetTable& table, std::string key) {
    auto data = table.read(key);
    if (!data) return std::nullopt;
    if (!*data) return std::unexpected(std::move(*data).error());
    AssetResponse response;
    response.content_type = content_type_for(key, **data);
    response.body = key.ends_with(".html") ? utf8_lossy(**data) : std::move(**data);
    response.key = std::move(key);
    return response;
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t invalid = 1;
        std::size_t n = utf8_sequence(text, i, invalid);
        if (n == 0) {
            out += replacement_char;
            i += invalid;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            raw += text[i];
        }
    }
    return utf8_lossy(raw);
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key += '/';
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view key, std::string_view body) {
    if (key.ends_with(".svg")) return "image/svg+xml";
    if (auto sniffed = sniff(body)) return std::string(*sniffed);
    std::size_t slash = key.rfind('/');
    std::string_view name = key.substr(slash == std::string_view::npos ? 0 : slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";  // ".name" has none
    std::string_view extension = name.substr(dot + 1);
    for (const ExtensionType& t : extension_types) {
        if (t.extension == extension) return std::string(t.content_type);
    }
    return "text/html";
}

namespace {

std::string decoded_path(std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode_lossy(trimmed);
    if (path.empty()) {
        path = entry_page;
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    return path;
}

std::optional<std::string> key_in_table(const AssetTable& table, const std::string& path) {
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string(entry_page)}) {
        std::string key = asset_key(candidate);
        if (table.find(key)) return key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> served_key(const AssetTable& table, std::string_view request_path) {
    return key_in_table(table, decoded_path(request_path));
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string path = decoded_path(request_path);
    auto key = key_in_table(table, path);
    if (!key) return fail("asset not found: " + path);
    return std::move(*try_key(table, std::move(*key)));
}

std::vector<std::string> files_named_by(std::string_view html) {
    std::vector<std::string> keys;
    for (std::string_view attribute : {" src=\"/"sv, " href=\"/"sv}) {
        for (std::size_t at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at + 1)) {
            std::size_t start = at + attribute.size();
            std::size_t end = html.find('"', start);
            if (end == std::string_view::npos) break;
            keys.push_back(asset_key(html.substr(start, end - start)));
        }
    }
    return keys;
}

}  // namespace vesk::app
