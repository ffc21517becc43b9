// Commands answered on a connection of their own: list_directory,
// find_claude_processes (and new_session's argument rules).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
using app::testing::connect_args;
using app::testing::Harness;

constexpr const char* sid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(OneShot, RepliesOnADedicatedConnection) {
    struct Case {
        const char* command;
        const char* args;
        FakeScript script;  // the dedicated connection's, after auth
        std::string answer;  // "ok:" value or "err:" text start
    } cases[] = {
        {"list_directory", R"({"path":"/w"})",
         {send_text(R"({"type":"session_list","sessions":[]})"),
          send_binary(std::string(25, '\1')),
          send_text(R"({"type":"directory_listing","path":"/w","entries":[]})")},
         R"(ok:{"path":"/w","parent":null,"entries":[]})"},
        {"list_directory", R"({"path":"/w","nodeAddress":null})",
         {send_text(R"({"type":"directory_listing","path":"/w","parent":"/","entries":["b","a"]})")},
         R"(ok:{"path":"/w","parent":"/","entries":["b","a"]})"},
        {"list_directory", R"({"path":"/w"})", {send_text(R"({"type":"error","message":"no such folder"})")},
         "err:no such folder"},
        {"list_directory", R"({"path":"/w"})",
         {send_text(fmt::format(R"({{"type":"attached","session_id":"{}"}})", sid))},
         fmt::format("err:unexpected response: Attached {{ session_id: {} }}", sid)},
        {"list_directory", R"({"path":"/w"})", {drop()}, "err:connection closed before listing arrived"},
        {"list_directory", R"({"path":"/w"})", {send_text("not json")}, "err:invalid server message"},
        {"find_claude_processes", "{}",
         {send_text(R"({"type":"process_list","processes":[{"pid":7,"cmdline":"claude"},{"pid":9,"working_dir":"/w","cmdline":null}]})")},
         R"(ok:[{"pid":7,"working_dir":null,"cmdline":"claude"},{"pid":9,"working_dir":"/w","cmdline":null}])"},
        {"find_claude_processes", "{}", {send_text(R"({"type":"process_list","processes":[]})")}, "ok:[]"},
        {"find_claude_processes", "{}", {send_close()}, "err:connection closed before response arrived"},
    };
    for (auto& c : cases) {
        FakeScript dedicated{expect_frame(), send_text(auth_ok), expect_frame()};
        dedicated.insert(dedicated.end(), c.script.begin(), c.script.end());
        FakeDaemon fake({{expect_frame(), send_text(auth_ok)}, dedicated});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        auto a = h.call(c.command, c.args);
        std::string got = a ? "ok:" + *a : "err:" + a.error();
        EXPECT_TRUE(got.starts_with(c.answer)) << c.command << " " << c.args << "\n  got: " << got;
    }
}

TEST(OneShot, NodeAddressUsesTheClusterToken) {
    FakeDaemon node({{expect_frame(), send_text(auth_ok), expect_frame(),
                      send_text(R"({"type":"directory_listing","path":"/n","entries":["x"]})")}});
    FakeDaemon leader({{expect_frame(), send_text(R"({"type":"auth_result","success":true,"cluster_token":"ct"})")}});
    Harness h;
    h.ok("connect", connect_args(leader.address(), "t"));
    EXPECT_EQ(h.ok("list_directory", fmt::format(R"({{"path":"/n","nodeAddress":"{}"}})", node.address())),
              R"({"path":"/n","parent":null,"entries":["x"]})");
    ASSERT_TRUE(node.wait_for_frames(2));
    EXPECT_NE(node.frames()[0].payload.find(R"("token":"ct")"), std::string::npos) << node.frames()[0].payload;
    EXPECT_EQ(node.frames()[1].payload, R"({"type":"list_directory","path":"/n"})");
}

TEST(OneShot, WithoutAConnectionNothingIsOpened) {
    Harness h;
    for (const char* args : {R"({"path":"/"})", R"({"path":"/","nodeAddress":"127.0.0.1:1"})"}) {
        auto a = h.call("list_directory", args);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "not connected to daemon");
    }
    auto p = h.call("find_claude_processes");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "not connected to daemon");
}

TEST(OneShot, ListsAFolderOfARealDaemon) {
    daemon::testing::Veskd veskd{"one-shot-token"};
    TempDir folder;
    std::filesystem::create_directories(folder / "inside");
    Harness h;
    h.ok("connect", connect_args(fmt::format("127.0.0.1:{}", veskd.port()), "one-shot-token"));
    auto listing = h.call("list_directory", fmt::format(R"({{"path":"{}"}})", folder.path().string()));
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_NE(listing->find(R"(["inside"])"), std::string::npos) << *listing;
}

TEST(NewSession, ModeAndProviderRules) {
    struct Case {
        const char* extra;
        const char* error;  // nullptr: accepted and sent
        const char* sent;   // a part of the request sent
    } cases[] = {
        {R"("mode":"PTY")", nullptr, R"("mode":"pty")"},
        {R"("mode":"Claude_Code")", nullptr, R"("mode":"pty")"},
        {R"("mode":"sdk","provider":"OpenRouter","resumeId":"r-1")", nullptr,
         R"("provider":"open_router","resume_id":"r-1")"},
        {R"("mode":"sdk","provider":null)", nullptr, R"("provider":"claude")"},
        {R"("mode":"adopted")", "unknown session mode: adopted", nullptr},
        {R"("mode":"")", "unknown session mode: ", nullptr},
        {R"("mode":"sdk","provider":"open_router")", "unknown agent provider: open_router", nullptr},
        {R"("mode":"sdk","provider":"")", "unknown agent provider: ", nullptr},
        {R"("mode":"sdk","projectId":"nope")", "invalid ", nullptr},
        {"", "command new_session missing required key mode", nullptr},
    };
    for (const auto& c : cases) {
        FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame(), expect_frame(),
                          send_text(R"({"type":"error","message":"refused"})")}});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        std::string args = std::string(R"({"workingDir":"/w")") + (*c.extra ? "," : "") + c.extra + "}";
        auto a = h.call("new_session", args);
        ASSERT_FALSE(a) << args;
        if (c.error) {
            EXPECT_TRUE(a.error().starts_with(c.error)) << args << ": " << a.error();
            continue;
        }
        // The daemon refused it, so the request went out; it is the fourth frame.
        ASSERT_TRUE(fake.wait_for_frames(4));
        EXPECT_NE(fake.frames()[3].payload.find(c.sent), std::string::npos) << fake.frames()[3].payload;
    }
}

}  // namespace
}  // namespace vesk::app
