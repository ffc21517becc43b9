#pragma once
// The generic wire engine: reads (object and array forms), writes and prints
// any type described by a field table. Include it only in the .cpp that
// describes a type (it is template-heavy); headers include wire/codec.hpp.
//
//   template <> struct vesk::wire::Describe<ChatInfo> {
//       static constexpr std::string_view name = "ChatInfo";
//       static constexpr auto fields = std::tuple{
//           field<&ChatInfo::id>("id"),
//           field<&ChatInfo::title>("title", optional),
//       };
//   };
//   VESK_WIRE_DEFINE(ChatInfo);
//
// See wire/README.md for the presence rules, flags and tagged enumerations.

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "wire/codec.hpp"
#include "wire/name_index.hpp"
#include "wire/reading.hpp"
#include "wire/registry.hpp"
#include "wire/text.hpp"

namespace vesk::wire {

// What a missing member, a missing array element and null give.
enum class Presence : std::uint8_t {
    required,            // missing: error; short array: error; null: the type's error
    nullable,            // required, but null gives none (member type is std::optional)
    optional,            // missing: none; short array: error (element must be there); null: none
    defaulted,           // missing or short array: the member's initial value; null: type error
    optional_defaulted,  // missing, short array or null: none
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence nullable = Presence::nullable;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence defaulted = Presence::defaulted;
inline constexpr Presence optional_defaulted = Presence::optional_defaulted;

// Field flags (combine with |).
namespace flag {
inline constexpr unsigned none = 0;
inline constexpr unsigned credential = 1;        // diagnostic text shows a placeholder
inline constexpr unsigned omit_when_absent = 2;  // an absent optional is left out when written
inline constexpr unsigned usize = 4;             // a u64 count whose errors say "usize"
}  // namespace flag

// The placeholder a credential shows in diagnostic texts.
inline constexpr std::string_view credential_placeholder = "<redacted>";

// Specialised per described type in the .cpp that defines it: `name`
// (diagnostic and error name), optionally `owner` (the enclosing
// enumeration: errors then say "struct variant {owner}::{name}"), `wire` (the
// wire name of a tagged variant) and `fields`.
template <class T>
struct Describe;

// Specialised per tagged enumeration (a std::variant of described structs).
template <class V>
struct Tagged;

template <class T>
concept Described = requires { Describe<T>::fields; };
template <class T>
concept TaggedEnum = requires { Tagged<T>::tag; };

template <class>
struct member_pointer;
template <class C, class T>
struct member_pointer<T C::*> {
    using owner = C;
    using type = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <auto Ptr>
struct Field {
    using type = typename member_pointer<decltype(Ptr)>::type;
    static constexpr auto pointer = Ptr;
    std::string_view name;
    Presence presence = Presence::required;
    unsigned flags = 0;
    std::string_view alias;  // a second accepted name (read only)

