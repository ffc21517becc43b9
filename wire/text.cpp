#include "wire/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk::wire {

ShortestDigits shortest_digits(double d, bool single) {
    char buf[64];
    auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    ShortestDigits out;
    if (!s.empty() && s[0] == '-') {
        out.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') out.digits += c;
    std::string_view exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    int value = 0;
    std::from_chars(exp.data() + 1, exp.data() + exp.size(), value);
    out.exponent = neg ? -value : value;
    return out;
}

std::string fixed_notation(const ShortestDigits& sd) {
    std::string out = sd.negative ? "-" : "";
    const std::string& g = sd.digits;
    int e = sd.exponent;
    if (e < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out += g;
    } else {
        std::size_t whole = static_cast<std::size_t>(e) + 1;
        if (g.size() <= whole) {
            out += g;
            out.append(whole - g.size(), '0');
            out += ".0";
        } else {
            out += g.substr(0, whole);
            out += '.';
            out += g.substr(whole);
        }
    }
    return out;
}

std::string float_plain(double d, bool single) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    return fixed_notation(shortest_digits(d, single));
}

std::string float_diagnostic(double d, bool single) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    double mag = std::fabs(d);
    if (mag >= 1e-4 && mag < 1e16) return float_plain(d, single);
    auto sd = shortest_digits(d, single);
    std::string out = sd.negative ? "-" : "";
    out += sd.digits[0];
    if (sd.digits.size() > 1) {
        out += '.';
        out += sd.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(sd.exponent);
    return out;
}

namespace {
// Decodes one UTF-8 sequence of valid text; returns the code point and
// advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (b(i + k) & 0x3F);
    i += static_cast<std::size_t>(n);
    return cp;
}

// Characters the diagnostic form shows as \u{..}: controls, format
// characters, private use, non-characters and the common combining blocks.
bool needs_unicode_escape(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0xAD || c == 0x061C || c == 0x180E) return true;
    if (c >= 0x0300 && c <= 0x036F) return true;  // combining diacritics
    if (c >= 0x0483 && c <= 0x0489) return true;
    if (c >= 0x0591 && c <= 0x05BD) return true;
    if (c >= 0x1AB0 && c <= 0x1AFF) return true;
    if (c >= 0x1DC0 && c <= 0x1DFF) return true;
    if (c >= 0x200B && c <= 0x200F) return true;
    if (c >= 0x2028 && c <= 0x202E) return true;
    if (c >= 0x2060 && c <= 0x206F) return true;
    if (c >= 0x20D0 && c <= 0x20FF) return true;
    if (c >= 0xD800 && c <= 0xF8FF) return true;  // surrogates, private use
    if (c >= 0xFE00 && c <= 0xFE0F) return true;  // variation selectors
    if (c >= 0xFE20 && c <= 0xFE2F) return true;
    if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return true;
    if ((c & 0xFFFE) == 0xFFFE) return true;
    if (c >= 0xE0000 && c <= 0xE0FFF) return true;  // tags, selectors
    if (c >= 0xF0000) return true;                  // private use planes
    return false;
}
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        char32_t c = next_code_point(s, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out += '"';
}

std::string describe_unexpected(const json::Value& v) {
    using K = json::Value::Kind;
    switch (v.kind()) {
        case K::Null: return "null";
        case K::Bool: return *v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case K::UInt: return fmt::format("integer `{}`", *v.get<std::uint64_t>());
        case K::Int: return fmt::format("integer `{}`", *v.get<std::int64_t>());
        case K::Float: return fmt::format("floating point `{}`", float_plain(*v.get<double>()));
        case K::String: {
            std::string out = "string ";
            append_quoted(out, *v.get<std::string>());
            return out;
        }
        case K::Array: return "sequence";
        case K::Object: return "map";
    }
    return "unknown";
}

// ---- base64 ----

namespace {
constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t b64_invalid = 0xFF;
constexpr std::array<std::uint8_t, 256> b64_table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(b64_invalid);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(b64_alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}();
constexpr char pad = '=';
}  // namespace

