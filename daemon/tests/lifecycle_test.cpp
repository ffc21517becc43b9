// How sessions end and what survives them, against a real veskd: programs
// that leave children behind, kill, the daemon's stop signals, ended
// sessions' output, bounded texts, credentials and file modes.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/sessions/output.hpp"
#include "daemon/sessions/sessions.hpp"
#include "daemon/testing/ws_client.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;
using K = wire::ServerKind;

constexpr const char* token = "lifecycle-test-token";
// Waits for what must happen, however loaded the machine is.
constexpr auto patience = 30s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = patience) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A `sleep` length no other run uses: the processes of this test are the
// ones whose arguments carry it. What a failed test leaves is killed.
class Marker {
public:
    Marker() {
        std::random_device random;
        text_ = fmt::format("{}.{:06}", 7000 + random() % 1000, random() % 1000000);
    }
    ~Marker() {
        for (auto pid : running()) ::kill(static_cast<int>(pid), SIGKILL);
    }
    const std::string& text() const { return text_; }
    std::vector<std::uint32_t> running() const {
        std::vector<std::uint32_t> out;
        for (const auto& p : platform::list_processes()) {
            for (const auto& a : p.args) {
                if (a.find(text_) != std::string::npos) {
                    out.push_back(p.pid);
                    break;
                }
            }
        }
        return out;
    }

private:
    std::string text_;
};

class LifecycleTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};
    Marker marker;

    std::unique_ptr<testing::WsClient> client(testing::Veskd& daemon) {
        auto c = std::make_unique<testing::WsClient>(daemon.port());
        auto result = c->authenticate(token);
        EXPECT_TRUE(result && result->success);
        return c;
    }
    std::unique_ptr<testing::WsClient> client() { return client(veskd); }

    static rq::NewSession script(const std::string& text) {
        rq::NewSession r;
        r.working_dir = "/";
        r.mode = wire::SessionMode::Pty;
        r.command = "/bin/sh";
        r.arguments = std::vector<std::string>{"-c", text};
        return r;
    }
    static wire::SessionInfo start(testing::WsClient& c, const std::string& text) {
        c.send(script(text));
        auto created = c.await_body<m::SessionCreated>(patience);
        EXPECT_TRUE(created);
        return created ? created->session : wire::SessionInfo{};
    }
    // A shell script whose processes ignore hang-up and TERM: only KILL ends
    // them. One of them left the program's session and process group.
    std::string stubborn_tree() const {
        auto s = marker.text();
        return fmt::format("setsid sh -c 'trap \"\" HUP TERM; exec sleep {0}' & "
                           "sh -c 'trap \"\" HUP TERM; exec sleep {0}' & "
                           "trap '' HUP TERM; echo started; sleep {0}; wait",
                           s);
    }
    bool listed(testing::WsClient& c, const Uuid& id) {
        c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto list = c.await_body<m::SessionList>(patience);
        EXPECT_TRUE(list);
        if (!list) return false;
        for (const auto& s : list->sessions) {
            if (s.id == id) return true;
        }
        return false;
    }
};

TEST_F(LifecycleTest, AProgramThatLeavesASetsidChildHoldingTheTerminalCompletesAtItsExit) {
    auto c = client();
    // The child keeps the terminal open; the program waits for a line so
    // that the client follows it before it ends.
    auto s = start(*c, fmt::format("setsid sleep {} & read line; echo bye; exit 4", marker.text()));
    c->send(rq::Attach{s.id});
    ASSERT_TRUE(c->await_body<m::Attached>(patience));
    ASSERT_TRUE(eventually([&] { return marker.running().size() == 2; })) << "sh and the setsid sleep";
    c->send(rq::SendPtyInput{s.id, "go\r", std::nullopt});
    auto completed = c->await_body<m::SessionCompleted>(patience);
    ASSERT_TRUE(completed) << "the session stays live while the child holds the terminal";
    EXPECT_EQ(completed->session_id, s.id);
    EXPECT_EQ(completed->exit_code, 4);
    EXPECT_FALSE(listed(*c, s.id));
    // The child lost its terminal and heard the hang-up.
    EXPECT_TRUE(eventually([&] { return marker.running().empty(); }));
}

TEST_F(LifecycleTest, KillAnswersOnceNothingOfTheProcessTreeRuns) {
    auto c = client();
    auto s = start(*c, stubborn_tree());
    ASSERT_TRUE(eventually([&] { return marker.running().size() == 4; })) << "the shell and the three sleeps";
    c->send(rq::KillSession{s.id});
    auto killed = c->await_body<m::SessionKilled>(patience);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->session_id, s.id);
    EXPECT_EQ(marker.running(), std::vector<std::uint32_t>{}) << "processes outlived session_killed";
    EXPECT_FALSE(listed(*c, s.id));
}