    constexpr bool valid() const {
        bool opt = is_optional<type>::value;
        switch (presence) {
            case Presence::required: return !(flags & flag::omit_when_absent) || opt;
            case Presence::defaulted: return !opt;
            default: return opt;
        }
    }
    constexpr bool may_be_missing() const { return presence != Presence::required && presence != Presence::nullable; }
    constexpr bool may_be_short() const {
        return presence == Presence::defaulted || presence == Presence::optional_defaulted;
    }
};

template <auto Ptr>
constexpr Field<Ptr> field(std::string_view name, Presence presence = Presence::required, unsigned flags = 0,
                           std::string_view alias = {}) {
    return Field<Ptr>{name, presence, flags, alias};
}

namespace engine {

// ---- members of any type, with the field's flags ----

template <class X>
struct is_vector : std::false_type {};
template <class Y>
struct is_vector<std::vector<Y>> : std::true_type {};
template <class X>
struct is_string_map : std::false_type {};
template <class Y>
struct is_string_map<std::map<std::string, Y>> : std::true_type {};
template <class Y>
struct is_string_map<std::unordered_map<std::string, Y>> : std::true_type {};

// Never reserve more than this much memory up front for a list.
inline constexpr std::size_t reserve_limit_bytes = 1 << 20;

template <class X>
ReadResult<X> read_member(json::Value&& v, unsigned flags);
template <class X>
void write_member(json::Writer& w, const X& x, unsigned flags);
template <class X>
void diag_member(std::string& out, const X& x, unsigned flags);
template <class X>
std::vector<X> sample_member(unsigned flags);

template <class T>
ReadResult<T> read(json::Value&& v);
template <class T>
void write(json::Writer& w, const T& v);
template <class T>
void diagnostic(std::string& out, const T& v);
template <class T>
std::vector<T> samples();

template <class X>
ReadResult<X> read_member(json::Value&& v, unsigned flags) {
    if constexpr (is_optional<X>::value) {
        // Null is none, except for an optional of an optional (a field that
        // tells "keep" from "clear"), where it is the inner none: some(none).
        if (v.is_null() && !is_optional<typename X::value_type>::value) return X{};
        auto r = read_member<typename X::value_type>(std::move(v), flags);
        if (!r) return std::unexpected(std::move(r.error()));
        return X{std::move(*r)};
    } else if constexpr (is_vector<X>::value) {
        using Y = typename X::value_type;
        auto* a = v.get<json::Array>();
        if (!a) return std::unexpected(invalid_type(v, "a sequence"));
        X out;
        out.reserve(std::min(a->size(), reserve_limit_bytes / sizeof(Y)));
        for (auto& e : *a) {
            auto r = read_member<Y>(std::move(e), flags);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    } else if constexpr (is_string_map<X>::value) {
        using Y = typename X::mapped_type;
        auto* o = v.get<json::Object>();
        if (!o) return std::unexpected(invalid_type(v, "a map"));
        X out;
        for (auto& [key, value] : *o) {
            auto r = read_member<Y>(std::move(value), flags);
            if (!r) return std::unexpected(std::move(r.error()));
            out.insert_or_assign(key, std::move(*r));  // a repeated key: the later value wins
        }
        return out;
    } else if constexpr (std::is_same_v<X, std::uint64_t>) {
        if (flags & flag::usize) return read_unsigned(std::move(v), UINT64_MAX, "usize");
        return Codec<X>::read(std::move(v));
    } else {
        return Codec<X>::read(std::move(v));
    }
}

template <class X>
void write_member(json::Writer& w, const X& x, unsigned flags) {
    if constexpr (is_optional<X>::value) {
        if (x) write_member(w, *x, flags);
        else w.null();
    } else if constexpr (is_vector<X>::value) {
        w.begin_array();
        for (const auto& e : x) write_member(w, e, flags);
        w.end_array();
    } else if constexpr (is_string_map<X>::value) {
        w.begin_object();
        for (const auto& [key, value] : x) {
            w.key(key);
            write_member(w, value, flags);
        }
        w.end_object();
    } else {
        Codec<X>::write(w, x);
    }
}

template <class X>
void diag_member(std::string& out, const X& x, unsigned flags) {
    if constexpr (is_optional<X>::value) {
        if (!x) {
            out += "None";
        } else if (flags & flag::credential) {
            out += "Some(";
            out += credential_placeholder;
            out += ')';
        } else {
            out += "Some(";
            diag_member(out, *x, flags);
            out += ')';
        }
    } else if (flags & flag::credential) {
        out += credential_placeholder;
    } else if constexpr (is_vector<X>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : x) {
            if (!first) out += ", ";
            first = false;
            diag_member(out, e, flags);
        }
        out += ']';
    } else if constexpr (is_string_map<X>::value) {
        // Entries by key, so a hash map prints the same whatever its history.
        std::vector<const typename X::value_type*> entries;
        for (const auto& e : x) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        out += '{';
        bool first = true;
        for (const auto* e : entries) {
            if (!first) out += ", ";
            first = false;
            append_quoted(out, e->first);
            out += ": ";
            diag_member(out, e->second, flags);
        }
        out += '}';
    } else {
        Codec<X>::diagnostic(out, x);
    }
}

// Samples for the round-trip test: the first is the fullest value.
template <class X>
std::vector<X> sample_member(unsigned flags) {
    if constexpr (is_optional<X>::value) {
        std::vector<X> out;
        for (auto&& s : sample_member<typename X::value_type>(flags)) out.emplace_back(std::move(s));
        out.emplace_back(std::nullopt);
        return out;
    } else if constexpr (is_vector<X>::value) {
        return {sample_member<typename X::value_type>(flags), X{}};
    } else if constexpr (is_string_map<X>::value) {
        auto values = sample_member<typename X::mapped_type>(flags);
        X full;
        full.emplace("b", values.front());
        full.emplace("a", values.back());
        full.emplace("B", values.front());
        return {std::move(full), X{}};
    } else {
        return Codec<X>::samples();
    }
}

// ---- records: a described struct ----

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;

template <class T>
std::string expecting_text() {
    if constexpr (requires { Describe<T>::owner; })
        return fmt::format("struct variant {}::{}", Describe<T>::owner, Describe<T>::name);
    else
        return fmt::format("struct {}", Describe<T>::name);
}

template <class T>
constexpr bool fields_valid() {
    return std::apply([](const auto&... f) { return (true && ... && f.valid()); }, Describe<T>::fields);
}

template <class V>
struct alternatives_valid;
template <class... A>
struct alternatives_valid<std::variant<A...>> {
    static constexpr bool value = (true && ... && fields_valid<A>());
};

template <class T>
constexpr bool definition_valid() {
    if constexpr (TaggedEnum<T>) return alternatives_valid<T>::value;
    else return fields_valid<T>();
}

template <class T, class Fn>
void with_field(std::size_t i, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (fn(std::get<I>(Describe<T>::fields)), 0) : 0), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

// A described type's wire names and aliases, sorted by length and then by
// byte, each with its field's index (the lower index first among equal
// names, so the first field in declaration order wins, as a scan would).
// A described type's wire names and aliases (wire/name_index.hpp).
template <class T>
struct FieldNames {
    static constexpr std::size_t count = field_count<T>;
    static constexpr std::size_t alias_count = std::apply(
        [](const auto&... f) { return (std::size_t{0} + ... + (f.alias.empty() ? 0 : 1)); }, Describe<T>::fields);
    static constexpr auto names = std::apply(
        [](const auto&... f) { return std::array<std::string_view, count>{f.name...}; }, Describe<T>::fields);
    static constexpr auto entries = [] {
        std::array<NameEntry, count + alias_count> out{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < count; ++i) out[k++] = {names[i], i};
        std::apply(
            [&](const auto&... f) {
                std::size_t i = 0;
                ((f.alias.empty() ? 0 : (out[k++] = {f.alias, i}, 0), ++i), ...);
            },
            Describe<T>::fields);
        std::sort(out.begin(), out.end(), name_entry_before);
        return out;
    }();
    // Every name and alias distinct: a field found by its own name is then
    // the only match.
    static constexpr bool distinct = names_distinct(entries);

