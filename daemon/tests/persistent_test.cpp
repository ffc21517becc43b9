// Sessions kept across a daemon restart (`persistent_sessions = true`),
// against a real veskd and real terminals: the shell runs on, its output goes
// on without a gap or a repeat, and a session whose terminal holder ends is
// reported as ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/sessions/holder.hpp"
#include "daemon/sessions/journal.hpp"
#include "daemon/sessions/output.hpp"
#include "daemon/testing/ws_client.hpp"
#include "platform/processes.hpp"
#include "platform/pty.hpp"
#include "platform/run.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/projects.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;
namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;

constexpr const char* token = "persistent-test-token";
// Waits for what must happen, however loaded the machine is.
constexpr auto patience = 30s;

bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool running(int pid) {
    for (const auto& p : platform::list_processes()) {
        if (static_cast<int>(p.pid) == pid) return true;
    }
    return false;
}

// The terminal holder of session `id`, 0 when none runs (yet: the holder
// starts detached and may not have started its program when the session has).
int holder_of(const Uuid& id) {
    for (const auto& p : platform::list_processes()) {
        if (p.args.size() == 4 && p.args[1] == "--hold" && p.args[2].find(id.to_string()) != std::string::npos) {
            return static_cast<int>(p.pid);
        }
    }
    return 0;
}

