#pragma once
// The JSON text layer: a value tree that keeps everything the wire readers
// need to see (duplicate members in text order, the class of each number),
// a reader with exact syntax-error texts and positions, and the writers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::json {

struct Value;
using Array = std::vector<Value>;
// Members in text order; a key that occurs twice is kept twice.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// One node of a parsed JSON text. Owns all of its data.
struct Value {
    enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
    using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                              std::string, json::Array, json::Object>;
    Data data;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(std::uint64_t u) : data(u) {}
    Value(std::int64_t i) : data(i) {}
    Value(double f) : data(f) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(json::Array a) : data(std::move(a)) {}
    Value(json::Object o) : data(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    template <class T> T* get() { return std::get_if<T>(&data); }
    template <class T> const T* get() const { return std::get_if<T>(&data); }

    // Exact equality; floats compare by bits so -0.0 differs from 0.0.
    bool operator==(const Value& other) const;
};

// A syntax error of the text itself, with where the reader stopped.
struct SyntaxError {
    std::string message;  // e.g. "expected `,` or `}`"
    std::size_t line = 1;
    std::size_t column = 0;
    // "expected `,` or `}` at line 1 column 7"
    std::string text() const;
};

// Objects and arrays nest at most this deep (the outermost counts).
inline constexpr int max_nesting = 127;

// Parses exactly one JSON value; blanks around it are allowed, anything
// else after it is "trailing characters".
std::expected<Value, SyntaxError> parse(std::string_view text);

// Compact (no blanks) or pretty (two spaces per level) text of a value.
// Object members are written in ascending byte order of their keys, as
// free-form values are written on the wire.
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// The first member named `name` of an object; null when `object` is no
// object or has no such member.
const Value* find_member(const Value& object, std::string_view name);

}  // namespace vesk::json