TEST_F(LifecycleTest, StopSignalsEndTheDaemonCleanlyAndLeaveNoSessionProgramBehind) {
    for (int signal_number : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        testing::Veskd daemon{token};
        auto c = client(daemon);
        start(*c, stubborn_tree());
        start(*c, fmt::format("exec sleep {}", marker.text()));
        ASSERT_TRUE(eventually([&] { return marker.running().size() == 5; }));
        EXPECT_EQ(daemon.stop(signal_number), 0) << "a clean stop";
        EXPECT_EQ(marker.running(), std::vector<std::uint32_t>{}) << "session programs outlived the daemon";
    }
}

TEST_F(LifecycleTest, AnEndedSessionsOutputAndExitCodeStayReadable) {
    auto c = client();
    auto s = start(*c, "read line; echo result-$((6*7)); exit 5");
    c->send(rq::SubscribeOutput{s.id, 0});
    c->send(rq::SendPtyInput{s.id, "go\r", std::nullopt});
    auto completed = c->await_body<m::SessionCompleted>(patience);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->exit_code, 5);
    EXPECT_FALSE(listed(*c, s.id));

    // Another client, later, reads what the program printed.
    auto later = client();
    later->send(rq::GetSessionHistory{s.id, std::nullopt, std::nullopt, 100});
    auto history = later->await_body<m::SessionHistory>(patience);
    ASSERT_TRUE(history) << "history of an ended session";
    std::string lines;
    for (const auto& l : history->lines) lines += l + "\n";
    EXPECT_NE(lines.find("result-42"), std::string::npos) << lines;
    later->send(rq::ExportSession{s.id});
    auto exported = later->await_body<m::SessionExport>(patience);
    ASSERT_TRUE(exported) << "export of an ended session";
    EXPECT_NE(exported->content.find("result-42"), std::string::npos) << exported->content;

    auto stranger = Uuid::random_v4();
    later->send(rq::ExportSession{stranger});
    auto unknown = later->await(K::SessionExport, patience);
    ASSERT_TRUE(unknown && unknown->get<m::Error>());
    EXPECT_EQ(unknown->get<m::Error>()->message, "session " + stranger.to_string() + " not found");
}

// A client that took a session's history and then subscribes hears what
// the program printed in between, also when the program ended meanwhile (a
// page opening an ssh that refuses at once): nothing between the two is
// lost, and nothing the history held comes again.
TEST_F(LifecycleTest, OutputBetweenHistoryAndSubscriptionReachesTheClient) {
    struct Heard {
        std::string text;
        bool completed = false;
    };
    // The output frames' text until `needle` came (and the completion, when
    // `until_completed`), or the stream stopped.
    auto hear = [](testing::WsClient& c, const std::string& needle, bool until_completed) {
        Heard heard;
        while (heard.text.find(needle) == std::string::npos || (until_completed && !heard.completed)) {
            auto f = c.next(patience);
            if (!f) break;
            if (f->binary) heard.text += output_frame_text(f->data);
            else if (f->kind() == K::SessionCompleted) heard.completed = true;
        }
        return heard;
    };
    for (bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "ended in between" : "running on");
        auto c = client();
        auto s = start(*c, fmt::format("echo before-$((2*3)); read line; echo between-$((6*7)){}", ends ? "; exit 3" : "; read more"));
        auto watcher = client();
        watcher->send(rq::SubscribeOutput{s.id, 0});
        ASSERT_NE(hear(*watcher, "before-6", false).text.find("before-6"), std::string::npos);
        c->send(rq::GetSessionHistory{s.id, std::nullopt, std::nullopt, 100});
        ASSERT_TRUE(c->await_body<m::SessionHistory>(patience));
        watcher->send(rq::SendPtyInput{s.id, "go\r", std::nullopt});
        auto watched = hear(*watcher, "between-42", ends);
        ASSERT_NE(watched.text.find("between-42"), std::string::npos) << watched.text;
        ASSERT_EQ(watched.completed, ends);

        c->send(rq::SubscribeOutput{s.id, std::nullopt});
        auto heard = hear(*c, "between-42", ends);
        EXPECT_NE(heard.text.find("between-42"), std::string::npos) << heard.text;
        EXPECT_EQ(heard.text.find("before-6"), std::string::npos) << heard.text;
        EXPECT_EQ(heard.completed, ends);
    }
}