// The address of a socket named `name` in the abstract namespace.
std::pair<sockaddr_un, socklen_t> abstract_address(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

// A socket listening at `path`, in place of whatever was there; -1 when
// it cannot be made.
int listen_at(const fs::path& path) {
    fs::remove(path);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// One client's view of a session's output: the text and every frame's seq.
struct Output {
    std::string text;
    std::vector<std::uint64_t> seqs;

    // Reads until `needle` has come (false when it did not).
    bool read_until(testing::WsClient& c, const std::string& needle) {
        while (text.find(needle) == std::string::npos) {
            auto f = c.next(patience);
            if (!f) return false;
            if (!f->binary) continue;
            seqs.push_back(output_frame_seq(f->data));
            text.append(output_frame_text(f->data));
        }
        return true;
    }
    // Every frame once, in order, from `first`.
    void expect_unbroken_from(std::uint64_t first) const {
        ASSERT_FALSE(seqs.empty());
        EXPECT_EQ(seqs.front(), first);
        for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << "at frame " << i;
    }
};

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Agent sessions run fake providers from the agents' fixtures: OpenCode's
// turns end, Claude's never do.
testing::Veskd::Environment with_fake_providers() {
    const char* path = std::getenv("PATH");
    std::string fixtures = VESK_AGENT_FIXTURES;
    return {{"PATH", fixtures + "/opencode:" + fixtures + "/hang:" + (path ? path : "/usr/bin:/bin")}};
}

class PersistentSessionsTest : public ::testing::Test {
protected:
    testing::Veskd daemon{token, "persistent_sessions = true\ndefault_pty_shell = \"/bin/sh\"\n", with_fake_providers()};
    std::vector<Uuid> sessions;

    // Kept sessions outlive the test's daemon: their holders are killed
    // (which hangs up their terminals).
    ~PersistentSessionsTest() override {
        daemon.stop();
        for (const auto& id : sessions) {
            if (int pid = holder_of(id)) ::kill(pid, SIGKILL);
        }
    }

    fs::path saved_dir() const { return daemon.home() / "data/vesk/sessions"; }
    fs::path holders_dir() const { return daemon.home() / "run/vesk/holders"; }
    // Where the daemon saved that the holder of `id` listens.
    std::optional<HolderPlace> place_of(const Uuid& id) const {
        std::ifstream in(saved_dir() / (id.to_string() + ".holder"), std::ios::binary);
        return HolderPlace::read(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    std::unique_ptr<testing::WsClient> client() {
        auto c = std::make_unique<testing::WsClient>(daemon.port());
        auto result = c->authenticate(token);
        EXPECT_TRUE(result && result->success);
        return c;
    }
    // A shell with echo off, so that only what it prints comes out (input
    // sent before `stty` ran is echoed: what a test waits for is computed).
    Uuid start_shell(testing::WsClient& c) {
        rq::NewSession r;
        r.working_dir = "/";
        r.mode = wire::SessionMode::Pty;
        r.command = "/bin/sh";
        r.arguments = std::vector<std::string>{"-c", "stty -echo; exec sh"};
        r.name = "kept shell";
        r.cols = 100;
        r.rows = 30;
        c.send(r);
        auto created = c.await_body<m::SessionCreated>(patience);
        EXPECT_TRUE(created);
        if (!created) return {};
        sessions.push_back(created->session.id);
        return created->session.id;
    }
    Uuid start_agent(testing::WsClient& c, wire::AgentProvider provider) {
        c.send(rq::NewSession{.working_dir = daemon.home().string(),
                              .mode = wire::SessionMode::Sdk,
                              .name = "agent",
                              .provider = provider});
        auto created = c.await_body<m::SessionCreated>(patience);
        EXPECT_TRUE(created);
        return created ? created->session.id : Uuid{};
    }
    std::string history_of(testing::WsClient& c, const Uuid& id) {
        c.send(rq::GetSessionHistory{id, std::nullopt, std::nullopt, std::nullopt});
        auto history = c.await_body<m::SessionHistory>(patience);
        EXPECT_TRUE(history) << "no history of " << id.to_string();
        std::string out;
        if (history) {
            for (const auto& l : history->lines) out += l + "\n";
        }
        return out;
    }
    // The pid of the shell of session `id`, which it prints with `tag`.
    int shell_pid(testing::WsClient& c, const Uuid& id, const std::string& tag) {
        Output out;
        c.send(rq::SubscribeOutput{id, 0});
        c.send(rq::SendPtyInput{id, "echo " + tag + "-$((6*7))-$$.\r", std::nullopt});
        auto marker = tag + "-42-";
        if (!out.read_until(c, marker) || !out.read_until(c, ".")) return 0;
        auto at = out.text.find(marker) + marker.size();
        return std::atoi(out.text.substr(at, out.text.find('.', at) - at).c_str());
    }
    // Whether session `id` answers input from its same shell (`pid`).
    bool answers(testing::WsClient& c, const Uuid& id, int pid, const std::string& tag) {
        c.send(rq::SubscribeOutput{id, std::nullopt});
        c.send(rq::SendPtyInput{id, "echo " + tag + "-$((6*7))-$$.\r", std::nullopt});
        Output out;
        return out.read_until(c, fmt::format("{}-42-{}.", tag, pid));
    }
    // A kept shell, its pid, and the daemon stopped.
    std::pair<Uuid, int> shell_left_running() {
        Uuid id;
        int shell = 0;
        {
            auto c = client();
            id = start_shell(*c);
            shell = shell_pid(*c, id, "before");
        }
        EXPECT_EQ(daemon.stop(), 0);
        return {id, shell};
    }
    bool is_listed(testing::WsClient& c, const Uuid& id) {
        auto now = listed(c);
        return std::find(now.begin(), now.end(), id) != now.end();
    }

    // What the daemon keeps of a session's output for the next one.
    // Read as the next daemon reads it: a text the terminal gave in two
    // reads is split across two frames, and only their texts join up.
    std::string on_disk(const Uuid& id) {
        constexpr std::size_t all_of_it = 64 * 1024 * 1024;
        std::string out;
        for (const auto& [seq, text] : OutputJournal::read(saved_dir(), id, all_of_it)) out += text;
        return out;
    }
    std::vector<wire::SessionInfo> list(testing::WsClient& c) {
        c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto list = c.await_body<m::SessionList>(patience);
        EXPECT_TRUE(list);
        return list ? list->sessions : std::vector<wire::SessionInfo>{};
    }
    std::vector<Uuid> listed(testing::WsClient& c) {
        std::vector<Uuid> out;
        for (const auto& s : list(c)) out.push_back(s.id);
        return out;
    }
};

TEST_F(PersistentSessionsTest, AShellRunsOnAcrossARestartAndItsOutputGoesOnWithoutAGapOrARepeat) {
    auto flag = daemon.home() / "print-now";
    Uuid id;
    std::string shell_pid;
    std::uint64_t last_seq = 0;
    {
        auto c = client();
        id = start_shell(*c);
        c->send(rq::SubscribeOutput{id, 0});
        Output before;
        c->send(rq::SendPtyInput{id, "echo before-$((6*7)) pid-$$.\r", std::nullopt});
        ASSERT_TRUE(before.read_until(*c, "before-42 pid-"));
        ASSERT_TRUE(before.read_until(*c, "."));
        auto at = before.text.find("before-42 pid-") + 14;
        shell_pid = before.text.substr(at, before.text.find('.', at) - at);
        // Printed once the daemon is gone: it waits in the terminal.
        c->send(rq::SendPtyInput{
            id,
            fmt::format("(while [ ! -e {0} ]; do sleep 0.05; done; echo while-away-$((6*7)); touch {0}.done) &\r",
                        flag.string()),
            std::nullopt});
        c->send(rq::SendPtyInput{id, "echo settled\r", std::nullopt});
        ASSERT_TRUE(before.read_until(*c, "settled"));
        before.expect_unbroken_from(1);
        last_seq = before.seqs.back();
    }
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(running(std::stoi(shell_pid))) << "the shell outlives the daemon";
    std::ofstream(flag).put('\n');
    ASSERT_TRUE(eventually([&] { return fs::exists(flag.string() + ".done"); }));
    daemon.restart();

    auto c = client();
    auto sessions_now = list(*c);
    ASSERT_EQ(sessions_now.size(), 1u);
    EXPECT_EQ(sessions_now[0].id, id);
    EXPECT_EQ(sessions_now[0].name, "kept shell");
    EXPECT_EQ(sessions_now[0].pty_cols, 100);
    EXPECT_EQ(sessions_now[0].pty_rows, 30);
    c->send(rq::GetSessionHistory{id, std::nullopt, std::nullopt, 100});
    auto history = c->await_body<m::SessionHistory>(patience);
    ASSERT_TRUE(history);
    std::string scrollback;
    for (const auto& l : history->lines) scrollback += l + "\n";
    EXPECT_NE(scrollback.find("before-42 pid-" + shell_pid), std::string::npos) << scrollback;

    // The client takes the stream up where it left it, and the same shell
    // still reads its input.
    Output after;
    c->send(rq::SubscribeOutput{id, last_seq});
    c->send(rq::SendPtyInput{id, "echo after-$((6*7)) pid-$$.\r", std::nullopt});
    ASSERT_TRUE(after.read_until(*c, "after-42 pid-" + shell_pid + ".")) << after.text;
    after.expect_unbroken_from(last_seq + 1);
    EXPECT_EQ(count_of(after.text, "while-away-42"), 1u) << after.text;
    EXPECT_EQ(count_of(after.text, "before-42"), 0u) << after.text;

    // Killed, it leaves neither its shell nor its holder behind.
    int holder = 0;
    EXPECT_TRUE(eventually([&] { return (holder = holder_of(id)) != 0; }));
    c->send(rq::KillSession{id});
    ASSERT_TRUE(c->await_body<m::SessionKilled>(patience));
    EXPECT_FALSE(running(std::stoi(shell_pid)));
    EXPECT_TRUE(eventually([&] { return holder_of(id) == 0; })) << "holder " << holder;
    EXPECT_FALSE(fs::exists(holder_socket(daemon.home() / "run/vesk/holders", id)));
    EXPECT_TRUE(listed(*c).empty());
}

// A daemon killed outright (SIGKILL, the OOM killer) saves nothing at its
// end: what its kept sessions printed is on disk already, for the next one.
// Once right after the start, once after a session was taken back from a
// clean stop (whose saved output is older than what followed it).
TEST_F(PersistentSessionsTest, AKilledDaemonLeavesWhatItsSessionsPrintedToTheNextOne) {
    struct Step {
        const char* word;
        int signal;
    };
    const std::vector<Step> steps = {{"first", SIGKILL}, {"second", SIGTERM}, {"third", SIGKILL}};
    Uuid id;
    {
        auto c = client();
        id = start_shell(*c);
    }
    std::string shell_pid;
    std::uint64_t last_seq = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].word);
        {
            auto c = client();
            Output out;
            c->send(rq::SubscribeOutput{id, last_seq});
            c->send(rq::SendPtyInput{id, fmt::format("echo {}-$((6*7)) pid-$$.\r", steps[i].word), std::nullopt});
            ASSERT_TRUE(out.read_until(*c, fmt::format("{}-42 pid-", steps[i].word))) << out.text;
            ASSERT_TRUE(out.read_until(*c, ".")) << out.text;
            auto at = out.text.find("pid-") + 4;
            auto pid = out.text.substr(at, out.text.find('.', at) - at);
            if (i == 0) shell_pid = pid;
            EXPECT_EQ(pid, shell_pid) << "the same shell runs on";
            last_seq = out.seqs.back();
        }
        // Written behind the terminal's reading: a kill loses what its
        // writer had not reached yet.
        auto printed = fmt::format("{}-42 pid-{}", steps[i].word, shell_pid);
        ASSERT_TRUE(eventually([&] { return on_disk(id).find(printed) != std::string::npos; }));
        ASSERT_EQ(daemon.stop(steps[i].signal), steps[i].signal == SIGKILL ? 128 + SIGKILL : 0);
        daemon.restart();

        auto c = client();
        ASSERT_EQ(listed(*c), std::vector<Uuid>{id});
        auto history = history_of(*c, id);
        for (std::size_t j = 0; j <= i; ++j) {
            EXPECT_NE(history.find(fmt::format("{}-42 pid-{}", steps[j].word, shell_pid)), std::string::npos)
                << steps[j].word << " is missing from the history:\n" << history;
        }
        // A client that attaches anew is replayed the same, seqs unbroken up
        // to the last frame the killed daemon sent.
        Output replay;
        c->send(rq::SubscribeOutput{id, 0});
        ASSERT_TRUE(replay.read_until(*c, fmt::format("{}-42 pid-{}.", steps[i].word, shell_pid))) << replay.text;
        replay.expect_unbroken_from(replay.seqs.front());
        EXPECT_EQ(replay.seqs.back(), last_seq);
    }
}

// What is kept on disk for a killed daemon is bounded as the ring is: three
// rings of output leave at most two and a little, and the newest of it.
TEST_F(PersistentSessionsTest, WhatIsKeptForAKilledDaemonIsBoundedAsTheRingIs) {
    constexpr std::uintmax_t ring_bytes = 4 * 1024 * 1024;
    auto c = client();
    auto id = start_shell(*c);
    c->send(rq::SendPtyInput{id, fmt::format("yes 0123456789abcdef | head -c {}; echo done-$((6*7))\r", 3 * ring_bytes),
                             std::nullopt});
    ASSERT_TRUE(eventually([&] { return on_disk(id).find("done-42") != std::string::npos; }));
    c.reset();
    auto kept_bytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(daemon.home() / "data/vesk/sessions")) {
            if (entry.path().filename().string().starts_with(id.to_string())) bytes += entry.file_size();
        }
        return bytes;
    };
    ASSERT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    EXPECT_GE(kept_bytes(), ring_bytes);
    EXPECT_LE(kept_bytes(), 2 * ring_bytes + 1024 * 1024);
    daemon.restart();

    c = client();
    auto history = history_of(*c, id);
    EXPECT_NE(history.find("done-42"), std::string::npos) << history.substr(0, 200);
    EXPECT_NE(history.find("0123456789abcdef"), std::string::npos) << history.substr(0, 200);
}