// Both directions write through a pointer into storage sized up front:
// bodies of tens of megabytes pass here, and a call per byte is slow in an
// unoptimised build.
std::string base64_encode(const Bytes& b) {
    const std::uint8_t* d = b.data.data();
    const std::size_t size = b.data.size();
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
        *o++ = b64_alphabet[v >> 18];
        *o++ = b64_alphabet[(v >> 12) & 63];
        *o++ = b64_alphabet[(v >> 6) & 63];
        *o++ = b64_alphabet[v & 63];
    }
    if (size - i == 1) {
        unsigned v = d[i] << 16;
        *o++ = b64_alphabet[v >> 18];
        *o++ = b64_alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        unsigned v = d[i] << 16 | d[i + 1] << 8;
        *o++ = b64_alphabet[v >> 18];
        *o++ = b64_alphabet[(v >> 12) & 63];
        *o++ = b64_alphabet[(v >> 6) & 63];
    }
    return out;  // the padding stands from the fill
}

// Faults in the order the decoder meets them: a bad symbol (or misplaced
// padding) as it is read; then a lone symbol in the last group; then
// padding that does not complete the last group; then non-zero spare bits.
// A text one past a whole group that ends in a stray byte (most often a
// trailing line break) names that byte before anything else.
std::expected<Bytes, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 == 1) {
        auto last = static_cast<unsigned char>(text.back());
        if (last != pad && b64_table[last] == b64_invalid) {
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", last, text.size() - 1));
        }
    }
    Bytes out;
    out.data.resize(text.size() / 4 * 3 + 2);
    std::uint8_t* o = out.data.data();
    std::size_t symbols = 0, pads = 0, first_pad = 0, last_offset = 0;
    unsigned acc = 0;
    std::uint8_t last_value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == pad) {
            if (i % 4 < 2) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, pads > 0 ? first_pad : i));
            if (pads == 0) first_pad = i;
            ++pads;
            continue;
        }
        if (pads > 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int(pad), first_pad));
        std::uint8_t v = b64_table[c];
        if (v == b64_invalid) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
        acc = acc << 6 | v;
        ++symbols;
        last_offset = i;
        last_value = v;
        if (symbols % 4 == 0) {
            *o++ = static_cast<std::uint8_t>(acc >> 16);
            *o++ = static_cast<std::uint8_t>(acc >> 8);
            *o++ = static_cast<std::uint8_t>(acc);
            acc = 0;
        }
    }
    std::size_t rest = symbols % 4;
    if (rest == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
    if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    auto last_symbol_error = [&] {
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                           static_cast<unsigned char>(text[last_offset]), last_offset));
    };
    if (rest == 2) {
        if (last_value & 0x0F) return last_symbol_error();
        *o++ = static_cast<std::uint8_t>(acc >> 4);
    } else if (rest == 3) {
        if (last_value & 0x03) return last_symbol_error();
        *o++ = static_cast<std::uint8_t>(acc >> 10);
        *o++ = static_cast<std::uint8_t>(acc >> 2);
    }
    out.data.resize(static_cast<std::size_t>(o - out.data.data()));
    return out;
}

// ---- timestamps ----

namespace {
constexpr std::int64_t seconds_per_day = 86400;
constexpr std::uint32_t nanos_per_second = 1'000'000'000;

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

constexpr std::string_view ts_short = "premature end of input";
constexpr std::string_view ts_invalid = "input contains invalid characters";
constexpr std::string_view ts_range = "input is out of range";
constexpr std::string_view ts_trailing = "trailing input";

struct TsCursor {
    std::string_view s;
    std::size_t i = 0;
    std::string_view error;

    bool digits(std::size_t n, unsigned& out) {
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (i >= s.size()) return fail(ts_short);
            char c = s[i];
            if (c < '0' || c > '9') return fail(ts_invalid);
            out = out * 10 + static_cast<unsigned>(c - '0');
            ++i;
        }
        return true;
    }
    bool expect(std::string_view any_of) {
        if (i >= s.size()) return fail(ts_short);
        if (any_of.find(s[i]) == std::string_view::npos) return fail(ts_invalid);
        ++i;
        return true;
    }
    bool fail(std::string_view e) {
        error = e;
        return false;
    }
};