TEST_F(LifecycleTest, OverLongTextsAreRefusedAndTheSessionListIsStillServed) {
    auto c = client();
    auto s = start(*c, fmt::format("exec sleep {}", marker.text()));
    // Far over every field's bound, yet under the size bound of a whole
    // request (which has its own test), so the field's own error is due.
    const std::string huge(512 * 1024, 'n');
    auto over = [](std::size_t limit) { return std::string(limit + 1, 'x'); };
    struct Case {
        const char* what;
        wire::ClientMessage request;
        K reply;
        std::string error;
    };
    auto named = script("true");
    named.name = over(max_session_name_bytes);
    auto tagged = script("true");
    tagged.tags = {over(max_session_tag_bytes)};
    const std::vector<Case> cases = {
        {"name", rq::RenameSession{s.id, huge}, K::SessionUpdated, "the session name is longer than 256 bytes"},
        {"name at creation", named, K::SessionCreated, "the session name is longer than 256 bytes"},
        {"tag", rq::TagSession{s.id, {"ok", over(max_session_tag_bytes)}}, K::SessionTagsUpdated,
         "a tag is longer than 64 bytes"},
        {"tag at creation", tagged, K::SessionCreated, "a tag is longer than 64 bytes"},
        {"tag count", rq::TagSession{s.id, std::vector<std::string>(max_session_tags + 1, "t")}, K::SessionTagsUpdated,
         "a session takes at most 32 tags"},
        {"attention reason", rq::SetSessionAttention{s.id, true, over(max_attention_reason_bytes), std::nullopt},
         K::SessionUpdated, "the attention reason is longer than 1024 bytes"},
        {"attention prompt", rq::SetSessionAttention{s.id, true, "ask", huge}, K::SessionUpdated,
         "the attention prompt is longer than 8192 bytes"},
        {"client name", rq::ClaimSession{s.id, huge, std::nullopt, {}, false}, K::SessionClaimed,
         "the client name is longer than 256 bytes"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c->send(k.request);
        auto reply = c->await(k.reply, patience);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->get<m::Error>()) << reply->diagnostic_text().substr(0, 200);
        EXPECT_EQ(reply->get<m::Error>()->message, k.error);
    }
    // At the bounds they are taken.
    c->send(rq::RenameSession{s.id, std::string(max_session_name_bytes, 'n')});
    ASSERT_TRUE(c->await_body<m::SessionUpdated>(patience));

    auto other = client();
    other->send(wire::ClientMessage(wire::RequestKind::ListSessions));
    auto list = other->await_body<m::SessionList>(patience);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->sessions.size(), 1u) << "the refused creations made nothing";
    EXPECT_EQ(list->sessions[0].name, std::string(max_session_name_bytes, 'n'));
    EXPECT_TRUE(list->sessions[0].tags.empty());
}

TEST(LifecycleFilesTest, ProgramsGetNoCredentialsAndTheDaemonsFilesArePrivate) {
    auto old_mask = ::umask(022);
    testing::Veskd daemon{token, "[cluster]\ncluster_token = \"cluster-secret\"\n",
                          {{"VESK_CLUSTER_TOKEN", "cluster-secret"},
                           {"TORMIL_CLUSTER_TOKEN", "cluster-secret"},
                           {"VESK_TOKEN", "node-secret"},
                           {"VESK_UPDATE_TOKEN", "update-secret"},
                           {"VESK_USER_SECRET", "user-secret"},
                           {"VESK_SESSION_ID", "00000000-0000-4000-8000-000000000000"},
                           {"VESK_TEAM_ID", "kept"}}};
    ::umask(old_mask);
    testing::WsClient c(daemon.port());
    ASSERT_TRUE(c.authenticate(token));
    rq::NewSession r;
    r.working_dir = daemon.home().string();
    r.mode = wire::SessionMode::Pty;
    r.command = "/bin/sh";
    r.arguments = std::vector<std::string>{"-c", "read line; env; umask; echo done-$((6*7))"};
    c.send(r);
    auto created = c.await_body<m::SessionCreated>(patience);
    ASSERT_TRUE(created);
    auto id = created->session.id;
    c.send(rq::SubscribeOutput{id, 0});
    c.send(rq::SendPtyInput{id, "go\r", std::nullopt});
    std::string text;
    while (text.find("done-42") == std::string::npos) {
        auto f = c.next(patience);
        ASSERT_TRUE(f) << text;
        if (f->binary) text.append(output_frame_text(f->data));
    }
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("VESK_SESSION_ID=" + id.to_string()), std::string::npos) << text;
    EXPECT_NE(text.find("TORMIL_SESSION_ID=" + id.to_string()), std::string::npos) << text;
    EXPECT_NE(text.find("VESK_TEAM_ID=kept"), std::string::npos) << text;
    EXPECT_NE(text.find("0022"), std::string::npos) << "programs get the starter's umask: " << text;

    auto mode = [](const std::filesystem::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    const auto& home = daemon.home();
    EXPECT_EQ(mode(home / "state/vesk"), 0700u);
    EXPECT_EQ(mode(home / "state/vesk/veskd.log"), 0600u);
    EXPECT_EQ(mode(home / "data/vesk"), 0700u);
    EXPECT_EQ(mode(home / "data/vesk/node_id"), 0600u);
}

}  // namespace
}  // namespace vesk::daemon