// A flood is on disk whole and in order for a daemon after a kill, its last
// frames too: none of them waits for more output to be written.
TEST_F(PersistentSessionsTest, AFloodIsOnDiskWholeAndInOrderForTheNextDaemon) {
    constexpr int lines = 200000;  // about 1.3 MB: many reads, within one ring
    std::string printed;
    for (int i = 1; i <= lines; ++i) printed += fmt::format("{}\r\n", i);
    printed += "done-42";
    auto c = client();
    auto id = start_shell(*c);
    c->send(rq::SendPtyInput{id, fmt::format("seq 1 {}; echo done-$((6*7))\r", lines), std::nullopt});
    ASSERT_TRUE(eventually([&] { return on_disk(id).find("done-42") != std::string::npos; }));
    EXPECT_NE(on_disk(id).find(printed), std::string::npos) << "the journal lost or reordered output";
    ASSERT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
    daemon.restart();

    c = client();
    Output replay;
    c->send(rq::SubscribeOutput{id, 0});
    ASSERT_TRUE(replay.read_until(*c, "done-42")) << replay.text.substr(0, 200);
    EXPECT_NE(replay.text.find(printed), std::string::npos) << "the next daemon replays it changed";
    replay.expect_unbroken_from(replay.seqs.front());
}

// Stopped at once, the daemon waits for the new session's holder to run:
// a holder slower to start than the next daemon is to ask it (a loaded
// machine, an instrumented build) must not lose the session.
TEST_F(PersistentSessionsTest, ASessionStartedJustBeforeAStopComesBack) {
    Uuid id;
    {
        auto c = client();
        id = start_shell(*c);
    }
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_NE(holder_of(id), 0) << "the daemon left before the session's holder ran";
    daemon.restart();

    auto c = client();
    ASSERT_EQ(listed(*c), std::vector<Uuid>{id});
    Output out;
    c->send(rq::SubscribeOutput{id, 0});
    c->send(rq::SendPtyInput{id, "echo back-$((6*7))\r", std::nullopt});
    EXPECT_TRUE(out.read_until(*c, "back-42")) << out.text;
}