    // The index of the field named `key`, or `count`.
    static std::size_t find(std::string_view key) { return find_name(entries.data(), entries.size(), key, count); }
};

template <class T>
std::size_t field_index(std::string_view key) {
    return FieldNames<T>::find(key);
}

// The same, trying first the field `hint` (the one after the field met
// before: writers keep the table's order, so this is nearly always it).
template <class T>
std::size_t field_index(std::string_view key, std::size_t hint) {
    using N = FieldNames<T>;
    if constexpr (N::distinct) {
        if (hint < N::count && N::names[hint] == key) return hint;
    }
    return N::find(key);
}

template <class T>
std::string_view field_name(std::size_t i) {
    std::string_view name;
    with_field<T>(i, [&](const auto& f) { name = f.name; });
    return name;
}

template <class T>
std::optional<std::string> read_field(T& out, std::size_t i, json::Value&& v) {
    std::optional<std::string> error;
    with_field<T>(i, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        auto r = read_member<typename F::type>(std::move(v), f.flags);
        if (!r) error = std::move(r.error());
        else out.*F::pointer = std::move(*r);
    });
    return error;
}

// "missing field `x`" for the first field in declaration order that was
// not seen and may not be missing; none when the record is complete.
template <class T, std::size_t N>
std::optional<std::string> first_missing(const std::array<bool, N>& seen) {
    std::optional<std::string> missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((!missing && !seen[i] && !f.may_be_missing() ? (missing = fmt::format("missing field `{}`", f.name), 0) : 0,
              ++i),
             ...);
        },
        Describe<T>::fields);
    return missing;
}

template <class T>
ReadResult<T> read_record(json::Value&& v) {
    constexpr std::size_t n = field_count<T>;
    T out{};
    if (auto* o = v.get<json::Object>()) {
        std::array<bool, n + 1> seen{};
        for (auto& [key, value] : *o) {
            std::size_t i = field_index<T>(key);
            // An unknown key is `n`. `>=` says as much to GCC at -Os, which
            // does not see into the lookup and else warns `seen[i]` may
            // overrun a record of no fields.
            if (i >= n) continue;
            if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", field_name<T>(i)));
            seen[i] = true;
            if (auto e = read_field(out, i, std::move(value))) return std::unexpected(std::move(*e));
        }
        if (auto missing = first_missing<T>(seen)) return std::unexpected(std::move(*missing));
        return out;
    }
    if (auto* a = v.get<json::Array>()) {
        if constexpr (n == 0) {
            if (!a->empty())
                return std::unexpected(fmt::format("invalid length {}, expected 0 elements in sequence", a->size()));
            return out;
        } else {
            std::optional<std::string> error;
            std::size_t i = 0;
            std::apply(
                [&](const auto&... f) {
                    ((error ? 0
                            : i < a->size() ? (error = read_field(out, i, std::move((*a)[i])), 0)
                            : f.may_be_short() || (reading_front_end_arguments && f.may_be_missing())
                                ? 0
                                : (error = fmt::format("invalid length {}, expected {} with {}", i, expecting_text<T>(),
                                                       elements_text(n)),
                                   0),
                      ++i),
                     ...);
                },
                Describe<T>::fields);
            if (error) return std::unexpected(std::move(*error));
            if (a->size() > n && reading_front_end_arguments)
                return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", a->size()));
            if (a->size() > n)
                return std::unexpected(
                    fmt::format("invalid length {}, expected {} in sequence", a->size(), elements_text(n)));
            return out;
        }
    }
    if constexpr (n == 0) {
        return std::unexpected(invalid_type(v, fmt::format("unit variant {}", expecting_text<T>())));
    } else {
        return std::unexpected(invalid_type(v, expecting_text<T>()));
    }
}

template <class T>
void write_fields(json::Writer& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using F = std::remove_cvref_t<decltype(f)>;
                    const auto& x = v.*F::pointer;
                    if constexpr (is_optional<typename F::type>::value) {
                        if ((f.flags & flag::omit_when_absent) && !x) return;
                    }
                    w.key(f.name);
                    write_member(w, x, f.flags);
                }(),
                ...);
        },
        Describe<T>::fields);
}

