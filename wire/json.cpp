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

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes a string carries as they stand: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// Length of the valid UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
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

bool Reader::number(Value& out) {
    std::size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size()) return fail_after("EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return fail("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return fail("invalid number");
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return fail_after("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (integral) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                out = Value(u);
                return true;
            }
        } else if (digits != "-0") {
            std::int64_t i = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                out = Value(i);
                return true;
            }
        }
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is an error; too small rounds towards zero, as strtod does.
        std::string copy(digits);
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) return fail_after("number out of range");
    }
    out = Value(d);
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

namespace {
// Whether any of the 8 bytes of `w` is a quote, a backslash, a control
// character or beyond ASCII (the bytes a plain run stops at).
bool any_special(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto any_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return ((any_zero(w ^ (ones * '"')) | any_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs) | (w & highs))) != 0;
}
}  // namespace

std::size_t Reader::plain_run(std::size_t i) const {
    const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    for (;;) {
        // Eight bytes at a time while none of them is special, then byte
        // by byte up to the special one.
        for (std::uint64_t w; i + sizeof w <= n; i += sizeof w) {
            std::memcpy(&w, data + i, sizeof w);
            if (any_special(w)) break;
        }
        while (i < n && plain_bytes[data[i]]) ++i;
        if (i >= n || data[i] < 0x80) return i;
        std::size_t k = utf8_sequence(text_.substr(i));
        if (k == 0) return i;
        i += k;
    }
}

bool Reader::string(std::string& out) {
    std::size_t start = pos_ + 1;  // after the opening quote
    pos_ = plain_run(start);
    if (pos_ < text_.size() && text_[pos_] == '"') {
        out.assign(text_.data() + start, pos_ - start);
        ++pos_;
        return true;
    }
    // Escapes: the decoded text is never longer than the escaped one.
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    out.clear();
    out.reserve(std::min(end, text_.size()) - start);
    out.append(text_.data() + start, pos_ - start);
    return decode_rest(out);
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
    // Escapes (or a fault): decode from where the plain run stopped.
    scratch_.assign(text_.data() + start, pos_ - start);
    if (!decode_rest(scratch_)) return false;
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
