// Session commands against a real veskd with a real shell.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

constexpr const char* token = "app-session-test-token";

std::string quoted_id(const std::string& answer) { return answer.size() > 2 ? answer.substr(1, answer.size() - 2) : ""; }

// All output of a session so far, in event order.
std::string output_of(const testing::RecordingHost& host, const std::string& id) {
    std::string all;
    for (const auto& e : host.events()) {
        if (e.name != "vesk:output" || e.payload.find(id) == std::string::npos) continue;
        auto parsed = json::parse(e.payload);
        if (!parsed) continue;
        for (const auto& [k, v] : *parsed->get<json::Object>()) {
            if (k == "data") all += *v.get<std::string>();
        }
    }
    return all;
}

class Sessions : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
};

TEST_F(Sessions, NewSessionTypedInputInOrderResizeHistoryAndKill) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    vesk::testing::TempDir work;
    auto created = h.ok("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh","cols":80,"rows":24}})",
                                                   work.path().string()));
    std::string id = quoted_id(created);
    ASSERT_EQ(id.size(), 36u) << created;
    ASSERT_TRUE(h.host.wait_for("vesk:session-created", id));
    h.ok("attach_session", fmt::format(R"({{"sessionId":"{}"}})", id));
    h.ok("subscribe_output", fmt::format(R"({{"sessionId":"{}","fromSeq":0}})", id));
    // Typed before the shell's first prompt, the terminal's own echo and the
    // prompt would interleave ("echo hi-the# re"): wait for the prompt.
    auto prompt_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_of(h.host, id).empty() && std::chrono::steady_clock::now() < prompt_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // A burst of one-character calls, none awaited before the next starts.
    std::vector<std::future<CommandAnswer>> calls;
    for (char c : std::string("echo hi-there\n")) {
        std::string data = c == '\n' ? "\\n" : std::string(1, c);
        calls.push_back(h.start("send_pty_input", fmt::format(R"({{"sessionId":"{}","data":"{}"}})", id, data)));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output_of(h.host, id).find("echo hi-there") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(output_of(h.host, id).find("echo hi-there"), std::string::npos) << output_of(h.host, id);

    h.ok("resize_pty", fmt::format(R"({{"sessionId":"{}","requestId":"{}","rows":30,"cols":100}})", id,
                                   Uuid::random_v4().to_string()));
    EXPECT_TRUE(h.host.wait_for("vesk:pty-resize-result", id));

    h.ok("get_session_history", fmt::format(R"({{"sessionId":"{}","clientCols":100}})", id));
    EXPECT_TRUE(h.host.wait_for("vesk:session-history", id));

    EXPECT_EQ(h.ok("kill_session", fmt::format(R"({{"sessionId":"{}"}})", id)), "null");
    EXPECT_TRUE(h.host.wait_for("vesk:session-killed", id));
}

TEST_F(Sessions, KillsByIdWhileAnotherWaits) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    vesk::testing::TempDir work;
    auto args = fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string());
    std::string a = quoted_id(h.ok("new_session", args));
    std::string b = quoted_id(h.ok("new_session", args));
    auto kill_a = h.start("kill_session", fmt::format(R"({{"sessionId":"{}"}})", a));
    auto kill_b = h.start("kill_session", fmt::format(R"({{"sessionId":"{}"}})", b));
    auto unknown = h.start("kill_session", fmt::format(R"({{"sessionId":"{}"}})", Uuid::random_v4().to_string()));
    EXPECT_EQ(kill_a.get().value_or("error"), "null");
    EXPECT_EQ(kill_b.get().value_or("error"), "null");
    auto u = unknown.get();
    EXPECT_TRUE(u) << u.error();  // session_unknown answers that kill too
}

