#pragma once
// The pull reader: reads a described type straight from JSON text with the
// JSON reader's cursor, from the same field tables as the tree engine, so
// every error (syntax or reading) carries where reading stopped. Used for
// documents read whole from outside (the update manifest), where the
// position belongs to the error text. Heavy like engine.hpp: include it
// only in the .cpp that describes the types it reads.
//
// Positions follow the rules of the text reader: a value read to its end
// and then refused (a wrong type, an unknown variant) is placed after it;
// a wrong container is placed before it; a missing field or a short array
// after its closing bracket; a repeated field after its key; elements left
// over after the last field are "trailing characters" at the next element.
// Scalars are checked by the tree engine's own member readers, so the texts
// are those of the message readers.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wire/engine.hpp"
#include "wire/json_reader.hpp"

namespace vesk::wire::pull {

using json::detail::Reader;

template <class X>
bool read(Reader& r, X& out, unsigned flags);

// A scalar read by the tree engine: the value is taken whole first; a
// container where a scalar belongs is refused where it begins.
template <class X>
bool read_scalar(Reader& r, X& out, unsigned flags) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    if (*c == '[' || *c == '{') {
        json::Value shape = *c == '[' ? json::Value(json::Array{}) : json::Value(json::Object{});
        auto refused = engine::read_member<X>(std::move(shape), flags);
        if (!refused) return r.fail_after(std::move(refused.error()));
    }
    json::Value v;
    if (!r.value(v)) return false;
    auto got = engine::read_member<X>(std::move(v), flags);
    if (!got) return r.fail_after(std::move(got.error()));
    out = std::move(*got);
    return true;
}

// A unit enumeration: its wire name, or a map of one member, that name,
// whose value is null.
template <UnitEnumeration E>
bool read_unit_enum(Reader& r, E& out) {
    constexpr const auto& names = UnitEnum<E>::wire;
    auto pick = [&](const std::string& name) {
        auto i = match_wire_name(name, names.data(), names.size());
        if (!i) return r.fail_after(std::move(i.error()));
        out = static_cast<E>(*i);
        return true;
    };
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    if (*c == '"') {
        std::string name;
        return r.string(name) && pick(name);
    }
    if (*c != '{') return r.fail("expected value");
    if (!r.enter()) return false;
    r.advance();
    auto k = r.peek_nonblank();
    if (!k) return r.fail("EOF while parsing a value");
    if (*k != '"') return r.fail("expected value");
    std::string name;
    if (!r.string(name) || !pick(name)) return false;
    auto colon = r.peek_nonblank();
    if (!colon) return r.fail("EOF while parsing an object");
    if (*colon != ':') return r.fail("expected `:`");
    r.advance();
    auto v = r.peek_nonblank();
    if (!v) return r.fail("EOF while parsing a value");
    if (*v == '[' || *v == '{') return r.fail_after(fmt::format("invalid type: {}, expected unit", *v == '[' ? "sequence" : "map"));
    json::Value unit;
    if (!r.value(unit)) return false;
    if (!unit.is_null()) return r.fail_after(invalid_type(unit, "unit"));
    auto end = r.peek_nonblank();
    if (!end) return r.fail_after("EOF while parsing an object");
    if (*end != '}') return r.fail_after("expected value");
    r.advance();
    r.leave();
    return true;
}

// Steps to the next element of an array whose `[` has been taken; false
// with no error at its end (the `]` is left for the caller).
inline bool next_element(Reader& r, bool& first, bool& failed) {
    failed = false;
    auto c = r.peek_nonblank();
    if (!c) return failed = true, r.fail("EOF while parsing a list");
    if (*c == ']') return false;
    if (!first) {
        if (*c != ',') return failed = true, r.fail("expected `,` or `]`");
        r.advance();
        c = r.peek_nonblank();
        if (!c) return failed = true, r.fail("EOF while parsing a value");
        if (*c == ']') return failed = true, r.fail("trailing comma");
    }
    first = false;
    return true;
}

// Takes the `]` of an array whose last wanted element has been read.
inline bool end_array(Reader& r) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a list");
    if (*c == ']') {
        r.advance();
        r.leave();
        return true;
    }
    if (*c == ',') {
        r.advance();
        if (r.peek_nonblank() == ']') return r.fail("trailing comma");
    }
    return r.fail("trailing characters");
}

template <class Y>
bool read_list(Reader& r, std::vector<Y>& out, unsigned flags) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    if (*c != '[') return read_scalar(r, out, flags);  // the tree engine's refusal, placed as for a scalar
    if (!r.enter()) return false;
    r.advance();
    bool first = true, failed = false;
    while (next_element(r, first, failed)) {
        Y element{};
        if (!read(r, element, flags)) return false;
        out.push_back(std::move(element));
    }
    return !failed && end_array(r);
}

