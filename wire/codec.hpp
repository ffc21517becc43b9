#pragma once
// The light face of the wire engine: what a header needs to declare a wire
// type, and the calls that read, write and print any declared type.
//
// A record or tagged enumeration is declared in its header with
//     VESK_WIRE_DECLARE(ChatInfo);
// and described (field table) in one .cpp with VESK_WIRE_DEFINE (see
// wire/engine.hpp and wire/README.md). Unit enumerations need no .cpp: their
// UnitEnum<E> name table lives in the header (wire/enums.hpp).

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "wire/json.hpp"
#include "wire/json_writer.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

namespace pull {
struct Pull;  // the pull reader's cursor (wire/pull.hpp)
}  // namespace pull

// A reading error: the message text alone (no position).
template <class T>
using ReadResult = std::expected<T, std::string>;

// Per-type reader, writer, diagnostic printer and samples. Specialised for
// every declared type (VESK_WIRE_DECLARE) and for the built-in value types.
template <class T>
struct Codec;

// Names of a unit enumeration, in declaration order (specialised per enum).
template <class E>
struct UnitEnum;

#define VESK_WIRE_CODEC_BODY(Type)                                              \
    static ::vesk::wire::ReadResult<Type> read(::vesk::json::Value&& v);        \
    static void write(::vesk::json::Writer& w, const Type& v);                  \
    static void diagnostic(std::string& out, const Type& v);                    \
    static std::vector<Type> samples()

// A declared type is also read straight from text (wire/pull.hpp).
#define VESK_WIRE_DECLARE(Type)                                         \
    template <>                                                         \
    struct vesk::wire::Codec<Type> {                                    \
        VESK_WIRE_CODEC_BODY(Type);                                     \
        static bool pull(::vesk::wire::pull::Pull& p, Type& out);       \
    }

// Built-in value types.
#define VESK_WIRE_BUILTIN(Type) \
    template <>                 \
    struct Codec<Type> {        \
        VESK_WIRE_CODEC_BODY(Type); \
    }
VESK_WIRE_BUILTIN(bool);
VESK_WIRE_BUILTIN(std::uint8_t);
VESK_WIRE_BUILTIN(std::uint16_t);
VESK_WIRE_BUILTIN(std::uint32_t);
VESK_WIRE_BUILTIN(std::uint64_t);
VESK_WIRE_BUILTIN(std::int32_t);
VESK_WIRE_BUILTIN(std::int64_t);
VESK_WIRE_BUILTIN(double);
VESK_WIRE_BUILTIN(float);
VESK_WIRE_BUILTIN(std::string);
VESK_WIRE_BUILTIN(Uuid);
VESK_WIRE_BUILTIN(Bytes);
VESK_WIRE_BUILTIN(Timestamp);
VESK_WIRE_BUILTIN(Json);
#undef VESK_WIRE_BUILTIN

// The desktop app reads its front end's command arguments by the same
// rules, with differences a reader of wire messages does not have: an
// array longer than its record says "expected fewer elements in array",
// a short one gives every member that may be missing its default, only
// null is a unit value (an empty map is not), and a misplaced null is
// described as "unit value". Set for the length
// of one argument's reading on the thread that reads it.
inline thread_local bool reading_front_end_arguments = false;

// ---- unit enumerations: shared, non-template work ----

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string alternatives_text(const std::string_view* names, std::size_t n);
// Index of `text` among `names`, or "unknown variant `text`, expected ...".
ReadResult<std::size_t> match_wire_name(std::string_view text, const std::string_view* names, std::size_t n);
// A unit enumeration from a node: a string, or a map of one member whose
// value is null or {}.
ReadResult<std::size_t> read_unit_enum(json::Value&& v, const std::string_view* names, std::size_t n);

template <class E>
concept UnitEnumeration = requires { UnitEnum<E>::wire; };

template <UnitEnumeration E>
std::string_view wire_name(E e) {
    return UnitEnum<E>::wire[static_cast<std::size_t>(e)];
}
template <UnitEnumeration E>
std::string_view variant_name(E e) {
    return UnitEnum<E>::names[static_cast<std::size_t>(e)];
}
template <UnitEnumeration E>
ReadResult<E> parse_wire_name(std::string_view text) {
    auto r = match_wire_name(text, UnitEnum<E>::wire.data(), UnitEnum<E>::wire.size());
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
}
template <UnitEnumeration E>
void write_unit_enumeration(json::Writer& w, E e) {
    w.string(wire_name(e));
}

template <UnitEnumeration E>
struct Codec<E> {
    static ReadResult<E> read(json::Value&& v) {
        auto r = read_unit_enum(std::move(v), UnitEnum<E>::wire.data(), UnitEnum<E>::wire.size());
        if (!r) return std::unexpected(std::move(r.error()));
        return static_cast<E>(*r);
    }
    static void write(json::Writer& w, const E& e) { w.string(wire_name(e)); }
    static void diagnostic(std::string& out, const E& e) { out += variant_name(e); }
    static std::vector<E> samples() {
        std::vector<E> all;
        for (std::size_t i = 0; i < UnitEnum<E>::wire.size(); ++i) all.push_back(static_cast<E>(i));
        return all;
    }
};

// ---- the calls every caller uses ----

// Reads a value of T from a parsed node.
template <class T>
ReadResult<T> read_value(json::Value&& v) {
    return Codec<T>::read(std::move(v));
}

// Parses JSON text and reads a T; syntax errors carry their position.
template <class T>
Result<T> read_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error().text());
    auto r = Codec<T>::read(std::move(*parsed));
    if (!r) return fail(std::move(r.error()));
    return std::move(*r);
}

template <class T>
std::string to_json(const T& v, json::Layout layout = json::Layout::compact) {
    std::string out;
    json::Writer w(out, layout);
    Codec<T>::write(w, v);
    return out;
}

template <class T>
std::string diagnostic_text(const T& v) {
    std::string out;
    Codec<T>::diagnostic(out, v);
    return out;
}

}  // namespace vesk::wire
