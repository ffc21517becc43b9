// Project commands against a real veskd: create, update and delete wait for
// the daemon's confirmation; list answers with vesk:project-list.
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

constexpr const char* token = "app-project-test-token";

std::string project_id(const std::string& payload) {
    std::smatch m;
    if (!std::regex_search(payload, m, std::regex(R"x("id":"([0-9a-f-]{36})")x"))) return "";
    return m[1].str();
}

class Projects : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::string dir = std::filesystem::canonical(work.path()).string();
};

TEST_F(Projects, CreateUpdateListAndDeleteAreConfirmed) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    // The confirmed commands answer null once the daemon has confirmed.
    EXPECT_EQ(h.ok("create_project", fmt::format(R"({{"name":"alpha","workingDir":"{}","nodeId":"not-a-uuid"}})", dir)),
              "null");
    auto created = h.host.wait_for("vesk:project-created", "alpha");
    ASSERT_TRUE(created);
    auto id = project_id(created->payload);
    ASSERT_EQ(id.size(), 36u) << created->payload;
    EXPECT_NE(created->payload.find(R"("run_as_users":{})"), std::string::npos) << created->payload;

    std::string braced = "{" + id + "}";
    for (auto& c : braced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.ok("update_project", fmt::format(R"({{"projectId":"{}","name":"beta","description":"d"}})", braced)), "null");
    auto updated = h.host.wait_for("vesk:project-updated", "beta");
    ASSERT_TRUE(updated);
    EXPECT_NE(updated->payload.find(id), std::string::npos);

    EXPECT_EQ(h.ok("list_projects"), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:project-list", "beta"));
    EXPECT_EQ(h.ok("list_os_users", R"({"nodeId":"node-1"})"), "null");

    EXPECT_EQ(h.ok("delete_project", fmt::format(R"({{"projectId":"{}"}})", id)), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:project-deleted", id));
}

TEST_F(Projects, TheDaemonsRefusalIsTheCommandsError) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    auto a = h.call("delete_project", fmt::format(R"({{"projectId":"{}"}})", Uuid::random_v4().to_string()));
    ASSERT_FALSE(a);
    EXPECT_FALSE(a.error().empty());
    EXPECT_TRUE(h.host.wait_for("vesk:error", a.error()));
}

TEST_F(Projects, BadArgumentsFailBeforeAnythingIsSent) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"create_project", R"({"workingDir":"/tmp"})", "command create_project missing required key name"},
        {"create_project", R"({"name":"x","workingDir":"/tmp","runAsUsers":[1]})", "invalid args `runAsUsers` for command `create_project`"},
        {"update_project", R"({"projectId":"g0000000-0000-0000-0000-000000000000"})",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 1"},
        {"delete_project", R"({"projectId":""})", "invalid length: expected length 32 for simple format, found 0"},
        {"delete_project", R"({"projectId":"{00000000000000000000000000000000}"})", "invalid group count: expected 5, found 1"},
        {"delete_project", R"({"projectId":7})", "invalid args `projectId` for command `delete_project`"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command << " " << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << " " << c.args << ": " << a.error();
    }
    EXPECT_EQ(h.host.count("vesk:error"), 0u);
}

TEST(ProjectsOffline, EveryCommandFailsAtOnceWithoutAConnection) {
    Harness h;
    std::string id = Uuid::random_v4().to_string();
    for (auto [command, args] : {std::pair{"list_projects", std::string("{}")},
                                 {"list_os_users", std::string("{}")},
                                 {"create_project", std::string(R"({"name":"a","workingDir":"/tmp"})")},
                                 {"update_project", fmt::format(R"({{"projectId":"{}"}})", id)},
                                 {"delete_project", fmt::format(R"({{"projectId":"{}"}})", id)}}) {
        auto a = h.call(command, args);
        ASSERT_FALSE(a) << command;
        EXPECT_EQ(a.error(), "not connected to daemon") << command;
    }
}

}  // namespace
}  // namespace vesk::app