TEST_F(PersistentSessionsTest, ASessionKeepsItsProjectAcrossARestart) {
    Uuid id, project;
    {
        auto c = client();
        c->send(rq::CreateProject{.name = "kept", .working_dir = daemon.home().string()});
        auto made = c->await_body<m::ProjectCreated>(patience);
        ASSERT_TRUE(made);
        project = made->project.id;
        c->send(rq::NewSession{.mode = wire::SessionMode::Pty, .project_id = project});
        auto created = c->await_body<m::SessionCreated>(patience);
        ASSERT_TRUE(created);
        id = created->session.id;
        sessions.push_back(id);
        EXPECT_EQ(created->session.project_id, project);
    }
    ASSERT_EQ(daemon.stop(), 0);
    daemon.restart();
    auto c = client();
    auto now = list(*c);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, id);
    EXPECT_EQ(now[0].project_id, project);
}

TEST_F(PersistentSessionsTest, ASessionWhoseHolderEndsIsReportedAsEnded) {
    auto c = client();
    auto id = start_shell(*c);
    Output out;
    c->send(rq::SubscribeOutput{id, 0});
    c->send(rq::SendPtyInput{id, "echo pid-$((6*7))-$$.\r", std::nullopt});
    ASSERT_TRUE(out.read_until(*c, "pid-42-"));
    ASSERT_TRUE(out.read_until(*c, "."));
    auto at = out.text.find("pid-42-") + 7;
    int shell = std::stoi(out.text.substr(at, out.text.find('.', at) - at));
    int holder = 0;
    ASSERT_TRUE(eventually([&] { return (holder = holder_of(id)) != 0; }));
    ::kill(holder, SIGKILL);

    auto completed = c->await_body<m::SessionCompleted>(patience);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->session_id, id);
    EXPECT_TRUE(listed(*c).empty());
    EXPECT_TRUE(eventually([&] { return !running(shell); })) << "the shell outlived its session";
}