template <class T>
bool read_field(Reader& r, T& out, std::size_t i) {
    bool ok = true;
    engine::with_field<T>(i, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        ok = read(r, out.*F::pointer, f.flags);
    });
    return ok;
}

template <class T>
bool read_record_object(Reader& r, T& out) {
    constexpr std::size_t n = engine::field_count<T>;
    std::array<bool, n + 1> seen{};
    r.advance();
    for (bool first = true;; first = false) {
        auto c = r.peek_nonblank();
        if (!c) return r.fail("EOF while parsing an object");
        if (*c == '}') break;
        if (!first) {
            if (*c != ',') return r.fail("expected `,` or `}`");
            r.advance();
            c = r.peek_nonblank();
            if (!c) return r.fail("EOF while parsing a value");
            if (*c == '}') return r.fail("trailing comma");
        }
        if (*c != '"') return r.fail("key must be a string");
        std::string key;
        if (!r.string(key)) return false;
        std::size_t i = engine::field_index<T>(key);
        if (i < n && seen[i]) {
            r.peek_nonblank();
            return r.fail_after(fmt::format("duplicate field `{}`", engine::field_name<T>(i)));
        }
        auto colon = r.peek_nonblank();
        if (!colon) return r.fail("EOF while parsing an object");
        if (*colon != ':') return r.fail("expected `:`");
        r.advance();
        if (i == n) {
            json::Value skipped;
            if (!r.value(skipped)) return false;
            continue;
        }
        seen[i] = true;
        if (!read_field(r, out, i)) return false;
    }
    r.advance();  // the `}`
    r.leave();
    std::optional<std::string> missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((!missing && !seen[i] && !f.may_be_missing() ? (missing = fmt::format("missing field `{}`", f.name), 0) : 0,
              ++i),
             ...);
        },
        Describe<T>::fields);
    if (missing) return r.fail_after(std::move(*missing));
    return true;
}

template <class T>
bool read_record_array(Reader& r, T& out) {
    constexpr std::size_t n = engine::field_count<T>;
    r.advance();
    bool first = true, failed = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (next_element(r, first, failed)) {
            if (!read_field(r, out, i)) return false;
            continue;
        }
        if (failed) return false;
        // The array has ended: defaulted fields keep their initial values,
        // the first other field is the error.
        bool may_be_short = false;
        engine::with_field<T>(i, [&](const auto& f) { may_be_short = f.may_be_short(); });
        if (may_be_short) continue;
        r.advance();  // the `]`
        r.leave();
        return r.fail_after(
            fmt::format("invalid length {}, expected {} with {}", i, engine::expecting_text<T>(), elements_text(n)));
    }
    return end_array(r);
}

template <class T>
bool read_record(Reader& r, T& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    if (*c != '{' && *c != '[') {
        if (*c != '"' && *c != '-' && !(*c >= '0' && *c <= '9') && *c != 't' && *c != 'f' && *c != 'n')
            return r.fail("expected value");
        json::Value v;
        if (!r.value(v)) return false;
        return r.fail_after(invalid_type(v, engine::expecting_text<T>()));
    }
    if (!r.enter()) return false;
    return *c == '{' ? read_record_object(r, out) : read_record_array(r, out);
}

template <class X>
bool read(Reader& r, X& out, unsigned flags) {
    if constexpr (is_optional<X>::value) {
        if (r.peek_nonblank() == 'n') {
            json::Value null;
            if (!r.value(null)) return false;
            if (null.is_null()) {
                out.reset();
                return true;
            }
        }
        typename X::value_type inner{};
        if (!read(r, inner, flags)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (engine::is_vector<X>::value) {
        return read_list(r, out, flags);
    } else if constexpr (UnitEnumeration<X>) {
        return read_unit_enum(r, out);
    } else if constexpr (Described<X>) {
        return read_record(r, out);
    } else {
        return read_scalar(r, out, flags);
    }
}

// Reads one whole document: blanks around the value, nothing after it.
template <class T>
std::expected<T, json::SyntaxError> read_document(std::string_view text) {
    Reader r(text);
    T out{};
    if (!read(r, out, 0)) return std::unexpected(r.take_error());
    if (r.peek_nonblank()) {
        r.fail("trailing characters");
        return std::unexpected(r.take_error());
    }
    return out;
}

}  // namespace vesk::wire::pull
