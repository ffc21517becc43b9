#include "wire/json_value.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "wire/records/node_command.hpp"
#include "wire/records/task.hpp"
#include "wire/tagged.hpp"

namespace vesk::wire {
namespace {

template <class T>
std::string compact(const T& value) {
    auto v = to_json_value(value);
    EXPECT_TRUE(v) << v.error().message();
    return v ? to_compact_text(*v) : std::string();
}

std::vector<std::string> names(const JsonValue& object) {
    std::vector<std::string> out;
    for (const auto& m : *object.get<json::Object>()) out.push_back(m.first);
    return out;
}

TEST(JsonValues, ObjectsListMembersByName) {
    JsonObjectBuilder b;
    b.put("context_window_source", JsonValue("assumed"));
    b.put("turns", JsonValue(std::uint64_t{3}));
    b.put("context_window", JsonValue(std::uint64_t{200000}));
    b.put("Zeta", JsonValue(nullptr));
    const JsonValue v = std::move(b).finish();
    EXPECT_EQ(names(v), (std::vector<std::string>{"Zeta", "context_window", "context_window_source", "turns"}));
}

TEST(JsonValues, PuttingANameAgainKeepsTheLaterValue) {
    JsonObjectBuilder b;
    ASSERT_TRUE(b.put_member("a", std::string("first")));
    ASSERT_TRUE(b.put_member("a", std::string("second")));
    EXPECT_EQ(to_compact_text(std::move(b).finish()), R"({"a":"second"})");
}

TEST(JsonValues, RecordsConvertInNameOrderNotFieldOrder) {
    NodeCommand command{"build", "make", {}, true};
    EXPECT_EQ(compact(command), R"({"args":[],"enabled":true,"name":"build","program":"make"})");

    TaskRun run;
    run.id = *Uuid::parse("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    run.status = TaskRunStatus::Completed;
    run.started_at = Timestamp{1735787045, 0};
    EXPECT_EQ(compact(run),
              R"({"attempt":0,"exit_code":null,"finished_at":null,"id":"00112233-4455-6677-8899-aabbccddeeff",)"
              R"("output":null,"session_id":null,"started_at":"2025-01-02T03:04:05Z","status":"completed",)"
              R"("task_id":"00000000-0000-0000-0000-000000000000"})");
}

TEST(JsonValues, AgentsListTheirOwnMembers) {
    EXPECT_EQ(compact(TeamAgent(team_agent::OpenCode{})), R"({"args":null,"kind":"open_code","model":null})");
    EXPECT_EQ(compact(TeamAgent(team_agent::Custom{"run-agent", std::vector<std::string>{"-v"}})),
              R"({"args":["-v"],"command":"run-agent","kind":"custom"})");
}

TEST(JsonValues, CollectionsAndOptionals) {
    EXPECT_EQ(compact(std::vector<std::string>{}), "[]");
    EXPECT_EQ(compact(std::optional<std::vector<std::string>>{}), "null");
    EXPECT_EQ(compact(std::vector<Uuid>{Uuid{}}), R"(["00000000-0000-0000-0000-000000000000"])");
    EXPECT_EQ(compact(std::optional<WorkerReportSource>(WorkerReportSource::StopHookFallback)),
              R"("stop_hook_fallback")");
    EXPECT_EQ(compact("a literal"), R"("a literal")");

    std::unordered_map<std::string, NodeCommand> keyed;
    keyed.emplace("zed", NodeCommand{"z", "z", {}, true});
    keyed.emplace("alpha", NodeCommand{"a", "a", {}, false});
    auto v = to_json_value(keyed);
    ASSERT_TRUE(v);
    EXPECT_EQ(names(*v), (std::vector<std::string>{"alpha", "zed"}));
}

TEST(JsonValues, TimestampsCarryAFractionOnlyWhenNeeded) {
    EXPECT_EQ(compact(Timestamp{1735787045, 0}), R"("2025-01-02T03:04:05Z")");
    EXPECT_EQ(compact(Timestamp{1735787045, 500'000'000}), R"("2025-01-02T03:04:05.500Z")");
    EXPECT_EQ(compact(Timestamp{1735787045, 1'000}), R"("2025-01-02T03:04:05.000001Z")");
}

TEST(JsonValues, PrintCompactAndIndented) {
    JsonObjectBuilder b;
    ASSERT_TRUE(b.put_member("session_id", Uuid{}));
    ASSERT_TRUE(b.put_member("filename", std::string("s.txt")));
    ASSERT_TRUE(b.put_member("lines", std::vector<std::string>{}));
    const JsonValue v = std::move(b).finish();
    EXPECT_EQ(to_compact_text(v),
              R"({"filename":"s.txt","lines":[],"session_id":"00000000-0000-0000-0000-000000000000"})");
    EXPECT_EQ(to_indented_text(v),
              "{\n  \"filename\": \"s.txt\",\n  \"lines\": [],\n"
              "  \"session_id\": \"00000000-0000-0000-0000-000000000000\"\n}");
}

}  // namespace
}  // namespace vesk::wire
