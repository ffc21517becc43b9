#include "wire/codec.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "wire/reading.hpp"
#include "wire/text.hpp"

namespace vesk::wire {

using json::Value;
using K = Value::Kind;

std::string invalid_type(const Value& v, std::string_view expected) {
    // The front end's arguments arrive as parsed values, whose null reads as the unit value.
    if (reading_front_end_arguments && v.is_null()) return fmt::format("invalid type: unit value, expected {}", expected);
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

ReadResult<std::uint64_t> read_unsigned(Value&& v, std::uint64_t max, std::string_view expected) {
    if (auto* u = v.get<std::uint64_t>()) {
        if (*u > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
        return *u;
    }
    if (auto* i = v.get<std::int64_t>())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *i, expected));
    return std::unexpected(invalid_type(v, expected));
}

ReadResult<std::int64_t> read_signed(Value&& v, std::int64_t min, std::int64_t max, std::string_view expected) {
    if (auto* u = v.get<std::uint64_t>()) {
        if (*u > static_cast<std::uint64_t>(max))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
        return static_cast<std::int64_t>(*u);
    }
    if (auto* i = v.get<std::int64_t>()) {
        if (*i < min || *i > max)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *i, expected));
        return *i;
    }
    return std::unexpected(invalid_type(v, expected));
}

ReadResult<double> read_float(Value&& v, std::string_view expected) {
    if (auto* f = v.get<double>()) return *f;
    if (auto* u = v.get<std::uint64_t>()) return static_cast<double>(*u);
    if (auto* i = v.get<std::int64_t>()) return static_cast<double>(*i);
    return std::unexpected(invalid_type(v, expected));
}

ReadResult<std::string> read_string(Value&& v) {
    if (auto* s = v.get<std::string>()) return std::move(*s);
    return std::unexpected(invalid_type(v, "a string"));
}