TEST_F(PersistentSessionsTest, ASessionWhoseHolderEndedWhileTheDaemonWasStoppedComesBackEndedWithItsOutput) {
    Uuid id;
    {
        auto c = client();
        id = start_shell(*c);
        Output out;
        c->send(rq::SubscribeOutput{id, 0});
        c->send(rq::SendPtyInput{id, "echo printed-$((6*7))\r", std::nullopt});
        ASSERT_TRUE(out.read_until(*c, "printed-42"));
    }
    ASSERT_EQ(daemon.stop(), 0);
    int holder = 0;
    ASSERT_TRUE(eventually([&] { return (holder = holder_of(id)) != 0; }));
    ::kill(holder, SIGKILL);
    ASSERT_TRUE(eventually([&] { return holder_of(id) == 0; }));
    daemon.restart();

    auto c = client();
    EXPECT_TRUE(listed(*c).empty());
    c->send(rq::ExportSession{id});
    auto exported = c->await_body<m::SessionExport>(patience);
    ASSERT_TRUE(exported) << "the ended session's output";
    EXPECT_NE(exported->content.find("printed-42"), std::string::npos) << exported->content;
}

// Agent sessions have no terminal a holder could keep: a restart ends them as
// it does without kept sessions (a turn in flight with them, their
// transcripts still readable), and the terminal sessions beside them come
// back.
TEST_F(PersistentSessionsTest, AgentSessionsEndAtARestartWithTheirHistoryAndTerminalSessionsComeBack) {
    Uuid shell, idle_agent, busy_agent;
    int provider = 0;
    std::uint64_t last_seq = 0;
    {
        auto c = client();
        shell = start_shell(*c);
        c->send(rq::SubscribeOutput{shell, 0});
        Output out;
        c->send(rq::SendPtyInput{shell, "echo kept-$((6*7))\r", std::nullopt});
        ASSERT_TRUE(out.read_until(*c, "kept-42"));
        last_seq = out.seqs.back();

        idle_agent = start_agent(*c, wire::AgentProvider::OpenCode);
        c->send(rq::SendInput{.session_id = idle_agent, .input = "finish this"});
        auto idle = c->await_body<m::AgentIdle>(patience);
        ASSERT_TRUE(idle);
        EXPECT_EQ(idle->session_id, idle_agent);

        busy_agent = start_agent(*c, wire::AgentProvider::Claude);
        c->send(rq::SendInput{.session_id = busy_agent, .input = "never ends"});
        for (;;) {
            auto message = c->await(wire::ServerKind::AgentEvent, patience);
            ASSERT_TRUE(message && message->get<m::AgentEvent>())
                << "the hanging turn never started: " << (message ? message->diagnostic_text() : "nothing");
            const auto* event = message->get<m::AgentEvent>();
            const auto* init = std::get_if<wire::agent_event::Init>(&event->event);
            // The fake's agent session id names its pid.
            if (!init || !init->session_id || !init->session_id->starts_with("hanging-")) continue;
            provider = std::stoi(init->session_id->substr(8));
            break;
        }
        ASSERT_TRUE(running(provider));
    }
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_TRUE(eventually([&] { return !running(provider); })) << "the turn in flight outlived the daemon";
    daemon.restart();

    auto c = client();
    EXPECT_EQ(listed(*c), std::vector<Uuid>{shell});
    auto idle_history = history_of(*c, idle_agent);
    EXPECT_NE(idle_history.find("finish this"), std::string::npos) << idle_history;
    EXPECT_NE(idle_history.find("prompt had 11 bytes"), std::string::npos) << idle_history;
    auto busy_history = history_of(*c, busy_agent);
    EXPECT_NE(busy_history.find("never ends"), std::string::npos) << busy_history;
    EXPECT_NE(busy_history.find(fmt::format("hanging-{}", provider)), std::string::npos) << busy_history;
    c->send(rq::SendInput{.session_id = idle_agent, .input = "again"});
    auto refused = c->await(wire::ServerKind::AgentIdle, patience);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), wire::ServerKind::Error) << "an ended agent session took a turn";

    // The shell came back and reads on where its output stopped.
    Output after;
    c->send(rq::SubscribeOutput{shell, last_seq});
    c->send(rq::SendPtyInput{shell, "echo back-$((6*7))\r", std::nullopt});
    ASSERT_TRUE(after.read_until(*c, "back-42")) << after.text;
    after.expect_unbroken_from(last_seq + 1);
}