TEST_F(Sessions, ErrorsBeforeAnythingIsSent) {
    Harness h;
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"list_sessions", "{}", "not connected to daemon"},
        {"attach_session", R"({"sessionId":"nope"})", "invalid session id: "},
        {"detach_session", R"({"sessionId":"nope"})", ""},
        {"send_pty_input", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8","data":"x"})", "not connected to daemon"},
        {"get_session_history_page", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         "command get_session_history_page missing required key generation"},
        {"export_session", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "not connected to daemon"},
        {"export_session", R"({"sessionId":"nope"})", "invalid session id: "},
        {"resize_pty", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8","requestId":"x","rows":1,"cols":1})",
         "invalid resize request id: "},
        {"resize_pty", R"({"sessionId":"nope","requestId":"x","rows":1,"cols":1})", "invalid session id: "},
        {"resize_pty", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8","requestId":"11111111-2222-4333-8444-555555555555","rows":1,"cols":1})",
         "not connected to daemon"},
        {"claim_session", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8","reclaimConnectionIds":[]})",
         "command claim_session missing required key force"},
        {"claim_session", R"({"sessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8","force":false})",
         "command claim_session missing required key reclaimConnectionIds"},
        {"claim_session", R"({"sessionId":"nope","force":false,"reclaimConnectionIds":[]})", "invalid session id: "},
        {"tag_session", R"({"sessionId":"nope","tags":[]})", "invalid session id: "},
        {"adopt_session", R"({"pid":-1})", "invalid args"},
        {"new_session", R"({"workingDir":"/","mode":"adopted"})", "unknown session mode: adopted"},
        {"new_session", R"({"workingDir":"/","mode":"ÀDOPTÉ"})", "unknown session mode: àdopté"},
        {"new_session", R"({"workingDir":"/","mode":"Claude_Code","provider":"OpenRouter"})", "not connected to daemon"},
        {"new_session", R"({"workingDir":"/","mode":"pty","provider":"open_router"})", "unknown agent provider: open_router"},
        {"new_session", R"({"workingDir":"/","mode":"pty","provider":""})", "unknown agent provider: "},
        {"new_session", R"({"workingDir":"/","mode":"pty","projectId":"x"})", ""},
        // An empty id is a bad id, not an absent one.
        {"new_session", R"({"workingDir":"/","mode":"pty","projectId":""})",
         "invalid length: expected length 32 for simple format, found 0"},
        {"new_session", R"({"workingDir":"/","mode":"pty","nodeId":""})",
         "invalid length: expected length 32 for simple format, found 0"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << ": " << a.error();
        if (std::string(c.command) == "detach_session") {
            EXPECT_FALSE(a.error().starts_with("invalid session id")) << a.error();
        }
    }
}

TEST_F(Sessions, ExportWritesTheTranscriptToDownloads) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    vesk::testing::TempDir work;
    std::string id = quoted_id(h.ok("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})",
                                                               work.path().string())));
    auto path = h.call("export_session", fmt::format(R"({{"sessionId":"{}"}})", id));
    if (!path && path.error().find("unsupported") != std::string::npos) GTEST_SKIP() << path.error();
    ASSERT_TRUE(path) << path.error();
    auto file = std::filesystem::path(quoted_id(*path));
    EXPECT_EQ(file.parent_path(), h.downloads());
    EXPECT_TRUE(read_whole_file(file));
}

TEST_F(Sessions, ReconnectsWhenTheDaemonComesBack) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    // A dropped connection leaves nothing behind that the next one trips on.
    h.ok("disconnect");
    h.ok("connect", connect_args(address, token));
    EXPECT_EQ(h.ok("is_connected"), "true");
    // Saving a profile while connected leaves the connection's reader as it was.
    h.ok("save_profile", fmt::format(R"({{"profile":{{"name":"here","token":"{}","is_default":true,"addresses":["{}"]}}}})",
                                     token, address));
    h.ok("connect", connect_args(address, token, R"(,"profileName":"here")"));
    EXPECT_TRUE(h.host.wait_for("vesk:cluster-status") || h.host.wait_for("vesk:error"));
    // A live shell in the daemon does not keep the connection open past it.
    vesk::testing::TempDir work;
    auto shell = h.call("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string()));
    ASSERT_TRUE(shell) << shell.error();

    veskd.stop(SIGTERM);
    auto gone = h.host.wait_for("vesk:disconnected");
    ASSERT_TRUE(gone);
    EXPECT_NE(gone->payload.find("\"category\":"), std::string::npos) << gone->payload;
    EXPECT_EQ(h.ok("is_connected"), "false");

    veskd.restart();
    h.ok("connect", connect_args(address, token, R"(,"profileName":"here")"));
    EXPECT_EQ(h.ok("is_connected"), "true");
    auto created = h.call("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})", work.path().string()));
    EXPECT_TRUE(created) << created.error();
    EXPECT_EQ(h.host.count("vesk:disconnected"), 1u);
}

// A burst far past the priority queue's room, none awaited before the next
// starts: the daemon receives the input in the order it was typed.
TEST(TypedInput, ABurstReachesTheDaemonInOrder) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    const std::string id = Uuid::random_v4().to_string();
    constexpr int keys = 5 * 64;
    std::vector<std::future<CommandAnswer>> calls;
    for (int i = 0; i < keys; ++i) {
        calls.push_back(h.start("send_pty_input", fmt::format(R"({{"sessionId":"{}","data":"k{};"}})", id, i)));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get());
    ASSERT_TRUE(fake.wait_for_frames(3 + keys, std::chrono::seconds(60)));
    std::string typed;
    for (const auto& f : fake.frames()) {
        auto parsed = json::parse(f.payload);
        ASSERT_TRUE(parsed);
        auto* type = json::find_member(*parsed, "type");
        if (!type || *type->get<std::string>() != "send_pty_input") continue;
        typed += *json::find_member(*parsed, "data")->get<std::string>();
    }
    std::string expected;
    for (int i = 0; i < keys; ++i) expected += fmt::format("k{};", i);
    EXPECT_EQ(typed, expected);
}

