#include "util/uuid.hpp"

#include <random>

#include <fmt/format.h>

namespace vesk {
namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";
// Where each hyphenated group starts, and how long each group is.
constexpr std::size_t group_starts[5] = {0, 9, 14, 19, 24};
constexpr std::size_t group_lengths[5] = {8, 4, 4, 4, 12};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool read_hex_digits(std::string_view digits, Uuid& out) {
    if (digits.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_hyphenated(std::string_view s, Uuid& out) {
    if (s.size() != 36) return false;
    std::string digits;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0 && s[group_starts[g] - 1] != '-') return false;
        digits.append(s.substr(group_starts[g], group_lengths[g]));
    }
    return read_hex_digits(digits, out);
}

// Decodes one UTF-8 character for the error text (the input is valid UTF-8
// wherever it comes from); returns its byte length.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >> 5 == 0x6) return 2;
    if (lead >> 4 == 0xE) return 3;
    return 4;
}

// Names the first problem of a text that did not parse.
std::string describe_failure(std::string_view input) {
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2);
        offset = 1;
        simple = false;
    } else if (input.starts_with(urn_prefix)) {
        body = input.substr(urn_prefix.size());
        offset = urn_prefix.size();
        simple = false;
    }

    std::size_t hyphens = 0;
    std::size_t bounds[4] = {};
    for (std::size_t i = 0; i < body.size();) {
        auto c = static_cast<unsigned char>(body[i]);
        std::size_t len = utf8_length(c);
        if (len > 1 || (c != '-' && hex_value(static_cast<char>(c)) < 0)) {
            return fmt::format(
                "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
                body.substr(i, len), i + offset + 1);
        }
        if (c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        }
        i += len;
    }

    if (hyphens == 0 && simple) {
        return fmt::format("invalid length: expected length 32 for simple format, found {}", input.size());
    }
    if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
    for (std::size_t g = 0; g < 4; ++g) {
        if (bounds[g] != group_starts[g + 1] - 1) {
            return fmt::format("invalid group length in group {}: expected {}, found {}", g, group_lengths[g],
                               bounds[g] - group_starts[g]);
        }
    }
    // The last group is measured against the whole input, as the reference
    // parser does.
    std::size_t last = input.size() - group_starts[4];
    if (last == group_lengths[4]) return "failed to parse a UUID";
    return fmt::format("invalid group length in group 4: expected 12, found {}", last);
}

}  // namespace

Uuid Uuid::random_v4() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    Uuid id;
    for (std::size_t i = 0; i < 16; i += 8) {
        auto word = engine();
        for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

Result<Uuid> Uuid::parse(std::string_view text) {
    Uuid id;
    bool ok = false;
    switch (text.size()) {
        case 32: ok = read_hex_digits(text, id); break;
        case 36: ok = parse_hyphenated(text, id); break;
        case 38: ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), id); break;
        case 45: ok = text.starts_with(urn_prefix) && parse_hyphenated(text.substr(urn_prefix.size()), id); break;
        default: break;
    }
    if (ok) return id;
    return fail(describe_failure(text));
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes) {
        if (b) return false;
    }
    return true;
}

}  // namespace vesk

std::size_t std::hash<vesk::Uuid>::operator()(const vesk::Uuid& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes) h = h * 131 + b;
    return h;
}
