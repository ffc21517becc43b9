#pragma once
// JsonValue: the in-memory JSON document that `vesk` assembles some of its
// output from (the team tools' results, `team roster --json`,
// `export --format json`, `install --json`). Every object built here keeps
// its members sorted by the bytes of their names, one member per name, so
// the printed documents list members alphabetically whatever the field order
// of the records they came from.

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "wire/codec.hpp"
#include "wire/json.hpp"

namespace vesk::wire {

using JsonValue = json::Value;

// Sorts the members of every object in `value` by name; of several members
// with one name the last one stays.
void sort_members(JsonValue& value);

// Builds one object; the later of two members with the same name wins.
class JsonObjectBuilder {
public:
    JsonObjectBuilder() = default;

    // Converts `field` as to_json_value does and puts it under `name`.
    template <class T>
    Status put_member(std::string name, const T& field);
    void put(std::string name, JsonValue value);

    JsonValue finish() &&;

private:
    json::Object members_;  // sorted by name
};

namespace json_value_detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};
template <class T>
struct is_keyed : std::false_type {};
template <class T>
struct is_keyed<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_keyed<std::unordered_map<std::string, T>> : std::true_type {};
}  // namespace json_value_detail

// Any wire value (a described record or enumeration, text, number, truth
// value, UUID, timestamp, and optionals, lists and text-keyed maps of these)
// as a JsonValue: the members that its writer writes, every object sorted by
// name. An absent optional is null; a list is an array in list order.
template <class T>
Result<JsonValue> to_json_value(const T& value) {
    namespace d = json_value_detail;
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return JsonValue(std::string(std::string_view(value)));  // texts, literals of the program too
    } else if constexpr (d::is_optional<T>::value) {
        if (!value) return JsonValue();
        return to_json_value(*value);
    } else if constexpr (d::is_list<T>::value) {
        json::Array items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto converted = to_json_value(item);
            if (!converted) return converted;
            items.push_back(std::move(*converted));
        }
        return JsonValue(std::move(items));
    } else if constexpr (d::is_keyed<T>::value) {
        JsonObjectBuilder object;
        for (const auto& [key, item] : value) {
            auto status = object.put_member(key, item);
            if (!status) return std::unexpected(std::move(status).error());
        }
        return std::move(object).finish();
    } else {
        // The type's own writer decides the members; reading its text back
        // gives the tree, which is then put in member order.
        auto parsed = json::parse(to_json(value));
        if (!parsed) return fail(parsed.error().text());
        sort_members(*parsed);
        return std::move(*parsed);
    }
}

template <class T>
Status JsonObjectBuilder::put_member(std::string name, const T& field) {
    auto value = to_json_value(field);
    if (!value) return std::unexpected(std::move(value).error());
    put(std::move(name), std::move(*value));
    return {};
}

// The two printed forms: compact, and indented by two blanks per level.
std::string to_compact_text(const JsonValue& value);
std::string to_indented_text(const JsonValue& value);

}  // namespace vesk::wire