template <class T>
void write_record(json::Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
}

template <class T>
void diag_record(std::string& out, const T& v) {
    out += Describe<T>::name;
    if constexpr (field_count<T> > 0) {
        out += " { ";
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using F = std::remove_cvref_t<decltype(f)>;
                        if (!first) out += ", ";
                        first = false;
                        out += f.name;
                        out += ": ";
                        diag_member(out, v.*F::pointer, f.flags);
                    }(),
                    ...);
            },
            Describe<T>::fields);
        out += " }";
    }
}

// Two samples: every member at its fullest, then every member at its last
// sample (absent optionals, empty lists, extremes).
template <class T>
std::vector<T> record_samples() {
    std::vector<T> out(2);
    for (std::size_t k = 0; k < 2; ++k) {
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        using F = std::remove_cvref_t<decltype(f)>;
                        auto s = sample_member<typename F::type>(f.flags);
                        out[k].*F::pointer = std::move(s[std::min(k == 0 ? 0 : s.size() - 1, s.size() - 1)]);
                    }(),
                    ...);
            },
            Describe<T>::fields);
    }
    return out;
}

// ---- tagged enumerations: a std::variant of described structs ----

template <class V>
struct variant_info;
template <class... A>
struct variant_info<std::variant<A...>> {
    static constexpr std::size_t count = sizeof...(A);
    static constexpr std::array<std::string_view, count> wire{Describe<A>::wire...};
};