// Another program of the user in a holder's place: it answers like a holder
// and names a pid of its own. The daemon signals only the pid it started,
// so that one is never signalled (the session comes back ended).
TEST_F(PersistentSessionsTest, AProgramInAHoldersPlaceIsNeitherBelievedNorAPidItNamesSignalled) {
    auto c = client();
    auto id = start_shell(*c);
    int holder = 0;
    ASSERT_TRUE(eventually([&] { return (holder = holder_of(id)) != 0; }));
    c.reset();
    daemon.stop();

    vesk::testing::Child bystander({.argv = {"/bin/sleep", "600"}});
    auto path = daemon.home() / "run/vesk/holders" / (id.to_string() + ".sock");
    int listener = listen_at(path);
    ASSERT_GE(listener, 0);
    std::atomic<int> asked{0};
    std::thread impostor([&] {
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            char line[64] = {};
            if (::recv(fd, line, sizeof line - 1, 0) > 0) {
                ++asked;
                // The bystander's pid, with a descriptor standing for the terminal.
                auto text = std::to_string(bystander.pid());
                iovec io{text.data(), text.size()};
                int fake = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                msghdr msg{};
                msg.msg_iov = &io;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                cmsghdr* cm = CMSG_FIRSTHDR(&msg);
                cm->cmsg_level = SOL_SOCKET;
                cm->cmsg_type = SCM_RIGHTS;
                cm->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(cm), &fake, sizeof fake);
                ::sendmsg(fd, &msg, MSG_NOSIGNAL);
                ::close(fake);
            }
            ::close(fd);
        }
    });

    daemon.restart();
    auto after = client();
    after->send(rq::KillSession{id});
    after->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    EXPECT_TRUE(after->await(wire::ServerKind::KeepaliveAck, patience));
    after.reset();
    daemon.stop();
    ::shutdown(listener, SHUT_RDWR);
    impostor.join();
    ::close(listener);
    int status = 0;
    EXPECT_EQ(::waitpid(bystander.pid(), &status, WNOHANG), 0) << "a pid the impostor named was signalled";
    // Not even asked: the daemon speaks only to holders of its own program.
    EXPECT_EQ(asked, 0);
    if (holder) ::kill(holder, SIGKILL);
}

// Another program of the user goes through the daemon's folders while it is
// stopped: it renames or removes every socket file it finds there, the
// holders' folder with them, and tries to take the holder's name for
// itself. The holder has no file to lose and keeps its name: the session
// comes back running, its output going on.
TEST_F(PersistentSessionsTest, ASessionComesBackThoughAnotherProgramRenamedOrRemovedWhatItFoundOfItsHolder) {
    struct Tamper {
        const char* name;
        bool remove;
    };
    const Tamper tampers[] = {{"renamed", false}, {"removed", true}};
    for (const auto& tamper : tampers) {
        SCOPED_TRACE(tamper.name);
        auto [id, shell] = shell_left_running();
        ASSERT_NE(shell, 0);
        auto place = place_of(id);
        EXPECT_TRUE(place) << "no place saved for the holder of " << id.to_string();

        std::error_code ec;
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(daemon.home() / "run", ec)) {
            if (entry.is_socket(ec)) found.push_back(entry.path());
        }
        for (const auto& path : found) {
            if (tamper.remove) fs::remove(path, ec);
            else fs::rename(path, path.string() + ".moved", ec);
        }
        fs::rename(holders_dir(), holders_dir().string() + ".moved", ec);

        if (place) {
            EXPECT_EQ(place->pid, holder_of(id));
            int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto [addr, length] = abstract_address(place->name);
            EXPECT_NE(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), length), 0) << "the holder's name was free";
            EXPECT_EQ(errno, EADDRINUSE);
            ::close(squatter);
        }

        daemon.restart();
        auto c = client();
        EXPECT_TRUE(is_listed(*c, id));
        EXPECT_TRUE(answers(*c, id, shell, "after")) << "the same shell reads on";
    }
}

// A holder that does not answer when the daemon starts (stopped, here) is
// not taken for gone while it runs: its session is asked for again and
// comes back once the holder answers.
TEST_F(PersistentSessionsTest, ASessionWhoseHolderDoesNotAnswerAtTheStartComesBackOnceItDoes) {
    auto [id, shell] = shell_left_running();
    ASSERT_NE(shell, 0);
    int holder = holder_of(id);
    ASSERT_NE(holder, 0);
    ASSERT_EQ(::kill(holder, SIGSTOP), 0);
    daemon.restart();
    auto c = client();
    EXPECT_TRUE(running(shell));
    ASSERT_EQ(::kill(holder, SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return is_listed(*c, id); })) << "the session never came back";
    EXPECT_TRUE(answers(*c, id, shell, "after")) << "the same shell reads on";
    EXPECT_EQ(holder_of(id), holder);
}

