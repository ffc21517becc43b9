#include "util/unicode.hpp"

#include <cstdint>
#include <optional>

#include <locale.h>
#include <wctype.h>

namespace vesk {

namespace {

bool is_unicode_space(std::uint32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The code point of the sequence starting at `at`, when it is complete.
std::optional<std::uint32_t> decode_at(std::string_view text, std::size_t at, std::size_t length) {
    // A run of continuation bytes longer than any sequence is none.
    if (length == 0 || length > 4 || at + length > text.size()) return std::nullopt;
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = static_cast<unsigned char>(text[at]) & lead_mask[length];
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return code;
}

// One locale for the whole process; never freed.
locale_t utf8_locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t locale = utf8_locale();
    for (std::size_t at = 0; at < text.size();) {
        const auto length = sequence_length(static_cast<unsigned char>(text[at]));
        const auto code = decode_at(text, at, length);
        if (length == 1 || !code || !locale) {
            char c = text[at];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            at += 1;
            continue;
        }
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*code), locale)));
        at += length;
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    while (!text.empty()) {
        const auto length = sequence_length(static_cast<unsigned char>(text.front()));
        const auto code = decode_at(text, 0, length);
        if (!code || !is_unicode_space(*code)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto length = text.size() - start;
        const auto code = decode_at(text, start, length);
        if (sequence_length(static_cast<unsigned char>(text[start])) != length || !code || !is_unicode_space(*code)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace vesk
