// Git commands against a real veskd and a real repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;
namespace fs = std::filesystem;

constexpr const char* token = "app-git-test-token";

int git(const std::string& dir, const std::string& args) {
    return std::system(fmt::format("git -C '{}' {} >/dev/null 2>&1", dir, args).c_str());
}

class Git : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(git(dir, "init -q -b main"), 0);
        ASSERT_EQ(git(dir, "config user.email t@example.invalid"), 0);
        ASSERT_EQ(git(dir, "config user.name Tester"), 0);
        ASSERT_TRUE(write_file_atomically(fs::path(dir) / "a.txt", "one\n", 0644));
        ASSERT_EQ(git(dir, "add a.txt"), 0);
        ASSERT_EQ(git(dir, "commit -q -m first"), 0);
        h.ok("connect", connect_args(address, token));
        h.ok("create_project", fmt::format(R"({{"name":"repo","workingDir":"{}"}})", dir));
        auto created = h.host.wait_for("vesk:project-created", "repo");
        ASSERT_TRUE(created);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(created->payload, m, std::regex(R"x("id":"([0-9a-f-]{36})")x")));
        id = m[1].str();
    }
    daemon::testing::Veskd veskd{token};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    vesk::testing::TempDir work;
    std::string dir = fs::canonical(work.path()).string();
    Harness h;
    std::string id;
};

TEST_F(Git, StatusDiffStageAndCommit) {
    ASSERT_TRUE(write_file_atomically(fs::path(dir) / "a.txt", "two\n", 0644));
    EXPECT_EQ(h.ok("git_status", fmt::format(R"({{"projectId":"{}"}})", id)), "null");
    auto status = h.host.wait_for("vesk:git-status", R"("is_repo":true)");
    ASSERT_TRUE(status);
    EXPECT_NE(status->payload.find("a.txt"), std::string::npos) << status->payload;

    EXPECT_EQ(h.ok("git_diff", fmt::format(R"({{"projectId":"{}","path":"a.txt","staged":false}})", id)), "null");
    auto diff = h.host.wait_for("vesk:git-diff", "+two");
    ASSERT_TRUE(diff);
    EXPECT_NE(diff->payload.find(R"("staged":false)"), std::string::npos);

    EXPECT_EQ(h.ok("git_stage", fmt::format(R"({{"projectId":"{}","paths":["a.txt"]}})", id)), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:git-action-result", R"("action":"stage")"));
    // A message that looks like an option stays a message.
    EXPECT_EQ(h.ok("git_commit", fmt::format(R"({{"projectId":"{}","message":"--amend second"}})", id)), "null");
    ASSERT_TRUE(h.host.wait_for("vesk:git-action-result", R"("action":"commit")"));
    auto log = std::system(fmt::format("git -C '{}' log --format=%s | grep -qx -- '--amend second'", dir).c_str());
    EXPECT_EQ(log, 0);

    EXPECT_EQ(h.ok("git_commit", fmt::format(R"({{"projectId":"{}","message":""}})", id)), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:git-action-error", R"("action":"commit")"));
    EXPECT_EQ(h.ok("git_push", fmt::format(R"({{"projectId":"{}"}})", id)), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:git-action-error", R"("action":"push")"));
}

TEST_F(Git, BadArgumentsFailBeforeAnythingIsSent) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"git_status", R"({"projectId":""})", "invalid length: expected length 32 for simple format, found 0"},
        {"git_diff", fmt::format(R"({{"projectId":"{}","path":"a"}})", id), "command git_diff missing required key staged"},
        {"git_diff", fmt::format(R"({{"projectId":"{}","path":"a","staged":"yes"}})", id), "invalid args `staged` for command `git_diff`"},
        {"git_stage", fmt::format(R"({{"projectId":"{}","paths":"a"}})", id), "invalid args `paths` for command `git_stage`"},
        {"git_commit", R"({"projectId":"{00000000000000000000000000000000}","message":"m"})", "invalid group count: expected 5, found 1"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << ": " << a.error();
    }
}

TEST(GitOffline, EveryCommandFailsWithoutAConnection) {
    Harness h;
    auto pid = Uuid::random_v4().to_string();
    for (auto [command, rest] : {std::pair{"git_status", ""}, {"git_pull", ""}, {"git_push", ""},
                                 {"git_diff", R"(,"path":"a","staged":true)"}, {"git_commit", R"(,"message":"m")"},
                                 {"git_stage", R"(,"paths":["."])"}, {"git_unstage", R"(,"paths":[])"}}) {
        auto a = h.call(command, fmt::format(R"({{"projectId":"{}"{}}})", pid, rest));
        ASSERT_FALSE(a) << command;
        EXPECT_EQ(a.error(), "not connected to daemon") << command;
    }
}

}  // namespace
}  // namespace vesk::app
