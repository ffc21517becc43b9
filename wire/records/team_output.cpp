#include "wire/records/team_output.hpp"

#include <utility>

#include "wire/codec.hpp"
#include "wire/json_value.hpp"

namespace vesk::wire {

namespace {

// Printed texts grow in one buffer that starts this large.
constexpr std::size_t initial_text_bytes = 128;

template <class T>
std::string text_of(const T& v, json::Layout layout) {
    std::string out;
    out.reserve(initial_text_bytes);
    json::Writer w(out, layout);
    Codec<T>::write(w, v);
    return out;
}

template <class T>
std::string list_text(const std::vector<T>& items, json::Layout layout) {
    std::string out;
    out.reserve(initial_text_bytes);
    json::Writer w(out, layout);
    w.begin_array();
    for (const auto& item : items) Codec<T>::write(w, item);
    w.end_array();
    return out;
}

// The record's written form as a value, objects sorted by name. Records
// always convert (their own text always parses), so no error reaches here.
template <class T>
json::Value value_of(const T& v) {
    auto r = to_json_value(v);
    return r ? std::move(*r) : json::Value();
}

}  // namespace

std::string serialize_model_info(const ModelInfo& m, json::Layout layout) { return text_of(m, layout); }
std::string serialize_team(const Team& t, json::Layout layout) { return text_of(t, layout); }
std::string serialize_queued_assignment(const QueuedAssignment& q, json::Layout layout) {
    return text_of(q, layout);
}
std::string serialize_worker_meta(const WorkerMeta& m, json::Layout layout) { return text_of(m, layout); }
std::string serialize_worker_result(const WorkerResult& r, json::Layout layout) { return text_of(r, layout); }

std::string serialize_model_list(const std::vector<ModelInfo>& models, json::Layout layout) {
    return list_text(models, layout);
}
std::string serialize_team_list(const std::vector<Team>& teams, json::Layout layout) {
    return list_text(teams, layout);
}

json::Value team_member_to_value(const TeamMember& m) { return value_of(m); }
json::Value member_usage_to_value(const MemberUsage& u) { return value_of(u); }
json::Value worker_result_to_value(const WorkerResult& r) { return value_of(r); }
json::Value queued_assignment_to_value(const QueuedAssignment& q) { return value_of(q); }
json::Value merge_preview_to_value(const MergePreview& p) { return value_of(p); }
json::Value inbox_entry_to_value(const InboxEntry& e) { return value_of(e); }

json::Value roster_to_value(const std::vector<TeamMember>& members, const std::vector<QueuedAssignment>& queued) {
    JsonObjectBuilder roster;
    roster.put("members", value_of(members));
    roster.put("queued_assignments", value_of(queued));
    return std::move(roster).finish();
}

json::Value worker_results_to_value(const Team& t) { return value_of(t.worker_results); }

}  // namespace vesk::wire
