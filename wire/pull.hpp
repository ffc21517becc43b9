#pragma once
// The pull reader: reads described types straight from JSON text with the
// JSON reader's cursor, from the same field tables as the tree engine; only
// members typed as raw JSON (wire::Json) are built as a tree. Included by
// engine.hpp; internal to wire/.
//
// Two modes:
// - message: the text has been checked whole before (the envelope's first
//   pass), and every error is the tree engine's, in the same order, without
//   a position;
// - document: one pass over text from outside (the update manifest), where
//   the error carries where reading stopped, as a reader straight from the
//   text reports it: a value read to its end and then refused (a wrong type,
//   an unknown variant) is placed after it; a wrong container before it; a
//   missing field or a short array after its closing bracket; a repeated
//   field after its key; elements left over after the last field are
//   "trailing characters" at the next element; a unit enumeration given as
//   a map takes only null as its value.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wire/engine.hpp"
#include "wire/json_reader.hpp"

namespace vesk::wire::pull {

using json::detail::Reader;

struct Pull {
    Reader& r;
    bool message = false;
};

template <class X>
bool read(Pull& p, X& out, unsigned flags);

// A scalar (and anything else the tree engine reads whole): the value is
// taken whole, then read by the tree engine's member reader; a container
// where none belongs is refused where it begins.
template <class X>
bool read_scalar(Pull& p, X& out, unsigned flags) {
    auto& r = p.r;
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

// Strings are the most common member: decoded straight into the member.
inline bool read_string(Pull& p, std::string& out) {
    auto& r = p.r;
    if (r.peek_nonblank() != '"') return read_scalar(p, out, 0);
    return r.string(out);
}

// The value types written as strings (UUIDs, timestamps, base64): read
// from the text's view, with the tree engine's errors (a string refused
// after it ends; anything else by the tree engine's reader).
template <class X>
bool read_text_scalar(Pull& p, X& out, unsigned flags) {
    auto& r = p.r;
    if (r.peek_nonblank() != '"') return read_scalar(p, out, flags);
    std::string_view text;
    if (!r.string_view(text)) return false;
    auto got = [&] {
        if constexpr (std::is_same_v<X, Uuid>) return read_uuid_text(text);
        else if constexpr (std::is_same_v<X, Timestamp>) return parse_timestamp(text);
        else return base64_decode(text);
    }();
    if (!got) return r.fail_after(std::move(got.error()));
    out = std::move(*got);
    return true;
}

template <UnitEnumeration E>
bool read_unit_enum_document(Pull& p, E& out) {
    auto& r = p.r;
    constexpr const auto& names = UnitEnum<E>::wire;
    auto pick = [&](std::string_view name) {
        auto i = match_wire_name(name, names.data(), names.size());
        if (!i) return r.fail_after(std::move(i.error()));
        out = static_cast<E>(*i);
        return true;
    };
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    std::string_view name;
    if (*c == '"') return r.string_view(name) && pick(name);
    if (*c != '{') return r.fail("expected value");
    if (!r.enter()) return false;
    r.advance();
    auto k = r.peek_nonblank();
    if (!k) return r.fail("EOF while parsing a value");
    if (*k != '"') return r.fail("expected value");
    if (!r.string_view(name) || !pick(name)) return false;
    auto colon = r.peek_nonblank();
    if (!colon) return r.fail("EOF while parsing an object");
    if (*colon != ':') return r.fail("expected `:`");
    r.advance();
    auto v = r.peek_nonblank();
    if (!v) return r.fail("EOF while parsing a value");
    if (*v == '[' || *v == '{')
        return r.fail_after(fmt::format("invalid type: {}, expected unit", *v == '[' ? "sequence" : "map"));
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

// A unit enumeration: its wire name; in message mode a map is read as the
// tree engine reads it (one member, null or {}).
template <UnitEnumeration E>
bool read_unit_enum(Pull& p, E& out) {
    if (!p.message) return read_unit_enum_document(p, out);
    auto& r = p.r;
    if (r.peek_nonblank() == '"') {
        std::string_view name;
        if (!r.string_view(name)) return false;
        auto i = match_wire_name(name, UnitEnum<E>::wire.data(), UnitEnum<E>::wire.size());
        if (!i) return r.fail_after(std::move(i.error()));
        out = static_cast<E>(*i);
        return true;
    }
    json::Value v;
    if (!r.value(v)) return false;
    auto got = Codec<E>::read(std::move(v));
    if (!got) return r.fail_after(std::move(got.error()));
    out = *got;
    return true;
}

// Steps to the next element of an array whose `[` has been taken; false
// with `failed` unset at its end (the `]` is left for the caller).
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

// After the last wanted element of a record in array form: takes the `]`.
// `read` elements were taken so far; what is left over is an error.
inline bool end_record_array(Pull& p, bool first, std::size_t read, std::size_t fields) {
    auto& r = p.r;
    bool failed = false;
    if (!next_element(r, first, failed)) {
        if (failed) return false;
        r.advance();
        r.leave();
        return true;
    }
    if (!p.message) return r.fail("trailing characters");
    std::size_t total = read + 1;
    if (!r.skip()) return false;
    while (next_element(r, first, failed)) {
        if (!r.skip()) return false;
        ++total;
    }
    if (failed) return false;
    return r.fail_after(fmt::format("invalid length {}, expected {} in sequence", total, elements_text(fields)));
}

template <class Y>
bool read_list(Pull& p, std::vector<Y>& out, unsigned flags) {
    auto& r = p.r;
    if (r.peek_nonblank() != '[') return read_scalar(p, out, flags);
    if (!r.enter()) return false;
    r.advance();
    out.clear();
    bool first = true, failed = false;
    while (next_element(r, first, failed)) {
        // Read in place: on failure the whole value is dropped.
        if (!read(p, out.emplace_back(), flags)) return false;
    }
    if (failed) return false;
    r.advance();
    r.leave();
    return true;
}

// A text-keyed map: a repeated key keeps its later value, as in the tree.
template <class M>
bool read_map(Pull& p, M& out, unsigned flags) {
    auto& r = p.r;
    if (r.peek_nonblank() != '{') return read_scalar(p, out, flags);
    if (!r.enter()) return false;
    r.advance();
    out.clear();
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
        auto colon = r.peek_nonblank();
        if (!colon) return r.fail("EOF while parsing an object");
        if (*colon != ':') return r.fail("expected `:`");
        r.advance();
        typename M::mapped_type value{};
        if (!read(p, value, flags)) return false;
        out.insert_or_assign(std::move(key), std::move(value));
    }
    r.advance();
    r.leave();
    return true;
}

template <class T, std::size_t I>
bool read_field_at(Pull& p, T& out) {
    constexpr const auto& f = std::get<I>(Describe<T>::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return read(p, out.*F::pointer, f.flags);
}

// The field's reader from a table by index: one indirect call, not a
// comparison per field.
template <class T>
bool read_field(Pull& p, T& out, std::size_t i) {
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool (*)(Pull&, T&), sizeof...(I)>{&read_field_at<T, I>...};
    }(std::make_index_sequence<engine::field_count<T>>{});
    return readers[i](p, out);
}

// What a member named as the tag means to a record's members.
enum class TagMember {
    none,       // no tag: an ordinary key
    skip,       // the tag, read before: stepped over
    duplicate,  // the tag was the member before: a second one is refused
};

// The members of an object from the cursor after its `{` (`first`) or
// after a member (not `first`), up to and with its `}`; `seen` holds the
// fields met before.
template <class T>
bool read_record_members(Pull& p, T& out, bool first, std::string_view tag, TagMember tag_member) {
    auto& r = p.r;
    constexpr std::size_t n = engine::field_count<T>;
    std::array<bool, n + 1> seen{};
    std::size_t hint = 0;  // the field expected next
    for (;; first = false) {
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
        std::string_view key;
        if (!r.string_view(key)) return false;
        std::size_t i = n;
        if (tag_member == TagMember::none || key != tag) i = engine::field_index<T>(key, hint);
        else if (tag_member == TagMember::duplicate) return r.fail_after(fmt::format("duplicate field `{}`", tag));
        if (i < n && seen[i]) {
            r.peek_nonblank();
            return r.fail_after(fmt::format("duplicate field `{}`", engine::field_name<T>(i)));
        }
        auto colon = r.peek_nonblank();
        if (!colon) return r.fail("EOF while parsing an object");
        if (*colon != ':') return r.fail("expected `:`");
        r.advance();
        if (i >= n) {
            if (!r.skip()) return false;
            continue;
        }
        seen[i] = true;
        hint = i + 1;
        if (!read_field(p, out, i)) return false;
    }
    r.advance();  // the `}`
    r.leave();
    if (auto missing = engine::first_missing<T>(seen)) return r.fail_after(std::move(*missing));
    return true;
}

// The members of an object whose `{` is at the cursor; members named
// `skip_key` (a tag read before) are stepped over.
template <class T>
bool read_record_object(Pull& p, T& out, std::string_view skip_key = {}) {
    auto& r = p.r;
    if (!r.enter()) return false;
    r.advance();
    return read_record_members(p, out, true, skip_key, skip_key.empty() ? TagMember::none : TagMember::skip);
}

// The fields of a record in array form, from the cursor inside the array
// (its `[` taken; `first` false when a tag element came before).
template <class T>
bool read_record_elements(Pull& p, T& out, bool first) {
    auto& r = p.r;
    constexpr std::size_t n = engine::field_count<T>;
    bool failed = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (next_element(r, first, failed)) {
            if (!read_field(p, out, i)) return false;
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
    return end_record_array(p, first, n, n);
}

template <class T>
bool refuse_scalar(Pull& p, std::string_view expected) {
    auto& r = p.r;
    auto c = r.peek_nonblank();
    if (!c) return r.fail("EOF while parsing a value");
    if (*c != '"' && *c != '-' && !(*c >= '0' && *c <= '9') && *c != 't' && *c != 'f' && *c != 'n')
        return r.fail("expected value");
    json::Value v;
    if (!r.value(v)) return false;
    return r.fail_after(invalid_type(v, expected));
}

template <class T>
bool read_record(Pull& p, T& out) {
    auto& r = p.r;
    auto c = r.peek_nonblank();
    if (c == '{') return read_record_object(p, out);
    if (c == '[') {
        if (!r.enter()) return false;
        r.advance();
        return read_record_elements(p, out, true);
    }
    if (engine::field_count<T> == 0 && p.message)
        return refuse_scalar<T>(p, fmt::format("unit variant {}", engine::expecting_text<T>()));
    return refuse_scalar<T>(p, engine::expecting_text<T>());
}

// ---- tagged enumerations ----

template <class V>
bool read_variant(Pull& p, V& out, std::size_t index, bool array_form, bool first) {
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (
                           [&] {
                               std::variant_alternative_t<I, V> body{};
                               ok = array_form ? read_record_elements(p, body, first)
                                               : read_record_object(p, body, Tagged<V>::tag);
                               if (ok) out = V(std::in_place_index<I>, std::move(body));
                           }(),
                           0)
                     : 0),
         ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return ok;
}

// The tag of an object comes first, wherever it stands: one pass over the
// members finds it (and a second one), then the variant reads the object.
template <class V>
bool read_tagged(Pull& p, V& out) {
    using Info = engine::variant_info<V>;
    constexpr std::string_view tag = Tagged<V>::tag;
    auto& r = p.r;
    auto c = r.peek_nonblank();
    auto identify = [&](std::size_t& index) {
        json::Value v;
        if (!r.value(v)) return false;
        auto got = read_variant_identifier(std::move(v), Info::wire.data(), Info::count);
        if (!got) return r.fail_after(std::move(got.error()));
        index = *got;
        return true;
    };
    std::size_t index = 0;
    if (c == '{') {
        std::size_t start = r.position();
        if (!r.enter()) return false;
        r.advance();
        bool found = false;
        for (bool first = true;; first = false) {
            c = r.peek_nonblank();
            if (!c) return r.fail("EOF while parsing an object");
            if (*c == '}') break;
            if (!first) {
                if (*c != ',') return r.fail("expected `,` or `}`");
                r.advance();
                c = r.peek_nonblank();
            }
            if (c != '"') return r.fail("key must be a string");
            std::string_view key;
            if (!r.string_view(key)) return false;
            bool is_tag = key == tag;
            if (r.peek_nonblank() != ':') return r.fail("expected `:`");
            r.advance();
            if (!is_tag) {
                if (!r.skip()) return false;
                continue;
            }
            if (found) return r.fail_after(fmt::format("duplicate field `{}`", tag));
            found = true;
            if (!identify(index)) return false;
        }
        r.advance();
        r.leave();
        if (!found) return r.fail_after(fmt::format("missing field `{}`", tag));
        r.seek(start);
        return read_variant(p, out, index, false, true);
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.advance();
        bool first = true, failed = false;
        if (!next_element(r, first, failed)) {
            if (failed) return false;
            r.advance();
            r.leave();
            return r.fail_after(fmt::format("missing field `{}`", tag));
        }
        if (!identify(index)) return false;
        return read_variant(p, out, index, true, false);
    }
    return refuse_scalar<V>(p, fmt::format("internally tagged enum {}", Tagged<V>::name));
}

// What VESK_WIRE_DEFINE instantiates for a declared type.
template <class T>
bool read_declared(Pull& p, T& out) {
    if constexpr (TaggedEnum<T>) return read_tagged(p, out);
    else return read_record(p, out);
}

template <class X>
concept Pulled = requires(Pull& p, X& x) { Codec<X>::pull(p, x); };

template <class X>
bool read(Pull& p, X& out, unsigned flags) {
    if constexpr (is_optional<X>::value) {
        using Inner = typename X::value_type;
        if (!is_optional<Inner>::value && p.r.peek_nonblank() == 'n') {
            json::Value null;
            if (!p.r.value(null)) return false;
            out.reset();
            return true;
        }
        // Read in place: on failure the whole value is dropped.
        return read(p, out.emplace(), flags);
    } else if constexpr (engine::is_vector<X>::value) {
        return read_list(p, out, flags);
    } else if constexpr (engine::is_string_map<X>::value) {
        return read_map(p, out, flags);
    } else if constexpr (std::is_same_v<X, std::string>) {
        return read_string(p, out);
    } else if constexpr (std::is_same_v<X, Uuid> || std::is_same_v<X, Timestamp> || std::is_same_v<X, Bytes>) {
        return read_text_scalar(p, out, flags);
    } else if constexpr (UnitEnumeration<X>) {
        return read_unit_enum(p, out);
    } else if constexpr (Pulled<X>) {
        return Codec<X>::pull(p, out);
    } else if constexpr (Described<X>) {
        return read_declared(p, out);
    } else {
        return read_scalar(p, out, flags);
    }
}

// Reads one whole document from outside: blanks around the value, nothing
// after it; errors carry their position.
template <class T>
std::expected<T, json::SyntaxError> read_document(std::string_view text) {
    Reader r(text);
    Pull p{r, false};
    T out{};
    if (!read(p, out, 0)) return std::unexpected(r.take_error());
    if (r.peek_nonblank()) {
        r.fail("trailing characters");
        return std::unexpected(r.take_error());
    }
    return out;
}

}  // namespace vesk::wire::pull
