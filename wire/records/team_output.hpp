#pragma once
// The JSON form in which `vesk` shows agent teams and models: printed text
// (compact or indented, members in declaration order) and JSON values for
// the results of its team tools (members sorted by name, absent as null).

#include <string>
#include <vector>

#include "wire/json.hpp"
#include "wire/json_writer.hpp"
#include "wire/records/inbox_entry.hpp"
#include "wire/records/member_usage.hpp"
#include "wire/records/merge_preview.hpp"
#include "wire/records/model_info.hpp"
#include "wire/records/queued_assignment.hpp"
#include "wire/records/team.hpp"
#include "wire/records/team_member.hpp"
#include "wire/records/worker_meta.hpp"
#include "wire/records/worker_result.hpp"

namespace vesk::wire {

// Text writers: the record, every member, in declaration order.
std::string serialize_model_info(const ModelInfo& m, json::Layout layout);
std::string serialize_team(const Team& t, json::Layout layout = json::Layout::pretty);
std::string serialize_queued_assignment(const QueuedAssignment& q, json::Layout layout = json::Layout::pretty);
std::string serialize_worker_meta(const WorkerMeta& m, json::Layout layout = json::Layout::pretty);
std::string serialize_worker_result(const WorkerResult& r, json::Layout layout = json::Layout::pretty);

// Whole outputs: the model list (compact for the `team_models` tool,
// indented for `team models --json`) and the team list, as JSON arrays.
std::string serialize_model_list(const std::vector<ModelInfo>& models, json::Layout layout);
std::string serialize_team_list(const std::vector<Team>& teams, json::Layout layout = json::Layout::pretty);

// JSON values: every object's members in ascending byte order of names.
json::Value team_member_to_value(const TeamMember& m);
json::Value member_usage_to_value(const MemberUsage& u);
json::Value worker_result_to_value(const WorkerResult& r);
json::Value queued_assignment_to_value(const QueuedAssignment& q);
json::Value merge_preview_to_value(const MergePreview& p);
json::Value inbox_entry_to_value(const InboxEntry& e);
// The roster output: {"members": [...], "queued_assignments": [...]}.
json::Value roster_to_value(const std::vector<TeamMember>& members, const std::vector<QueuedAssignment>& queued);
// The worker results of a team keyed like `worker_results` (`team_wait`).
json::Value worker_results_to_value(const Team& t);

}  // namespace vesk::wire