std::string alternatives_text(const std::string_view* names, std::size_t n) {
    if (n == 0) return "";
    if (n == 1) return fmt::format("`{}`", names[0]);
    if (n == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

ReadResult<std::size_t> match_wire_name(std::string_view text, const std::string_view* names, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (names[i] == text) return i;
    if (n == 0) return std::unexpected(fmt::format("unknown variant `{}`, there are no variants", text));
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", text, alternatives_text(names, n)));
}

ReadResult<std::size_t> read_unit_enum(Value&& v, const std::string_view* names, std::size_t n) {
    if (auto* s = v.get<std::string>()) return match_wire_name(*s, names, n);
    if (auto* o = v.get<json::Object>()) {
        if (o->size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
        auto& [key, value] = o->front();
        auto index = match_wire_name(key, names, n);
        if (!index) return index;
        bool empty_map = !reading_front_end_arguments && value.get<json::Object>() && value.get<json::Object>()->empty();
        if (!value.is_null() && !empty_map) return std::unexpected(invalid_type(value, "unit"));
        return index;
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

ReadResult<std::size_t> read_variant_identifier(Value&& v, const std::string_view* names, std::size_t n) {
    if (auto* s = v.get<std::string>()) return match_wire_name(*s, names, n);
    if (auto* u = v.get<std::uint64_t>()) {
        if (*u >= n)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", *u, n));
        return static_cast<std::size_t>(*u);
    }
    return std::unexpected(invalid_type(v, "variant identifier"));
}

std::string elements_text(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

// ---- built-in value types ----

namespace {
template <class T>
ReadResult<T> narrow_unsigned(Value&& v, std::string_view expected) {
    auto r = read_unsigned(std::move(v), std::numeric_limits<T>::max(), expected);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
}
}  // namespace

#define VESK_WIRE_UNSIGNED(Type, Expected, Sample)                                                          \
    ReadResult<Type> Codec<Type>::read(Value&& v) { return narrow_unsigned<Type>(std::move(v), Expected); } \
    void Codec<Type>::write(json::Writer& w, const Type& v) { w.uint(v); }                                   \
    void Codec<Type>::diagnostic(std::string& out, const Type& v) { out += std::to_string(v); }             \
    std::vector<Type> Codec<Type>::samples() { return {Sample, std::numeric_limits<Type>::max()}; }
VESK_WIRE_UNSIGNED(std::uint8_t, "u8", 7)
VESK_WIRE_UNSIGNED(std::uint16_t, "u16", 9178)
VESK_WIRE_UNSIGNED(std::uint32_t, "u32", 42)
VESK_WIRE_UNSIGNED(std::uint64_t, "u64", 1234567890123ull)
#undef VESK_WIRE_UNSIGNED

ReadResult<std::int32_t> Codec<std::int32_t>::read(Value&& v) {
    auto r = read_signed(std::move(v), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<std::int32_t>(*r);
}
void Codec<std::int32_t>::write(json::Writer& w, const std::int32_t& v) { w.sint(v); }
void Codec<std::int32_t>::diagnostic(std::string& out, const std::int32_t& v) { out += std::to_string(v); }
std::vector<std::int32_t> Codec<std::int32_t>::samples() { return {-2147483647 - 1, 3}; }

ReadResult<std::int64_t> Codec<std::int64_t>::read(Value&& v) {
    return read_signed(std::move(v), std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}
void Codec<std::int64_t>::write(json::Writer& w, const std::int64_t& v) { w.sint(v); }
void Codec<std::int64_t>::diagnostic(std::string& out, const std::int64_t& v) { out += std::to_string(v); }
std::vector<std::int64_t> Codec<std::int64_t>::samples() { return {-1700000000000, std::numeric_limits<std::int64_t>::max()}; }

ReadResult<bool> Codec<bool>::read(Value&& v) {
    if (auto* b = v.get<bool>()) return *b;
    return std::unexpected(invalid_type(v, "a boolean"));
}
void Codec<bool>::write(json::Writer& w, const bool& v) { w.boolean(v); }
void Codec<bool>::diagnostic(std::string& out, const bool& v) { out += v ? "true" : "false"; }
std::vector<bool> Codec<bool>::samples() { return {true, false}; }

ReadResult<double> Codec<double>::read(Value&& v) { return read_float(std::move(v), "f64"); }
void Codec<double>::write(json::Writer& w, const double& v) { w.number(v); }
void Codec<double>::diagnostic(std::string& out, const double& v) { out += float_diagnostic(v); }
std::vector<double> Codec<double>::samples() { return {0.1, 1e300, -2.5e-7}; }

ReadResult<float> Codec<float>::read(Value&& v) {
    auto r = read_float(std::move(v), "f32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<float>(*r);  // beyond the float range this gives an infinity
}
void Codec<float>::write(json::Writer& w, const float& v) { w.number(v, true); }
void Codec<float>::diagnostic(std::string& out, const float& v) { out += float_diagnostic(v, true); }
std::vector<float> Codec<float>::samples() { return {0.1f, 1.5f, 3.0e20f}; }

ReadResult<std::string> Codec<std::string>::read(Value&& v) { return read_string(std::move(v)); }
void Codec<std::string>::write(json::Writer& w, const std::string& v) { w.string(v); }
void Codec<std::string>::diagnostic(std::string& out, const std::string& v) { append_quoted(out, v); }
std::vector<std::string> Codec<std::string>::samples() { return {"a \"quoted\" \\ tab\t line\n é \x01", ""}; }

namespace {
constexpr int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of each hex digit; -1 for every other byte.
constexpr std::array<std::int8_t, 256> hex_values = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<std::int8_t>(hex_nibble(static_cast<char>(c)));
    return t;
}();

// The hyphenated form that daemons send, read without allocating; any
// other text goes to the full parser (which also names the faults).
bool read_hyphenated_fast(std::string_view s, Uuid& out) {
    constexpr std::size_t hyphenated_length = 36;
    // Where each byte's two digits start.
    constexpr std::array<std::uint8_t, 16> at{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    if (s.size() != hyphenated_length || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    int bad = 0;
    for (std::size_t b = 0; b < at.size(); ++b) {
        int hi = hex_values[static_cast<unsigned char>(s[at[b]])];
        int lo = hex_values[static_cast<unsigned char>(s[at[b] + 1])];
        bad |= hi | lo;  // negative if either is no digit
        out.bytes[b] = static_cast<std::uint8_t>((hi & 0xF) << 4 | (lo & 0xF));
    }
    return bad >= 0;
}
}  // namespace

ReadResult<Uuid> read_uuid_text(std::string_view text) {
    if (Uuid fast; read_hyphenated_fast(text, fast)) return fast;
    auto r = Uuid::parse(text);
    if (!r) return std::unexpected("UUID parsing failed: " + r.error().message());
    return *r;
}

ReadResult<Uuid> Codec<Uuid>::read(Value&& v) {
    auto* s = v.get<std::string>();
    if (!s) return std::unexpected(invalid_type(v, "a formatted UUID string"));
    return read_uuid_text(*s);
}
void Codec<Uuid>::write(json::Writer& w, const Uuid& v) { w.string(v.to_string()); }
void Codec<Uuid>::diagnostic(std::string& out, const Uuid& v) { out += v.to_string(); }
std::vector<Uuid> Codec<Uuid>::samples() {
    Uuid u;
    for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i * 17);
    return {u, Uuid{}};
}

ReadResult<Bytes> Codec<Bytes>::read(Value&& v) {
    auto* s = v.get<std::string>();
    if (!s) return std::unexpected(invalid_type(v, "a string"));
    return base64_decode(*s);
}
void Codec<Bytes>::write(json::Writer& w, const Bytes& v) { w.string(base64_encode(v)); }
void Codec<Bytes>::diagnostic(std::string& out, const Bytes& v) {
    out += '[';
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(v.data[i]);
    }
    out += ']';
}
std::vector<Bytes> Codec<Bytes>::samples() { return {Bytes{{1, 2, 255}}, Bytes{}, Bytes{{0, 1, 2, 3}}}; }

ReadResult<Timestamp> Codec<Timestamp>::read(Value&& v) {
    auto* s = v.get<std::string>();
    if (!s) return std::unexpected(invalid_type(v, "an RFC 3339 formatted date and time string"));
    return parse_timestamp(*s);
}
void Codec<Timestamp>::write(json::Writer& w, const Timestamp& v) { w.string(format_timestamp(v)); }
void Codec<Timestamp>::diagnostic(std::string& out, const Timestamp& v) { out += format_timestamp(v); }
std::vector<Timestamp> Codec<Timestamp>::samples() {
    return {Timestamp{1714557600, 500'000'000}, Timestamp{1714557600, 0}, Timestamp{1714557600, 1}};
}

ReadResult<Json> Codec<Json>::read(Value&& v) { return std::move(v); }
void Codec<Json>::write(json::Writer& w, const Json& v) { json::write_value(w, v); }
// Null, Bool(true), Number(1.5), String("x"), Array [..], Object {"k": ..}:
// object members in ascending key order, as they are written.
void Codec<Json>::diagnostic(std::string& out, const Json& v) {
    switch (v.kind()) {
        case Value::Kind::Null: out += "Null"; return;
        case Value::Kind::Bool: out += *v.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
        case Value::Kind::UInt:
        case Value::Kind::Int:
        case Value::Kind::Float: out += "Number(" + json::to_compact(v) + ")"; return;
        case Value::Kind::String:
            out += "String(";
            append_quoted(out, *v.get<std::string>());
            out += ')';
            return;
        case Value::Kind::Array: {
            out += "Array [";
            bool first = true;
            for (const auto& e : *v.get<json::Array>()) {
                if (!first) out += ", ";
                first = false;
                diagnostic(out, e);
            }
            out += ']';
            return;
        }
        case Value::Kind::Object: {
            std::vector<const json::Member*> members;
            for (const auto& m : *v.get<json::Object>()) members.push_back(&m);
            std::stable_sort(members.begin(), members.end(),
                             [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
            out += "Object {";
            bool first = true;
            for (const json::Member* m : members) {
                if (!first) out += ", ";
                first = false;
                append_quoted(out, m->first);
                out += ": ";
                diagnostic(out, m->second);
            }
            out += '}';
            return;
        }
    }
}
std::vector<Json> Codec<Json>::samples() {
    json::Object o;
    o.emplace_back("a", json::Array{Value(std::uint64_t{1}), Value(std::int64_t{-2}), Value(1.5)});
    o.emplace_back("b", Value(json::Object{{"c", Value(nullptr)}}));
    return {Value(std::move(o)), Value("text")};
}

}  // namespace vesk::wire
