#pragma once
// JsonValue: the in-memory JSON document that `vesk` assembles some of its
// output from (the team tools' results, `team roster --json`,
// `export --format json`, `install --json`). Every object built here keeps
// its members sorted by the bytes of their names, one member per name, so
// the printed documents list members alphabetically whatever the field order
// of the records they came from.

#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "wire/codec.hpp"
#include "wire/json.hpp"

namespace vesk::wire {

using JsonValue = json::Value;

// Sorts the members of every object in `value` by name; of several members
// with one name the last one stays.
void sort_members(JsonValue& value);

// Any described wire value (record, enumeration, list, map, optional, text,
// number, UUID, timestamp) as a JsonValue: the members its writer writes, with
// objects sorted by name.
template <class T>
Result<JsonValue> to_json_value(const T& value) {
    auto parsed = json::parse(to_json(value));
    if (!parsed) return fail(parsed.error().text());
    sort_members(*parsed);
    return std::move(*parsed);
}

// A literal text of the program.
inline Result<JsonValue> to_json_value(std::string_view fixed_text) {
    return JsonValue(std::string(fixed_text));
}

// Builds one object; the later of two members with the same name wins.
class JsonObjectBuilder {
public:
    JsonObjectBuilder() = default;

    template <class T>
    Status put_member(std::string name, const T& field) {
        auto value = to_json_value(field);
        if (!value) return std::unexpected(std::move(value).error());
        put(std::move(name), std::move(*value));
        return {};
    }
    void put(std::string name, JsonValue value);

    JsonValue finish() &&;

private:
    json::Object members_;  // sorted by name
};

// The two printed forms: compact, and indented by two blanks per level.
std::string to_compact_text(const JsonValue& value);
std::string to_indented_text(const JsonValue& value);

}  // namespace vesk::wire