std::string two(unsigned v) { return fmt::format("{:02}", v); }

std::string year_text(std::int64_t y) {
    if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
    return fmt::format("{}{:04}", y < 0 ? '-' : '+', y < 0 ? -y : y);
}
}  // namespace

std::expected<Timestamp, std::string> parse_timestamp(std::string_view text) {
    TsCursor c{text};
    unsigned year, month, day, hour, minute, second;
    auto bad = [&] { return std::unexpected(std::string(c.error)); };
    if (!c.digits(4, year) || !c.expect("-") || !c.digits(2, month) || !c.expect("-") || !c.digits(2, day) ||
        !c.expect("Tt ") || !c.digits(2, hour) || !c.expect(":") || !c.digits(2, minute) || !c.expect(":") ||
        !c.digits(2, second))
        return bad();
    std::uint32_t nanos = 0;
    if (c.i < text.size() && text[c.i] == '.') {
        ++c.i;
        std::size_t start = c.i;
        std::uint32_t scale = nanos_per_second / 10;
        while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
            nanos += static_cast<std::uint32_t>(text[c.i] - '0') * scale;
            scale /= 10;
            ++c.i;
        }
        if (c.i == start) return std::unexpected(std::string(c.i >= text.size() ? ts_short : ts_invalid));
    }
    std::int64_t offset = 0;
    if (c.i >= text.size()) return std::unexpected(std::string(ts_short));
    char z = text[c.i];
    if (z == 'Z' || z == 'z') {
        ++c.i;
    } else if (z == '+' || z == '-') {
        ++c.i;
        unsigned oh, om;
        if (!c.digits(2, oh) || !c.expect(":") || !c.digits(2, om)) return bad();
        if (oh >= 24 || om >= 60) return std::unexpected(std::string(ts_range));
        offset = (z == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return std::unexpected(std::string(ts_invalid));
    }
    if (c.i != text.size()) return std::unexpected(std::string(ts_trailing));
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::unexpected(std::string(ts_range));
    if (day > days_in_month(year, month)) return std::unexpected(std::string(ts_range));
    if (second == 60) {  // leap second: held as second 59 plus a full second of nanos
        second = 59;
        nanos += nanos_per_second;
    }
    std::int64_t secs = days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second;
    return Timestamp{secs - offset, nanos};
}

namespace {
struct Broken {
    Civil date;
    unsigned hour, minute, second;
    std::uint32_t sub;
};

Broken broken_down(const Timestamp& t) {
    std::int64_t days = t.seconds >= 0 ? t.seconds / seconds_per_day : (t.seconds - seconds_per_day + 1) / seconds_per_day;
    auto in_day = static_cast<unsigned>(t.seconds - days * seconds_per_day);
    Broken b{civil_from_days(days), in_day / 3600, in_day / 60 % 60, in_day % 60, t.nanos};
    if (b.sub >= nanos_per_second) {
        b.sub -= nanos_per_second;
        b.second += 1;
    }
    return b;
}
}  // namespace

std::string format_timestamp(const Timestamp& t) {
    Broken b = broken_down(t);
    std::string out = fmt::format("{}-{}-{}T{}:{}:{}", year_text(b.date.year), two(b.date.month), two(b.date.day),
                                  two(b.hour), two(b.minute), two(b.second));
    if (b.sub != 0) {
        if (b.sub % 1'000'000 == 0) out += fmt::format(".{:03}", b.sub / 1'000'000);
        else if (b.sub % 1'000 == 0) out += fmt::format(".{:06}", b.sub / 1'000);
        else out += fmt::format(".{:09}", b.sub);
    }
    out += 'Z';
    return out;
}

std::string format_timestamp_utc(const Timestamp& t) {
    Broken b = broken_down(t);
    return fmt::format("{}-{}-{} {}:{}:{} UTC", year_text(b.date.year), two(b.date.month), two(b.date.day),
                       two(b.hour), two(b.minute), two(b.second));
}

}  // namespace vesk::wire
