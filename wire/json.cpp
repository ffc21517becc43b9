#include "wire/json.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "wire/json_reader.hpp"
#include "wire/json_writer.hpp"

namespace vesk::json {

bool Value::operator==(const Value& other) const {
    if (data.index() != other.data.index()) return false;
    if (auto* f = get<double>()) return std::bit_cast<std::uint64_t>(*f) == std::bit_cast<std::uint64_t>(*other.get<double>());
    return data == other.data;
}

std::string SyntaxError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace detail {

namespace {
// Room for this many elements or members before the first growth.
constexpr std::size_t initial_capacity = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the UTF-8 form of `cp` at `out`; returns the end of what it wrote.
char* put_utf8(char* out, unsigned cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

void append_utf8(std::string& out, unsigned cp) {
    char buf[4];
    out.append(buf, static_cast<std::size_t>(put_utf8(buf, cp) - buf));
}

// The bytes a string carries as they stand: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// What the one-character escapes stand for (0: not one of them).
constexpr std::array<char, 256> simple_escapes = [] {
    std::array<char, 256> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['/'] = '/';
    t['b'] = '\b';
    t['f'] = '\f';
    t['n'] = '\n';
    t['r'] = '\r';
    t['t'] = '\t';
    return t;
}();

constexpr std::array<std::int8_t, 256> hex_values = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<std::int8_t>(hex_digit(static_cast<char>(c)));
    return t;
}();

// The four hex digits at `d` as a number, or -1 when one is not a digit.
int hex4_at(const unsigned char* d) {
    int a = hex_values[d[0]], b = hex_values[d[1]], c = hex_values[d[2]], e = hex_values[d[3]];
    if ((a | b | c | e) < 0) return -1;
    return a << 12 | b << 8 | c << 4 | e;
}

// Length of the valid UTF-8 sequence starting at d[i] (a byte >= 0x80)
// and ending before `end`, or 0.
inline std::size_t utf8_sequence(const unsigned char* d, std::size_t i, std::size_t end) {
    auto cont = [&](std::size_t k) { return i + k < end && (d[i + k] & 0xC0) == 0x80; };
    unsigned c = d[i];
    if (c < 0xC2) return 0;
    if (c <= 0xDF) return cont(1) ? 2 : 0;
    if (c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && d[i + 1] < 0xA0) return 0;  // overlong
        if (c == 0xED && d[i + 1] >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && d[i + 1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && d[i + 1] >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// ---- eight bytes at a time ----

constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
constexpr bool little_endian = std::endian::native == std::endian::little;

std::uint64_t load8(const unsigned char* d) {
    std::uint64_t w;
    std::memcpy(&w, d, sizeof w);
    return w;
}

// The high bit of the bytes of `x` that are zero; the lowest one set is
// exact (a borrow may mark bytes above it).
std::uint64_t zero_bytes(std::uint64_t x) { return (x - ones) & ~x & highs; }

// The bytes of `w` a plain run stops at: a quote, a backslash, a control
// character or beyond ASCII (the lowest one marked is exact).
std::uint64_t special_bytes(std::uint64_t w) {
    return zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs) | (w & highs);
}

// The quotes and backslashes of `w` (the lowest one marked is exact).
std::uint64_t quote_or_backslash(std::uint64_t w) { return zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')); }

// The index of the lowest marked byte of a nonzero mark (little-endian).
std::size_t first_marked(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// Whether the eight bytes of `w` (little-endian) are four well-formed
// two-byte sequences: leads C2..DF, continuations 80..BF.
bool four_two_byte_sequences(std::uint64_t w) {
    if ((w & 0xC0E0C0E0C0E0C0E0ull) != 0x80C080C080C080C0ull) return false;
    // A lead of C0 or C1 (overlong) has none of the bits 1E set.
    std::uint64_t leads = w & 0x001E001E001E001Eull;
    constexpr std::uint64_t lane_ones = 0x0001000100010001ull, lane_highs = 0x8000800080008000ull;
    return ((leads - lane_ones) & ~leads & lane_highs) == 0;
}

// The end of the valid UTF-8 from d[i] (a byte >= 0x80) before `end`:
// runs of two-byte sequences eight bytes at a time, then one sequence at
// a time while they stay beyond ASCII.
std::size_t utf8_run(const unsigned char* d, std::size_t i, std::size_t end) {
    for (;;) {
        if constexpr (little_endian) {
            while (i + 8 <= end && four_two_byte_sequences(load8(d + i))) i += 8;
        }
        if (i >= end || d[i] < 0x80) return i;
        std::size_t k = utf8_sequence(d, i, end);
        if (k == 0) return i;
        i += k;
    }
}
}  // namespace

void Reader::position_at(std::size_t index) {
    std::size_t end = std::min(index + 1, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_.line = line;
    error_.column = end - std::min(end, line_start);
}

bool Reader::fail(std::string message) {
    error_.message = std::move(message);
    position_at(pos_);
    return false;
}

bool Reader::fail_after(std::string message) {
    error_.message = std::move(message);
    position_at(pos_ == 0 ? 0 : pos_ - 1);
    return false;
}

bool Reader::enter() {
    if (--budget_ <= 0) {
        ++budget_;
        return fail("recursion limit exceeded");
    }
    return true;
}

bool Reader::value(Value& out) {
    auto c = peek_nonblank();
    if (!c) return fail("EOF while parsing a value");
    switch (*c) {
        case 'n': return literal("null", Value(), out);
        case 't': return literal("true", Value(true), out);
        case 'f': return literal("false", Value(false), out);
        case '"': {
            if (discard_) {
                std::string_view ignored;
                return string_view(ignored);
            }
            std::string s;
            if (!string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': return array(out);
        case '{': return object(out);
        default:
            if (*c == '-' || is_digit(*c)) return number(out);
            return fail("expected value");
    }
}

bool Reader::literal(std::string_view word, Value v, Value& out) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a value");
        if (text_[pos_] != expected) return fail("expected ident");
        ++pos_;
    }
    out = std::move(v);
    return true;
}

namespace {
// Powers of ten a double holds exactly.
constexpr std::array<double, 23> exact_powers_of_ten = [] {
    std::array<double, 23> t{};
    double p = 1;
    for (auto& e : t) e = p, p *= 10;
    return t;
}();
// Digits whose value a double holds exactly (below 2^53).
constexpr int exact_mantissa_digits = 15;
// Digits a u64 always holds (below 10^19).
constexpr int u64_digits = 19;

// The numbers the gathered digits do not settle, from their text; none
// when too large for a double.
std::optional<Value> number_from_text(std::string_view digits, bool integral, bool negative) {
    if (integral) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                return Value(u);
            }
        } else if (digits != "-0") {
            std::int64_t i = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                return Value(i);
            }
        }
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small rounds towards zero, as strtod does.
        std::string copy(digits);
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) return std::nullopt;
    }
    return Value(d);
}
}  // namespace

bool Reader::number(Value& out) {
    const char* d = text_.data();
    const std::size_t n = text_.size();
    std::size_t start = pos_;
    bool negative = d[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n) return fail_after("EOF while parsing a value");
    // The digits are gathered as they are checked: most numbers are then
    // known without reading them again.
    std::uint64_t mantissa = 0;
    int digits = 0;  // integer and fraction digits, leading zeros included
    if (d[pos_] == '0') {
        ++pos_;
        if (pos_ < n && is_digit(d[pos_])) return fail("invalid number");
    } else if (is_digit(d[pos_])) {
        for (; pos_ < n && is_digit(d[pos_]); ++pos_, ++digits)
            mantissa = mantissa * 10 + static_cast<unsigned>(d[pos_] - '0');
    } else {
        return fail("invalid number");
    }
    bool integral = true;
    int fraction_digits = 0;
    if (pos_ < n && d[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= n) return fail_after("EOF while parsing a value");
        if (!is_digit(d[pos_])) return fail("invalid number");
        for (; pos_ < n && is_digit(d[pos_]); ++pos_, ++fraction_digits)
            mantissa = mantissa * 10 + static_cast<unsigned>(d[pos_] - '0');
        digits += fraction_digits;
    }
    bool exponent_small = true;
    int exponent = 0;
    if (pos_ < n && (d[pos_] == 'e' || d[pos_] == 'E')) {
        integral = false;
        ++pos_;
        bool exponent_negative = false;
        if (pos_ < n && (d[pos_] == '+' || d[pos_] == '-')) exponent_negative = d[pos_++] == '-';
        if (pos_ >= n) return fail_after("EOF while parsing a value");
        if (!is_digit(d[pos_])) return fail("invalid number");
        for (; pos_ < n && is_digit(d[pos_]); ++pos_) {
            if (exponent < 1000) exponent = exponent * 10 + (d[pos_] - '0');
            else exponent_small = false;
        }
        if (exponent_negative) exponent = -exponent;
    }
    // (The mantissa above has wrapped when digits > u64_digits; it is then unused.)
    if (integral && digits <= u64_digits) {
        if (!negative) {
            out = Value(mantissa);
            return true;
        }
        if (digits < u64_digits && mantissa != 0) {  // "-0" is a float
            out = Value(-static_cast<std::int64_t>(mantissa));
            return true;
        }
    }
    if (!integral && digits <= exact_mantissa_digits && exponent_small) {
        // Both operands exact, so the one rounding is the correct one.
        int scale = exponent - fraction_digits;
        if (scale >= -22 && scale <= 22) {
            double value = static_cast<double>(mantissa);
            value = scale < 0 ? value / exact_powers_of_ten[static_cast<std::size_t>(-scale)]
                              : value * exact_powers_of_ten[static_cast<std::size_t>(scale)];
            out = Value(negative ? -value : value);
            return true;
        }
    }
    auto value = number_from_text(text_.substr(start, pos_ - start), integral, negative);
    if (!value) return fail_after("number out of range");
    out = std::move(*value);
    return true;
}


bool Reader::hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a string");
        int h = hex_digit(text_[pos_]);
        if (h < 0) return fail("invalid escape");
        out = out << 4 | static_cast<unsigned>(h);
        ++pos_;
    }
    return true;
}

