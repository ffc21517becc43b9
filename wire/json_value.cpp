#include "wire/json_value.hpp"

#include <algorithm>

namespace vesk::wire {
namespace {

bool by_name(const json::Member& a, const json::Member& b) { return a.first < b.first; }

}  // namespace

void sort_members(JsonValue& value) {
    if (auto* items = value.get<json::Array>()) {
        for (auto& item : *items) sort_members(item);
        return;
    }
    auto* members = value.get<json::Object>();
    if (!members) return;
    for (auto& m : *members) sort_members(m.second);
    std::stable_sort(members->begin(), members->end(), by_name);
    // Keep the last of each run of equal names.
    json::Object unique;
    unique.reserve(members->size());
    for (auto& m : *members) {
        if (!unique.empty() && unique.back().first == m.first) unique.back() = std::move(m);
        else unique.push_back(std::move(m));
    }
    *members = std::move(unique);
}

void JsonObjectBuilder::put(std::string name, JsonValue value) {
    auto at = std::lower_bound(members_.begin(), members_.end(), name,
                               [](const json::Member& m, const std::string& n) { return m.first < n; });
    if (at != members_.end() && at->first == name) {
        at->second = std::move(value);
        return;
    }
    members_.emplace(at, std::move(name), std::move(value));
}

JsonValue JsonObjectBuilder::finish() && { return JsonValue(std::move(members_)); }

std::string to_compact_text(const JsonValue& value) { return json::to_compact(value); }
std::string to_indented_text(const JsonValue& value) { return json::to_pretty(value); }

}  // namespace vesk::wire
