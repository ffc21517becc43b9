// Task commands against a real veskd: each queues its request and answers
// null; what the daemon says comes back as the `vesk:task-*` events.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-task-test-token";

std::string first_id(const std::string& payload) {
    std::smatch m;
    if (!std::regex_search(payload, m, std::regex(R"x("id":"([0-9a-f-]{36})")x"))) return "";
    return m[1].str();
}

class Tasks : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::string dir = std::filesystem::canonical(work.path()).string();
};

TEST_F(Tasks, CreateRunUpdateClearAndDeleteComeBackAsEvents) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    EXPECT_EQ(h.ok("create_task", fmt::format(R"({{"name":"app task","executor":{{"kind":"shell","command_line":"echo app-run"}},)"
                                              R"("workingDir":"{}","schedule":{{"type":"one_shot"}},"env":{{"B":"2","A":"1"}}}})",
                                              dir)),
              "null");
    auto created = h.host.wait_for("vesk:task-created", "app task");
    ASSERT_TRUE(created);
    EXPECT_NE(created->payload.find(R"("env":{"A":"1","B":"2"})"), std::string::npos) << created->payload;
    auto id = first_id(created->payload);
    ASSERT_EQ(id.size(), 36u) << created->payload;
    ASSERT_TRUE(h.host.wait_for("vesk:task-run-updated", R"("status":"completed")"));

    auto task_args = fmt::format(R"({{"taskId":"{}"}})", id);
    EXPECT_EQ(h.ok("list_task_runs", task_args), "null");
    auto runs = h.host.wait_for("vesk:task-run-list", "app-run\\n");
    ASSERT_TRUE(runs);
    EXPECT_NE(runs->payload.find(id), std::string::npos);

    // Upper case ids go out in the canonical form.
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.ok("update_task", fmt::format(R"({{"taskId":"{}","name":"renamed","timeoutSeconds":9}})", upper)), "null");
    auto updated = h.host.wait_for("vesk:task-updated", "renamed");
    ASSERT_TRUE(updated);
    EXPECT_NE(updated->payload.find(R"("timeout_seconds":9)"), std::string::npos) << updated->payload;

    EXPECT_EQ(h.ok("get_task", task_args), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:task-list", "renamed"));
    EXPECT_EQ(h.ok("clear_task_runs", task_args), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:task-run-list", R"("runs":[])"));
    EXPECT_EQ(h.ok("cancel_task", task_args), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:error", "is not running"));
    EXPECT_EQ(h.ok("move_task", fmt::format(R"({{"operationId":"{}","taskId":"{}","sourceNodeId":"a","targetNodeId":"a",)"
                                            R"("destinationWorkingDir":"/tmp"}})",
                                            Uuid::random_v4().to_string(), id)),
              "null");
    EXPECT_TRUE(h.host.wait_for("vesk:error", "needs the cluster"));
    EXPECT_EQ(h.ok("delete_task", task_args), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:task-deleted", id));
    EXPECT_EQ(h.ok("list_tasks"), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:task-list", R"("tasks":[])"));
}

TEST_F(Tasks, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;
    auto bad_uuid = Uuid::parse("nope").error().message();
    auto empty_uuid = Uuid::parse("").error().message();
    auto valid = Uuid::random_v4().to_string();
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"list_tasks", "{}", "not connected to daemon"},
        {"trigger_task", fmt::format(R"({{"taskId":"{}","nodeId":"not-a-uuid"}})", valid), "not connected to daemon"},
        {"get_task", R"({"taskId":"nope"})", bad_uuid},
        {"create_task", fmt::format(R"({{"executor":{{"kind":"shell","command_line":"x"}},"workingDir":"/","schedule":{{"type":"one_shot"}},"projectId":""}})"),
         empty_uuid},
        {"update_task", fmt::format(R"({{"taskId":"{}","projectId":""}})", valid), empty_uuid},
        {"move_task", R"({"operationId":"nope","taskId":"also-nope","sourceNodeId":"a","targetNodeId":"b","destinationWorkingDir":"/"})",
         bad_uuid},
        {"abort_task_move", R"({"operationId":"nope","sourceNodeId":"a"})",
         "command abort_task_move missing required key targetNodeId"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command;
        EXPECT_EQ(a.error(), c.error) << c.command;
    }
    // Values the shell refuses name their key.
    struct Refused {
        const char* command;
        std::string args;
        const char* key;
    } refused[] = {
        {"create_task", R"({"executor":{"kind":"shell","command_line":"x"},"workingDir":"/","schedule":{"type":"weekly"}})", "schedule"},
        {"create_task", R"({"executor":{"kind":"shell","command_line":"x"},"workingDir":"/","schedule":{"type":"one_shot"},"maxRetries":4294967296})",
         "maxRetries"},
        {"create_task", R"({"executor":{"kind":"shell","command_line":"x"},"workingDir":"/","schedule":{"type":"interval","seconds":-1}})",
         "schedule"},
        {"update_task", fmt::format(R"({{"taskId":"{}","env":{{"A":1}}}})", valid), "env"},
    };
    for (const auto& r : refused) {
        auto a = h.call(r.command, r.args);
        ASSERT_FALSE(a) << r.args;
        EXPECT_TRUE(a.error().starts_with(fmt::format("invalid args `{}` for command `{}`: ", r.key, r.command)))
            << a.error();
    }
}

}  // namespace
}  // namespace vesk::app