// Asks the holder listening under `name` for its terminal as whoever calls
// it: what came back (bytes, or 0 or less), with how many descriptors.
std::pair<ssize_t, int> ask_holder(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto [addr, length] = abstract_address(name);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    // It may have closed the connection already: the ask is then refused
    // at once.
    [[maybe_unused]] auto asked = ::send(fd, "take\n", 5, MSG_NOSIGNAL);
    char text[32];
    iovec io{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    auto got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    int descriptors = 0;
    for (cmsghdr* cm = got > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; cm; cm = CMSG_NXTHDR(&msg, cm)) {
        descriptors += static_cast<int>((cm->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    }
    ::close(fd);
    return {got, descriptors};
}

// The holder's socket has no file whose folder keeps others out: it speaks
// to no program but the daemon's own, whoever connects. (Another user is
// asked from a child that became `nobody`, which needs root.)
TEST_F(PersistentSessionsTest, AHolderRefusesAConnectionFromAnotherProgramOrUser) {
    auto c = client();
    auto id = start_shell(*c);
    int shell = shell_pid(*c, id, "before");
    ASSERT_NE(shell, 0);
    auto place = place_of(id);
    ASSERT_TRUE(place);
    ASSERT_TRUE(place->path.empty()) << "a socket file: " << place->path;
    // Until the holder runs, the socket still shows the daemon that made it.
    auto [addr, length] = abstract_address(place->name);
    EXPECT_TRUE(eventually([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ucred peer{};
        socklen_t peer_length = sizeof peer;
        bool holder = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
                      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) == 0 && peer.pid == place->pid;
        ::close(fd);
        return holder;
    })) << "the saved place names another process than the one listening";
    EXPECT_EQ(place->pid, holder_of(id));

    struct Asker {
        const char* name;
        bool other_user;
    };
    for (const auto& asker : {Asker{"another program of the user", false}, Asker{"another user", true}}) {
        SCOPED_TRACE(asker.name);
        if (asker.other_user && ::geteuid() != 0) continue;
        if (!asker.other_user) {
            auto [got, descriptors] = ask_holder(place->name);
            EXPECT_LE(got, 0) << "the holder answered";
            EXPECT_EQ(descriptors, 0);
            continue;
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t nobody = 65534;
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
            auto [got, descriptors] = ask_holder(place->name);
            ::_exit(got > 0 ? 1 : descriptors > 0 ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the holder answered; 2: it handed descriptors; 3: no setuid";
    }
    EXPECT_TRUE(answers(*c, id, shell, "still")) << "the session goes on";
}

// The holder died while no daemon ran, and its pid went to another process:
// the start time saved with it tells them apart, so the session is not held
// up as running but comes back ended (with its output), and the other
// process is never signalled.
TEST_F(PersistentSessionsTest, AHoldersPidTakenByAnotherProcessDoesNotKeepItsSessionRunning) {
    auto [id, shell] = shell_left_running();
    ASSERT_NE(shell, 0);
    auto place = place_of(id);
    ASSERT_TRUE(place);
    ::kill(place->pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return holder_of(id) == 0; }));
    // Another process with the holder's pid: the place is made to name it.
    vesk::testing::Child bystander({.argv = {"/bin/sleep", "600"}});
    place->pid = bystander.pid();
    {
        std::ofstream out(saved_dir() / (id.to_string() + ".holder"), std::ios::binary | std::ios::trunc);
        out << place->text();
    }
    daemon.restart();
    auto c = client();
    EXPECT_FALSE(is_listed(*c, id));
    c->send(rq::ExportSession{id});
    auto exported = c->await_body<m::SessionExport>(patience);
    ASSERT_TRUE(exported) << "the session was not taken for ended";
    EXPECT_NE(exported->content.find(fmt::format("before-42-{}.", shell)), std::string::npos) << exported->content;
    int status = 0;
    EXPECT_EQ(::waitpid(bystander.pid(), &status, WNOHANG), 0) << "the process with the holder's pid was signalled";
}

// What an older daemon left: a saved record with no place beside it, its
// holder listening on <runtime>/holders/<id>.sock. Made here of a shell of
// the test's own on a real terminal, held by a real holder started as that
// daemon started them; the record is a real one, naming that shell. Found
// at its socket file, it comes back; with the file moved away, it is not
// taken for ended while its holder runs, and comes back once the file does.
TEST_F(PersistentSessionsTest, ASessionAnOlderDaemonKeptIsFoundAtItsSocketFile) {
    struct Row {
        const char* name;
        bool moved;
    };
    for (const auto& row : {Row{"found at its socket file", false}, Row{"its socket file moved away and back", true}}) {
        SCOPED_TRACE(row.name);
        auto [id, first_shell] = shell_left_running();
        ASSERT_NE(first_shell, 0);
        int first_holder = holder_of(id);
        ASSERT_NE(first_holder, 0);
        ::kill(first_holder, SIGKILL);
        ASSERT_TRUE(eventually([&] { return holder_of(id) == 0; }));
        fs::remove(saved_dir() / (id.to_string() + ".holder"));

        auto shell = platform::Pty::spawn(
            {.argv = {"/bin/sh", "-c", "stty -echo; exec sh"}, .working_dir = "/", .size = {.cols = 100, .rows = 30}});
        ASSERT_TRUE(shell) << shell.error().report();
        // As that daemon did: whatever was left at the path goes first.
        auto path = holder_socket(holders_dir(), id);
        int listener = listen_at(path);
        ASSERT_GE(listener, 0);
        int link[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
        auto holder = platform::start_detached(
            {vesk::testing::built_program("veskd").string(), "--hold", path.string(), std::to_string(shell->pid())},
            {shell->master_fd(), listener, link[1]});
        ::close(listener);
        ::close(link[1]);
        ASSERT_TRUE(holder);
        EXPECT_TRUE(await_holder_start(link[0], std::chrono::steady_clock::now() + patience));
        shell->close_master();

        // The saved record names our shell.
        auto saved = saved_dir() / (id.to_string() + ".session");
        std::vector<std::string> lines;
        {
            std::ifstream in(saved, std::ios::binary);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 5u);
        lines[2] = std::to_string(shell->pid());
        {
            std::ofstream out(saved, std::ios::binary | std::ios::trunc);
            for (const auto& line : lines) out << line << '\n';
        }
        auto moved = path.string() + ".moved";
        if (row.moved) fs::rename(path, moved);

        daemon.restart();
        auto c = client();
        if (row.moved) {
            EXPECT_FALSE(is_listed(*c, id));
            c->send(rq::ExportSession{id});
            auto exported = c->await(wire::ServerKind::SessionExport, patience);
            ASSERT_TRUE(exported);
            EXPECT_EQ(exported->kind(), wire::ServerKind::Error) << "the session was taken for ended";
            EXPECT_TRUE(running(shell->pid()));
            EXPECT_TRUE(running(*holder));
            fs::rename(moved, path);
            EXPECT_TRUE(eventually([&] { return is_listed(*c, id); })) << "the session never came back";
        }
        EXPECT_TRUE(is_listed(*c, id));
        EXPECT_TRUE(answers(*c, id, shell->pid(), "kept")) << "the older daemon's session reads on";
        c->send(rq::KillSession{id});
        EXPECT_TRUE(c->await_body<m::SessionKilled>(patience));
        EXPECT_TRUE(eventually([&] { return !fs::exists(path); })) << "its holder ended and took its socket file along";
        ::close(link[0]);
        // Both are the test's children: gone means reaped here.
        auto reaped = [](int pid) {
            int status = 0;
            return eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        };
        EXPECT_TRUE(reaped(shell->pid())) << "the shell outlived its session";
        EXPECT_TRUE(reaped(*holder)) << "the holder outlived its session";
        if (int left = holder_of(id)) ::kill(left, SIGKILL);
    }
}

// A kept program that ends while no daemon runs leaves its holder for the
// next daemon a while; one that never comes would leave it forever.
TEST_F(PersistentSessionsTest, AHolderWhoseProgramEndedWhileNoDaemonRanEndsByItselfOrIsCollected) {
    for (bool daemon_comes_back : {true, false}) {
        SCOPED_TRACE(daemon_comes_back ? "the next daemon collects it" : "no daemon comes");
        auto [id, shell] = shell_left_running();
        ASSERT_NE(shell, 0);
        int holder = 0;
        ASSERT_TRUE(eventually([&] { return (holder = holder_of(id)) != 0; }));
        ::kill(shell, SIGKILL);
        ASSERT_TRUE(eventually([&] { return !running(shell); }));
        if (daemon_comes_back) {
            daemon.restart();
            auto c = client();
            // It may be taken back first and then seen to have ended.
            EXPECT_TRUE(eventually([&] { return !is_listed(*c, id); })) << "the ended program's session stays listed";
            EXPECT_TRUE(eventually([&] { return !running(holder); })) << "the next daemon left the holder running";
            continue;
        }
        // Far above how long a holder waits: only a hang ends this wait.
        auto deadline = std::chrono::steady_clock::now() + 10min;
        while (running(holder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(running(holder)) << "the holder outlived its program with no daemon to end it";
    }
}

}  // namespace
}  // namespace vesk::daemon
