#include "daemon/notes/listing.hpp"

#include <charconv>

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace vesk::daemon::notes {
namespace {

// The text between <tag> and </tag> from `from` on; npos when there is none.
std::string_view element(std::string_view xml, std::string_view tag, std::size_t& from) {
    auto open = fmt::format("<{}>", tag);
    auto close = fmt::format("</{}>", tag);
    auto start = xml.find(open, from);
    if (start == std::string_view::npos) {
        from = std::string_view::npos;
        return {};
    }
    start += open.size();
    auto end = xml.find(close, start);
    if (end == std::string_view::npos) {
        from = std::string_view::npos;
        return {};
    }
    from = end + close.size();
    return xml.substr(start, end - start);
}

// The code point of a numeric reference ("#65", "#x41"); 0 when it names none.
char32_t reference_code(std::string_view name) {
    name.remove_prefix(1);
    int base = 10;
    if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) {
        base = 16;
        name.remove_prefix(1);
    }
    std::uint32_t code = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), code, base);
    if (ec != std::errc() || end != name.data() + name.size()) return 0;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return static_cast<char32_t>(code);
}

std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        auto semi = text.find(';', i);
        if (semi == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        auto name = text.substr(i + 1, semi - i - 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (!name.empty() && name[0] == '#') append_utf8(out, reference_code(name));
        else out += text.substr(i, semi - i + 1);
        i = semi;
    }
    return out;
}

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The key as a reason may show it: control bytes written as \xNN.
std::string printable(std::string_view key) {
    std::string out;
    for (unsigned char c : key) {
        if (control(c)) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::string xml_text(std::string_view xml, std::string_view tag) {
    std::size_t from = 0;
    return xml_unescape(element(xml, tag, from));
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

ListingPage read_listing_page(std::string_view xml) {
    ListingPage page;
    std::size_t from = 0;
    for (;;) {
        auto item = element(xml, "Contents", from);
        if (from == std::string_view::npos) break;
        S3Object o{.key = xml_text(item, "Key"), .etag = unquote(xml_text(item, "ETag"))};
        auto size = xml_text(item, "Size");
        auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), o.size);
        if (ec != std::errc() || end != size.data() + size.size()) o.size = 0;
        page.objects.push_back(std::move(o));
    }
    page.truncated = xml_text(xml, "IsTruncated") == "true";
    return page;
}

namespace {

enum class PathKind { plain, quiet, bad };

// Hidden names and folder markers ("a/") are no notes but nothing wrong;
// empty, "." and ".." segments and control characters are.
PathKind kind_of(std::string_view path) {
    if (path.empty()) return PathKind::quiet;
    for (unsigned char c : path) {
        if (control(c)) return PathKind::bad;
    }
    bool marker = path.back() == '/';
    if (marker) path.remove_suffix(1);
    bool hidden = false;
    std::size_t start = 0;
    for (;;) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return PathKind::bad;
        hidden = hidden || segment.front() == '.';
        if (end == path.size()) break;
        start = end + 1;
    }
    return marker || hidden ? PathKind::quiet : PathKind::plain;
}

}  // namespace

bool usable_path(std::string_view path) { return kind_of(path) == PathKind::plain; }

MappedKey vault_path_of(std::string_view key, std::string_view prefix) {
    if (!key.starts_with(prefix)) {
        return {.skipped = fmt::format("the key {} is outside the prefix {}", printable(key), printable(prefix))};
    }
    auto path = key.substr(prefix.size());
    switch (kind_of(path)) {
        case PathKind::plain: return {.path = std::string(path)};
        case PathKind::quiet: return {};
        case PathKind::bad: break;
    }
    return {.skipped = fmt::format("the key {} names no plain file of the vault", printable(key))};
}

}  // namespace vesk::daemon::notes