template <class V>
ReadResult<V> read_variant_body(std::size_t index, json::Value&& body) {
    ReadResult<V> result = std::unexpected(std::string());
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (
                           [&] {
                               using A = std::variant_alternative_t<I, V>;
                               auto r = read_record<A>(std::move(body));
                               if (r) result = V(std::in_place_index<I>, std::move(*r));
                               else result = std::unexpected(std::move(r.error()));
                           }(),
                           0)
                     : 0),
         ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return result;
}

// Splits a node at its tag member; the variant is identified as soon as
// the tag is met, so its errors come before those of later members.
template <class V>
ReadResult<V> read_tagged(json::Value&& v) {
    using Info = variant_info<V>;
    constexpr std::string_view tag = Tagged<V>::tag;
    std::size_t index = 0;
    json::Value body;
    if (auto* o = v.get<json::Object>()) {
        bool found = false;
        json::Object rest;
        rest.reserve(o->size());
        for (auto& m : *o) {
            if (m.first != tag) {
                rest.push_back(std::move(m));
                continue;
            }
            if (found) return std::unexpected(fmt::format("duplicate field `{}`", tag));
            found = true;
            auto r = read_variant_identifier(std::move(m.second), Info::wire.data(), Info::count);
            if (!r) return std::unexpected(std::move(r.error()));
            index = *r;
        }
        if (!found) return std::unexpected(fmt::format("missing field `{}`", tag));
        body = json::Value(std::move(rest));
    } else if (auto* a = v.get<json::Array>()) {
        if (a->empty()) return std::unexpected(fmt::format("missing field `{}`", tag));
        auto r = read_variant_identifier(std::move(a->front()), Info::wire.data(), Info::count);
        if (!r) return std::unexpected(std::move(r.error()));
        index = *r;
        body = json::Value(json::Array(std::make_move_iterator(a->begin() + 1), std::make_move_iterator(a->end())));
    } else {
        return std::unexpected(invalid_type(v, fmt::format("internally tagged enum {}", Tagged<V>::name)));
    }
    return read_variant_body<V>(index, std::move(body));
}

template <class V>
void write_tagged(json::Writer& w, const V& v) {
    std::visit(
        [&](const auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            w.begin_object();
            w.key(Tagged<V>::tag);
            w.string(Describe<A>::wire);
            write_fields(w, alt);
            w.end_object();
        },
        v);
}

template <class V>
std::vector<V> tagged_samples() {
    std::vector<V> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                for (auto& s : record_samples<std::variant_alternative_t<I, V>>())
                    out.emplace_back(std::in_place_index<I>, std::move(s));
            }(),
            ...);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
}

// ---- the entry points VESK_WIRE_DEFINE instantiates ----

template <class T>
ReadResult<T> read(json::Value&& v) {
    if constexpr (TaggedEnum<T>) return read_tagged<T>(std::move(v));
    else return read_record<T>(std::move(v));
}

template <class T>
void write(json::Writer& w, const T& v) {
    if constexpr (TaggedEnum<T>) write_tagged(w, v);
    else write_record(w, v);
}