// Kills wait for the answer about their own session: an error that names a
// session fails only its kill, one that names none fails every kill waiting.
TEST(KillSession, ErrorsReachTheKillsTheyName) {
    using namespace vesk::testing;
    const std::string a = Uuid::random_v4().to_string();
    const std::string b = Uuid::random_v4().to_string();
    const std::string c = Uuid::random_v4().to_string();
    FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame(), expect_frame(), expect_frame(),
                      expect_frame(), send_text(fmt::format(R"({{"type":"error","message":"session {} is not yours"}})", a)),
                      send_text(fmt::format(R"({{"type":"session_killed","session_id":"{}"}})", b)),
                      send_text(R"({"type":"error","message":"boom"})")}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    auto kill = [&](const std::string& id) { return h.start("kill_session", fmt::format(R"({{"sessionId":"{}"}})", id)); };
    auto kill_a = kill(a);
    auto kill_b = kill(b);
    auto kill_c = kill(c);
    auto got_a = kill_a.get();
    ASSERT_FALSE(got_a);
    EXPECT_EQ(got_a.error(), fmt::format("session {} is not yours", a));
    EXPECT_EQ(kill_b.get().value_or("error"), "null");
    auto got_c = kill_c.get();
    ASSERT_FALSE(got_c);
    EXPECT_EQ(got_c.error(), "boom");
}

// While the cluster does not know the session's owner yet, the kill is sent
// again after a pause, at most eight more times.
TEST(KillSession, AskedAgainWhileTheOwnerIsNotKnown) {
    using namespace vesk::testing;
    const std::string id = Uuid::random_v4().to_string();
    const std::string unknown = R"({"type":"error","message":"session owner is not known yet"})";
    struct Case {
        int unknown_answers;
        std::string result;  // "ok:" value or "err:" text
    } cases[] = {
        {3, "ok:null"},
        {9, "err:session owner is not known yet"},
    };
    for (const auto& c : cases) {
        FakeScript script{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame()};
        for (int i = 0; i < c.unknown_answers; ++i) {
            script.push_back(expect_frame());
            script.push_back(send_text(unknown));
        }
        script.push_back(expect_frame());
        script.push_back(send_text(fmt::format(R"({{"type":"session_killed","session_id":"{}"}})", id)));
        FakeDaemon fake({script});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        auto a = h.call("kill_session", fmt::format(R"({{"sessionId":"{}"}})", id));
        EXPECT_EQ(a ? "ok:" + *a : "err:" + a.error(), c.result);
        auto kills = 0;
        for (const auto& f : fake.frames()) kills += f.payload.find(R"("type":"kill_session")") != std::string::npos;
        EXPECT_EQ(kills, std::min(c.unknown_answers, 8) + 1);
    }
}

// Requests waiting for room in the send queue when the connection goes each
// answer that it went, in their own words (the failed send's error was once
// freed before it was read).
TEST(WaitingCommands, SendsWaitingForRoomWhenTheConnectionGoesSaySo) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), drop()}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    // More than the queue holds, started together: the last wait for room.
    const auto args = fmt::format(R"({{"sessionId":"{}"}})", Uuid::random_v4().to_string());
    std::vector<std::future<CommandAnswer>> calls;
    for (std::size_t i = 0; i < 2 * normal_queue_capacity; ++i) calls.push_back(h.start("detach_session", args));
    std::size_t refused = 0;
    for (auto& c : calls) {
        auto a = c.get();
        if (a) continue;
        ++refused;
        EXPECT_TRUE(a.error() == writer_gone_text || a.error() == "not connected to daemon") << a.error();
    }
    EXPECT_GT(refused, 0u);
}

// A daemon that never answers: each waiting command ends at its own limit,
// and a new_session whose slot a later one took ends at once.
TEST(WaitingCommands, LimitsAndTheTakenSlot) {
    using namespace vesk::testing;
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    const std::string args = R"({"workingDir":"/w","mode":"pty"})";
    // The first waits with the full limit, so only the second can end it.
    auto first = h.start("new_session", args);
    ASSERT_TRUE(fake.wait_for_frames(4, std::chrono::seconds(30)));
    run_on_core(h.core(), [](AppState& s) {
        s.times.reply_wait = std::chrono::milliseconds(300);
        s.times.kill_wait = std::chrono::milliseconds(300);
    });
    auto second = h.start("new_session", args);
    auto error_of = [](const CommandAnswer& a) { return a ? "ok:" + *a : a.error(); };
    EXPECT_EQ(error_of(first.get()), "internal error: channel closed");
    EXPECT_EQ(error_of(second.get()), "timed out waiting for session creation");
    auto kill = h.call("kill_session", fmt::format(R"({{"sessionId":"{}"}})", Uuid::random_v4().to_string()));
    EXPECT_EQ(error_of(kill), "timed out waiting for session kill");
}

