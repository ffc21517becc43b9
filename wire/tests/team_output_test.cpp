// How `vesk` shows teams and models as JSON, and the model tier words.

#include <gtest/gtest.h>

#include <string>

#include "wire/model_tier.hpp"
#include "wire/records/team_output.hpp"

namespace {

using namespace vesk::wire;
using vesk::json::Layout;

#define U1 "11111111-1111-1111-1111-111111111111"
#define U2 "22222222-2222-2222-2222-222222222222"
#define T1 "2024-05-01T10:00:00Z"

template <class T>
T read(std::string_view json) {
    auto r = read_json<T>(json);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : T{};
}

TEST(TeamOutput, ModelListCompactKeepsAnUnknownContextWindowAsNull) {
    auto m = read<ModelInfo>(R"({"provider":"claude","id":"opus","label":"Opus","tier":"deep","source":"curated"})");
    EXPECT_EQ(serialize_model_list({m}, Layout::compact),
              R"([{"provider":"claude","id":"opus","label":"Opus","tier":"deep","context_window":null,)"
              R"("source":"curated","recommended":false}])");
    EXPECT_EQ(serialize_model_list({}, Layout::pretty), "[]");
}

TEST(TeamOutput, TeamPrintsIndentedWithEveryMemberInDeclarationOrder) {
    auto t = read<Team>(R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","status":"active",
        "created_at":")" T1 R"(","last_active":")" T1 R"(","queued_assignments":[{"id":")" U1 R"(","prompt":"p",
        "queued_at":")" T1 R"("}],"worker_results":{"w":{"reported_at":")" T1 R"(","reported_via":"stop_hook_fallback"}}})");
    EXPECT_EQ(serialize_team(t),
              "{\n"
              "  \"id\": \"" U1 "\",\n"
              "  \"name\": \"t\",\n"
              "  \"leader_session_id\": \"" U2 "\",\n"
              "  \"worker_session_ids\": [],\n"
              "  \"status\": \"active\",\n"
              "  \"created_at\": \"" T1 "\",\n"
              "  \"last_active\": \"" T1 "\",\n"
              "  \"updated_at\": \"1970-01-01T00:00:00Z\",\n"
              "  \"project_id\": null,\n"
              "  \"worker_results\": {\n"
              "    \"w\": {\n"
              "      \"success\": null,\n"
              "      \"result\": null,\n"
              "      \"reported_at\": \"" T1 "\",\n"
              "      \"reported_via\": \"stop_hook_fallback\"\n"
              "    }\n"
              "  },\n"
              "  \"final_result\": null,\n"
              "  \"leader_agent\": {\n"
              "    \"kind\": \"claude\",\n"
              "    \"args\": null,\n"
              "    \"model\": null\n"
              "  },\n"
              "  \"worker_agents\": {},\n"
              "  \"headless\": false,\n"
              "  \"root_dir\": null,\n"
              "  \"permission_mode\": \"bypass\",\n"
              "  \"worker_roles\": {},\n"
              "  \"leader_instructions\": null,\n"
              "  \"worker_instructions\": null,\n"
              "  \"worker_meta\": {},\n"
              "  \"queued_assignments\": [\n"
              "    {\n"
              "      \"id\": \"" U1 "\",\n"
              "      \"prompt\": \"p\",\n"
              "      \"name\": null,\n"
              "      \"role\": null,\n"
              "      \"agent\": null,\n"
              "      \"tier\": null,\n"
              "      \"permission_mode\": null,\n"
              "      \"queued_at\": \"" T1 "\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(serialize_team_list({}), "[]");
}

TEST(TeamOutput, ValuesListMembersByNameWithAbsentOnesAsNull) {
    auto m = read<TeamMember>(
        R"({"session_id":")" U1 R"(","is_leader":false,"agent":{"kind":"custom","command":"x"},"state":"working",
            "usage":{"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4}})");
    EXPECT_EQ(vesk::json::to_compact(team_member_to_value(m)),
              R"({"agent":{"args":null,"command":"x","kind":"custom"},"branch":null,"is_leader":false,)"
              R"("last_activity":null,"model":null,"name":null,"permission_mode":"bypass","result":null,"role":null,)"
              R"("session_id":")" U1 R"(","started_at":null,"state":"working","usage":{"context_pct":null,)"
              R"("context_tokens":1,"context_window":null,"context_window_source":null,"total_input_tokens":2,)"
              R"("total_output_tokens":3,"turns":4},"working_dir":null})");
    // The value itself holds its members sorted, not only its text.
    auto value = team_member_to_value(m);
    auto* o = value.get<vesk::json::Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->front().first, "agent");
    EXPECT_EQ(o->back().first, "working_dir");

    auto p = read<MergePreview>(R"({"worker_session_id":")" U1 R"(","branch":"w","ahead_commits":3,"conflicts":["a"]})");
    EXPECT_EQ(vesk::json::to_compact(merge_preview_to_value(p)),
              R"({"ahead_commits":3,"branch":"w","changed_files":[],"conflicts":["a"],"error":null,"merged":false,)"
              R"("name":null,"worker_session_id":")" U1 R"("})");
    auto e = read<InboxEntry>(R"([7,")" U2 R"(","hi",")" T1 R"("])");
    EXPECT_EQ(vesk::json::to_compact(inbox_entry_to_value(e)),
              R"({"delivered_at":")" T1 R"(","from_session_id":")" U2 R"(","payload":"hi","seq":7})");
}

TEST(TeamOutput, RosterAndWorkerResultsValues) {
    auto q = read<QueuedAssignment>(R"({"id":")" U1 R"(","prompt":"p","queued_at":")" T1 R"("})");
    EXPECT_EQ(vesk::json::to_compact(roster_to_value({}, {q})),
              R"({"members":[],"queued_assignments":[{"agent":null,"id":")" U1 R"(","name":null,)"
              R"("permission_mode":null,"prompt":"p","queued_at":")" T1 R"(","role":null,"tier":null}]})");
    auto t = read<Team>(R"([")" U1 R"(","t",")" U2 R"(",[],"active",")" T1 R"(",")" T1 R"(",")" T1 R"(",null,
        {"b":{"reported_at":")" T1 R"(","success":true},"a":{"reported_at":")" T1 R"("}}])");
    EXPECT_EQ(vesk::json::to_compact(worker_results_to_value(t)),
              R"({"a":{"reported_at":")" T1 R"(","reported_via":"explicit","result":null,"success":null},)"
              R"("b":{"reported_at":")" T1 R"(","reported_via":"explicit","result":null,"success":true}})");
}

TEST(ModelTierWords, SynonymsTrimmedAndFolded) {
    struct {
        const char* text;
        std::optional<ModelTier> tier;
    } const cases[] = {
        {"fast", ModelTier::Fast},       {" \tFaSt\n", ModelTier::Fast},   {"cheap", ModelTier::Fast},
        {"small", ModelTier::Fast},      {"MEDIUM", ModelTier::Balanced}, {"Default", ModelTier::Balanced},
        {"balanced", ModelTier::Balanced}, {"Smart", ModelTier::Deep},    {"max", ModelTier::Deep},
        {"large", ModelTier::Deep},      {"\u3000deep\u00a0", ModelTier::Deep},
        {"", std::nullopt},              {" \t ", std::nullopt},          {"fastest", std::nullopt},
        {"deep1", std::nullopt},         {"fast-ish", std::nullopt},      {"f\u00c1st", std::nullopt},
        {"\u00c9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_model_tier(c.text), c.tier) << '"' << c.text << '"';
    EXPECT_EQ(unknown_tier_message(" Turbo "), "unknown tier ' Turbo ' (expected fast, balanced, or deep)");
}

}  // namespace