template <class T>
void diagnostic(std::string& out, const T& v) {
    if constexpr (TaggedEnum<T>) std::visit([&](const auto& alt) { diag_record(out, alt); }, v);
    else diag_record(out, v);
}

template <class T>
std::vector<T> samples() {
    if constexpr (TaggedEnum<T>) return tagged_samples<T>();
    else return record_samples<T>();
}

// Every sample written (compact and pretty) and read back is equal and
// prints the same diagnostic text.
template <class T>
std::vector<std::string> round_trip() {
    std::vector<std::string> failures;
    for (const T& s : Codec<T>::samples()) {
        for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
            std::string text = to_json(s, layout);
            auto back = read_json<T>(text);
            if (!back) {
                failures.push_back(fmt::format("{} does not read back: {}", text, back.error().message()));
            } else if (!(*back == s)) {
                failures.push_back(fmt::format("{} reads back different", text));
            } else if (diagnostic_text(*back) != diagnostic_text(s)) {
                failures.push_back(fmt::format("{} prints differently after reading", text));
            }
        }
    }
    return failures;
}

}  // namespace engine
}  // namespace vesk::wire

// Defines the Codec of a described record or tagged enumeration declared
// with VESK_WIRE_DECLARE, and enrols it in the round-trip test.
#define VESK_WIRE_DEFINE(Type)                                                                         \
    static_assert(::vesk::wire::engine::definition_valid<Type>(),        \
                  "a field's presence does not fit its type (optional presences need std::optional)"); \
    ::vesk::wire::ReadResult<Type> vesk::wire::Codec<Type>::read(::vesk::json::Value&& v) {            \
        return ::vesk::wire::engine::read<Type>(std::move(v));                                          \
    }                                                                                                  \
    void vesk::wire::Codec<Type>::write(::vesk::json::Writer& w, const Type& v) {                      \
        ::vesk::wire::engine::write<Type>(w, v);                                                       \
    }                                                                                                  \
    void vesk::wire::Codec<Type>::diagnostic(std::string& out, const Type& v) {                        \
        ::vesk::wire::engine::diagnostic<Type>(out, v);                                                \
    }                                                                                                  \
    std::vector<Type> vesk::wire::Codec<Type>::samples() { return ::vesk::wire::engine::samples<Type>(); } \
    bool vesk::wire::Codec<Type>::pull(::vesk::wire::pull::Pull& p, Type& out) {                      \
        return ::vesk::wire::pull::read_declared<Type>(p, out);                                        \
    }                                                                                                  \
    static const ::vesk::wire::RoundTripRegistration VESK_CONCAT(vesk_wire_round_trip_, __LINE__){     \
        #Type, &::vesk::wire::engine::round_trip<Type>}

// A record's table: VESK_WIRE_DESCRIBE(ChatInfo, "ChatInfo", field<...>(...), ...);
#define VESK_WIRE_DESCRIBE(Type, Name, ...)                     \
    template <>                                                 \
    struct vesk::wire::Describe<Type> {                         \
        static constexpr std::string_view name = Name;          \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    }

// The table of a variant of a tagged enumeration, or of a message kind's
// body (Owner "ServerMessage" or "ClientMessage"; errors then say
// "struct variant {Owner}::{Name}").
#define VESK_WIRE_DESCRIBE_VARIANT(Type, Owner, Name, Wire, ...) \
    template <>                                                 \
    struct vesk::wire::Describe<Type> {                         \
        static constexpr std::string_view name = Name;          \
        static constexpr std::string_view owner = Owner;        \
        static constexpr std::string_view wire = Wire;          \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    }

// A tagged enumeration: its tag member and its name in errors.
#define VESK_WIRE_DESCRIBE_TAGGED(Type, Tag, Name)       \
    template <>                                          \
    struct vesk::wire::Tagged<Type> {                    \
        static constexpr std::string_view tag = Tag;     \
        static constexpr std::string_view name = Name;   \
    }

// The pull reader over the same tables (VESK_WIRE_DEFINE uses it).
#include "wire/pull.hpp"