bool Reader::escape(std::string& out) {
    if (pos_ >= text_.size()) return fail_after("EOF while parsing a string");
    char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: --pos_; return fail("invalid escape");
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_after("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a string");
        if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
        pos_ += 2;
        unsigned low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_after("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

std::size_t Reader::plain_run(std::size_t i) const {
    const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    for (;;) {
        // Eight bytes at a time while none of them is special, then
        // straight to the special one.
        for (;;) {
            if (!little_endian || i + 8 > n) {
                while (i < n && plain_bytes[data[i]]) ++i;
                break;
            }
            if (auto marks = special_bytes(load8(data + i))) {
                i += first_marked(marks);
                break;
            }
            i += 8;
        }
        if (i >= n || data[i] < 0x80) return i;
        std::size_t after = utf8_run(data, i, n);
        if (after == i) return i;
        i = after;
    }
}

namespace {
// The closing quote of a string whose content goes on at d[i], the escapes
// stepped over; `n` when there is none.
std::size_t closing_quote(const unsigned char* d, std::size_t i, std::size_t n) {
    while (i < n) {
        if (little_endian && i + 8 <= n) {
            auto marks = quote_or_backslash(load8(d + i));
            if (!marks) {
                i += 8;
                continue;
            }
            i += first_marked(marks);
        } else if (d[i] != '"' && d[i] != '\\') {
            ++i;
            continue;
        }
        if (d[i] == '"') return i;
        i += 2;  // the backslash and the character it escapes
    }
    return n;
}

// Room a step of decode_well_formed may need: eight bytes copied whole,
// or a code point.
constexpr std::ptrdiff_t step_room = 16;

// Decodes well-formed string content from d[i] (of `n`) into `w`, up to
// the closing quote or until less than `step_room` is left before `w_end`;
// stops early at anything else (a fault, for the exact reader to name).
// `i` is left where it stopped; returns the end of what was written.
char* decode_well_formed(const unsigned char* d, std::size_t n, std::size_t& i, char* w, char* w_end) {
    while (i < n && w_end - w >= step_room) {
        if (little_endian && i + 8 <= n) {
            // Eight bytes copied whole; only the plain ones count.
            auto word = load8(d + i);
            std::memcpy(w, &word, sizeof word);
            auto marks = special_bytes(word);
            std::size_t k = marks ? first_marked(marks) : 8;
            i += k;
            w += k;
            if (k == 8) continue;
        } else {
            while (i < n && plain_bytes[d[i]]) *w++ = static_cast<char>(d[i++]);  // under 8 bytes
            if (i >= n) break;
        }
        unsigned c = d[i];
        if (c == '\\') {
            if (i + 1 >= n) break;
            if (char plain = simple_escapes[d[i + 1]]) {
                *w++ = plain;
                i += 2;
                continue;
            }
            if (d[i + 1] != 'u' || i + 6 > n) break;
            int cp = hex4_at(d + i + 2);
            if (cp < 0) break;
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                // Only a leading surrogate followed by a trailing one.
                if (cp >= 0xDC00 || i + 12 > n || d[i + 6] != '\\' || d[i + 7] != 'u') break;
                int low = hex4_at(d + i + 8);
                if (low < 0xDC00 || low > 0xDFFF) break;
                w = put_utf8(w, 0x10000 + ((static_cast<unsigned>(cp) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
                i += 12;
                continue;
            }
            w = put_utf8(w, static_cast<unsigned>(cp));
            i += 6;
            continue;
        }
        if (c < 0x80) break;  // the closing quote or a control character
        std::size_t after = utf8_run(d, i, std::min(n, i + static_cast<std::size_t>(w_end - w)));
        if (after == i) break;
        std::memcpy(w, d + i, after - i);
        w += after - i;
        i = after;
    }
    return w;
}

// Bytes decoded on the stack before they go to the string.
constexpr std::size_t decode_chunk_bytes = 512;
}  // namespace

bool Reader::string(std::string& out) {
    std::size_t start = pos_ + 1;  // after the opening quote
    pos_ = plain_run(start);
    if (pos_ < text_.size() && text_[pos_] == '"') {
        out.assign(text_.data() + start, pos_ - start);
        ++pos_;
        return true;
    }
    // An escape or a fault: what is well formed is decoded on the stack,
    // a chunk at a time; the exact reader takes over at anything else.
    const auto* d = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    char chunk[decode_chunk_bytes];
    char* const chunk_end = chunk + decode_chunk_bytes;
    std::size_t plain = pos_ - start;
    out.clear();
    char* w = chunk;
    if (plain <= decode_chunk_bytes / 2) {
        std::memcpy(chunk, d + start, plain);
        w += plain;
    } else {
        out.assign(text_.data() + start, plain);
    }
    for (bool reserved = false;;) {
        w = decode_well_formed(d, n, pos_, w, chunk_end);
        out.append(chunk, static_cast<std::size_t>(w - chunk));
        if (pos_ < n && d[pos_] == '"') {
            ++pos_;
            return true;
        }
        // Anything but a full chunk: a fault or a form left to the exact
        // reader, which goes on from here and names the error.
        if (chunk_end - w >= step_room) return decode_rest(out);
        if (!reserved) {
            // A long string: room for all of it once (the decoded text is
            // never longer than the escaped one).
            out.reserve(closing_quote(d, pos_, n) - start);
            reserved = true;
        }
        w = chunk;
    }
}

bool Reader::decode_rest(std::string& out) {
    for (;;) {
        std::size_t run = pos_;
        pos_ = plain_run(pos_);
        out.append(text_.data() + run, pos_ - run);
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a string");
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (!escape(out)) return false;
        } else if (c < 0x20) {
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            return fail("invalid unicode code point");
        }
    }
}

bool Reader::skip() {
    bool outer = discard_;
    discard_ = true;
    Value ignored;
    bool ok = value(ignored);
    discard_ = outer;
    return ok;
}

bool Reader::string_view(std::string_view& out) {
    std::size_t start = pos_ + 1;
    pos_ = plain_run(start);
    if (pos_ < text_.size() && text_[pos_] == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }
    // Escapes (or a fault): decoded from the opening quote again.
    pos_ = start - 1;
    if (!string(scratch_)) return false;
    out = scratch_;
    return true;
}

bool Reader::array(Value& out) {
    if (!enter()) return false;
    ++pos_;
    Array items;
    if (!discard_) items.reserve(initial_capacity);
    auto c = peek_nonblank();
    if (c == ']') {
        ++pos_;
    } else {
        for (;;) {
            Value v;
            if (!value(v)) return false;
            if (!discard_) items.push_back(std::move(v));
            c = peek_nonblank();
            if (!c) return fail_after("EOF while parsing a list");
            if (*c == ']') {
                ++pos_;
                break;
            }
            if (*c != ',') return fail("expected `,` or `]`");
            ++pos_;
            c = peek_nonblank();
            if (c == ']') return fail("trailing comma");
        }
    }
    leave();
    out = Value(std::move(items));
    return true;
}

bool Reader::object(Value& out) {
    if (!enter()) return false;
    ++pos_;
    Object members;
    if (!discard_) members.reserve(initial_capacity);
    auto c = peek_nonblank();
    if (c == '}') {
        ++pos_;
    } else {
        for (;;) {
            c = peek_nonblank();
            if (!c) return fail_after("EOF while parsing an object");
            if (*c != '"') return fail("key must be a string");
            std::string key;
            std::string_view ignored;
            if (!(discard_ ? string_view(ignored) : string(key))) return false;
            c = peek_nonblank();
            if (!c) return fail_after("EOF while parsing an object");
            if (*c != ':') return fail("expected `:`");
            ++pos_;
            Value v;
            if (!value(v)) return false;
            if (!discard_) members.emplace_back(std::move(key), std::move(v));
            c = peek_nonblank();
            if (!c) return fail_after("EOF while parsing an object");
            if (*c == '}') {
                ++pos_;
                break;
            }
            if (*c != ',') return fail("expected `,` or `}`");
            ++pos_;
            c = peek_nonblank();
            if (c == '}') return fail("trailing comma");
        }
    }
    leave();
    out = Value(std::move(members));
    return true;
}

}  // namespace detail

std::expected<Value, SyntaxError> parse(std::string_view text) {
    detail::Reader r(text);
    Value v;
    if (!r.value(v)) return std::unexpected(r.take_error());
    if (r.peek_nonblank()) {
        r.fail("trailing characters");
        return std::unexpected(r.take_error());
    }
    return v;
}

const Value* find_member(const Value& object, std::string_view name) {
    const auto* members = object.get<Object>();
    if (!members) return nullptr;
    for (const auto& [key, value] : *members) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::string to_compact(const Value& v) {
    std::string out;
    Writer w(out, Layout::compact);
    write_value(w, v);
    return out;
}

std::string to_pretty(const Value& v) {
    std::string out;
    Writer w(out, Layout::pretty);
    write_value(w, v);
    return out;
}

}  // namespace vesk::json