// The commands that queue one request and answer null: the request each
// puts on the wire.
TEST(SimpleCommands, EachQueuesItsRequest) {
    using namespace vesk::testing;
    const std::string S = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const std::string R = "11111111-2222-4333-8444-555555555555";
    struct Case {
        std::string command;
        std::string args;
        std::string sent;
    } cases[] = {
        {"list_sessions", "{}", R"({"type":"list_sessions"})"},
        {"attach_session", R"({"sessionId":"$S"})", R"({"type":"attach","session_id":"$S"})"},
        {"detach_session", R"({"sessionId":"$S"})", R"({"type":"detach","session_id":"$S"})"},
        {"open_session", R"({"sessionId":"$S"})", R"({"type":"open_session","session_id":"$S"})"},
        {"close_session", R"({"sessionId":"$S"})", R"({"type":"close_session","session_id":"$S"})"},
        {"send_input", R"({"sessionId":"$S","input":"ls"})", R"({"type":"send_input","session_id":"$S","input":"ls"})"},
        {"rename_session", R"({"sessionId":"$S","name":"n"})", R"({"type":"rename_session","session_id":"$S","name":"n"})"},
        {"get_daemon_log", "{}", R"({"type":"get_daemon_log","lines":null,"node_id":null})"},
        {"get_daemon_log", R"({"lines":20,"nodeId":"not-a-uuid"})", R"({"type":"get_daemon_log","lines":20,"node_id":"not-a-uuid"})"},
        {"tag_session", R"({"sessionId":"$S","tags":["a"]})", R"({"type":"tag_session","session_id":"$S","tags":["a"]})"},
        {"subscribe_output", R"({"sessionId":"$S"})", R"({"type":"subscribe_output","session_id":"$S","from_seq":null})"},
        {"unsubscribe_output", R"({"sessionId":"$S"})", R"({"type":"unsubscribe_output","session_id":"$S"})"},
        {"get_session_history", R"({"sessionId":"$S","clientCols":80})",
         R"({"type":"get_session_history","session_id":"$S","limit":null,"client_cols":80,"tail_rows":null})"},
        {"claim_session", R"({"sessionId":"$S","force":false,"reclaimConnectionIds":[]})",
         R"({"type":"claim_session","session_id":"$S","client_name":null,"reclaim_connection_ids":[],"force":false})"},
        {"claim_session", R"({"sessionId":"$S","force":true,"reclaimConnectionIds":["b","","b"]})",
         R"({"type":"claim_session","session_id":"$S","client_name":null,"reclaim_connection_ids":["b","","b"],"force":true})"},
        {"tag_session", R"({"sessionId":"$S","tags":[]})", R"({"type":"tag_session","session_id":"$S","tags":[]})"},
        {"adopt_session", R"({"pid":0,"name":null,"workingDir":null})",
         R"({"type":"adopt_session","pid":0,"name":null,"working_dir":null})"},
        {"send_pty_input", R"({"sessionId":"$S","data":""})", R"({"type":"send_pty_input","session_id":"$S","data":""})"},
        {"resize_pty", R"({"sessionId":"$S","requestId":"$R","rows":0,"cols":0})",
         R"({"type":"resize_pty","session_id":"$S","request_id":"$R","rows":0,"cols":0})"},
        {"send_pty_input", R"({"sessionId":"$S","data":"x"})", R"({"type":"send_pty_input","session_id":"$S","data":"x"})"},
        {"resize_pty", R"({"sessionId":"$S","requestId":"$R","rows":30,"cols":100})",
         R"({"type":"resize_pty","session_id":"$S","request_id":"$R","rows":30,"cols":100})"},
    };
    auto sub = [&](std::string text) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"$S", S}, {"$R", R}}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
        return text;
    };
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    std::size_t frames = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(h.ok(c.command, sub(c.args)), "null") << c.command;
        ASSERT_TRUE(fake.wait_for_frames(++frames, std::chrono::seconds(30))) << c.command;
        EXPECT_EQ(fake.frames()[frames - 1].payload, sub(c.sent)) << c.command;
    }
}

}  // namespace
}  // namespace vesk::app
