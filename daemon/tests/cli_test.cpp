// The real `vesk` against a real veskd: the session subcommands end to end.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/testing/vesk_cli.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;
namespace m = wire::msg;
namespace rq = wire::req;

constexpr const char* token = "cli-test-token";

class CliTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};

    vesk::testing::SpawnOptions vesk(std::vector<std::string> args) {
        return testing::vesk_for(veskd, token, std::move(args));
    }
    // Polls the session list until the session has `count` attached clients.
    bool attached_clients_reach(const Uuid& id, std::uint32_t count) {
        testing::WsClient c(veskd.port());
        if (!c.authenticate(token)) return false;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
            auto list = c.await_body<m::SessionList>(30s);
            if (!list) return false;
            for (const auto& s : list->sessions) {
                if (s.id == id && s.attached_clients >= count) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    vesk::testing::ChildOutput run(std::vector<std::string> args) {
        auto out = vesk::testing::run(vesk(std::move(args)), 20s);
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        return out;
    }
    // `vesk` with its standard streams as a caller may leave them: closed
    // or pointed at a full device, through the shell's `redirection`.
    vesk::testing::SpawnOptions vesk_redirected(const std::string& redirection, std::vector<std::string> args) {
        auto options = vesk(std::move(args));
        options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection});
        return options;
    }
    // `vesk` writing into a pipe whose reader has already gone, as into a
    // `head` that has had its lines; its status follows on standard error
    // as "vesk=N" (141 when SIGPIPE ended it).
    vesk::testing::SpawnOptions vesk_into_gone_reader(bool sigpipe_ignored, std::vector<std::string> args) {
        auto options = vesk(std::move(args));
        std::string script = std::string(sigpipe_ignored ? "trap '' PIPE; " : "") +
                             "{ \"$0\" \"$@\"; echo \"vesk=$?\" >&2; } | true";
        options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", script});
        return options;
    }
    std::string new_session() {
        auto created = run({"new", "--dir", veskd.home().string()});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(created.stdout_text, match, std::regex("Session created: ([0-9a-f-]{36})")))
            << created.stdout_text;
        return match.size() > 1 ? match[1].str() : std::string();
    }
};

std::string write_failure(const std::string& cause) {
    return "Error: writing standard output\n\nCaused by:\n    " + cause + "\n";
}

TEST_F(CliTest, SessionSubcommandsEndToEnd) {
    auto created = run({"new", "--dir", veskd.home().string(), "--name", "demo"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(created.stdout_text, match, std::regex("Session created: ([0-9a-f-]{36})")))
        << created.stdout_text;
    std::string id = match[1];

    auto listed = run({"ls"});
    EXPECT_NE(listed.stdout_text.find(id + "   pty"), std::string::npos) << listed.stdout_text;

    auto sent = run({"send", "--detach", id, "echo hello-$((6*7))"});
    EXPECT_NE(sent.stdout_text.find("(detached)"), std::string::npos) << sent.stdout_text;
    std::string transcript;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (transcript.find("hello-42") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        transcript = run({"export", id}).stdout_text;
    }
    EXPECT_NE(transcript.find("hello-42"), std::string::npos) << transcript;

    auto tagged = run({"tag", id, "red", "blue"});
    EXPECT_EQ(tagged.stdout_text, "Session " + id + " tags: red, blue\n");
    // A tag that would clear the screen is shown, not obeyed.
    auto sneaky = run({"tag", id, "red\x1b[2J", "blue"});
    EXPECT_EQ(sneaky.stdout_text, "Session " + id + " tags: red\\x1b[2J, blue\n");

    // An attached stream ends when the session is killed; the kill waits
    // until the stream is attached.
    vesk::testing::Child attach(vesk({"attach", id}));
    ASSERT_TRUE(attached_clients_reach(*Uuid::parse(id), 1));
    auto killed = run({"kill", id});
    EXPECT_EQ(killed.stdout_text, "Session " + id + " killed.\n");
    auto attached = attach.wait(30s);
    EXPECT_EQ(attached.exit_code, 0);
    EXPECT_NE(attached.stderr_text.find("Attached to session " + id), std::string::npos) << attached.stderr_text;
    EXPECT_NE(attached.stderr_text.find("[session " + id + " completed"), std::string::npos) << attached.stderr_text;

    auto gone = vesk::testing::run(vesk({"kill", id}), 20s);
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_NE(gone.stderr_text.find("session " + id + " not found"), std::string::npos) << gone.stderr_text;
}

TEST_F(CliTest, OpenRunsAShellUntilItExits) {
    vesk::testing::Child open(vesk({"open", "--shell", "/bin/sh", "--dir", veskd.home().string()}));
    // Another client types into the new terminal.
    testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.authenticate(token));
    std::optional<Uuid> id;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!id && std::chrono::steady_clock::now() < deadline) {
        c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto list = c.await(wire::ServerKind::SessionList, 30s);
        ASSERT_TRUE(list && list->get<m::SessionList>());
        for (const auto& s : list->get<m::SessionList>()->sessions) {
            if (s.attached_clients > 0) id = s.id;
        }
        if (!id) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(id);
    c.send(rq::SendPtyInput{*id, "echo opened-$((6*7)); exit 3\r", std::nullopt});
    auto out = open.wait(30s);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_NE(out.stderr_text.find("Terminal opened: " + id->to_string() + " (/bin/sh)"), std::string::npos)
        << out.stderr_text;
    EXPECT_NE(out.stdout_text.find("opened-42"), std::string::npos) << out.stdout_text;
    EXPECT_NE(out.stderr_text.find("completed (exit code: Some(3))"), std::string::npos) << out.stderr_text;
}

// Results that reach no reader fail the command: a script must not take a
// lost table or transcript for one written.
TEST_F(CliTest, OutputThatCannotBeWrittenFailsTheCommand) {
    std::string id = new_session();
    struct Case {
        const char* name;
        const char* redirection;
        std::vector<std::string> args;
        std::string cause;
    } cases[] = {
        {"ls to a full device", ">/dev/full", {"ls"}, "No space left on device"},
        {"ls with its output closed", ">&-", {"ls"}, "Bad file descriptor"},
        {"export to a full device", ">/dev/full", {"export", id, "--format", "json"}, "No space left on device"},
        {"tag with its output closed", ">&-", {"tag", id, "red"}, "Bad file descriptor"},
        {"the guide to a full device", ">/dev/full", {"guide"}, "No space left on device"},
        {"help to a full device", ">/dev/full", {"--help"}, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = vesk::testing::run(vesk_redirected(c.redirection, c.args), 20s);
        EXPECT_EQ(out.exit_code, 1) << out.stderr_text;
        EXPECT_TRUE(out.stderr_text.ends_with(write_failure(c.cause))) << out.stderr_text;
    }
}

// An attached stream whose output goes nowhere ends at the first output
// rather than when the session does.
TEST_F(CliTest, AttachWhoseOutputGoesNowhereEnds) {
    std::string id = new_session();
    vesk::testing::Child attach(vesk_redirected(">/dev/full", {"attach", id}));
    ASSERT_TRUE(attached_clients_reach(*Uuid::parse(id), 1));
    testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    c.send(rq::SendPtyInput{*Uuid::parse(id), "echo out-$((6*7))\r", std::nullopt});
    auto out = attach.wait(60s);
    EXPECT_EQ(out.exit_code, 1) << out.stderr_text;
    EXPECT_TRUE(out.stderr_text.ends_with(write_failure("No space left on device"))) << out.stderr_text;
    // The session goes on without it.
    EXPECT_NE(run({"ls"}).stdout_text.find(id + "   pty      0"), std::string::npos);
}

// A stream whose reader has gone ends while the session is quiet, as a
// write there would end it: quietly by SIGPIPE, or where that signal is
// ignored with the write failure; it does not wait for output that may
// never come.
TEST_F(CliTest, StreamWhoseReaderHasGoneEndsWhileTheSessionIsQuiet) {
    std::string id = new_session();
    struct Case {
        const char* name;
        bool sigpipe_ignored;
        std::vector<std::string> args;
        std::string status;
    } cases[] = {
        {"attach", false, {"attach", id}, "vesk=141"},
        {"attach with SIGPIPE ignored", true, {"attach", id}, "vesk=1"},
        {"send without --detach", false, {"send", id, ""}, "vesk=141"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = vesk::testing::run(vesk_into_gone_reader(c.sigpipe_ignored, c.args), 60s);
        EXPECT_TRUE(out.stderr_text.ends_with(c.status + "\n")) << out.stderr_text;
        if (c.sigpipe_ignored) {
            EXPECT_NE(out.stderr_text.find(write_failure("Broken pipe")), std::string::npos) << out.stderr_text;
        } else {
            EXPECT_EQ(out.stderr_text.find("Error:"), std::string::npos) << out.stderr_text;
        }
    }
    // The session goes on without them.
    EXPECT_NE(run({"ls"}).stdout_text.find(id + "   pty      0"), std::string::npos);
}

// A daemon's log asked of a node it cannot take the request to is refused,
// not answered with its own log as if it were that node's.
TEST_F(CliTest, DaemonLogOfAnotherNodeIsNotThisNodesOwn) {
    auto own = run({"logs", "daemon", "--lines", "1"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(own.stderr_text, match, std::regex("\\[daemon log - node ([0-9a-f-]{36})\\]")))
        << own.stderr_text;
    const std::string node = match[1];
    std::string upper = node;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string node;
        int exit_code;
        std::string stderr_end;
    } cases[] = {
        {node, 0, "[daemon log - node " + node + "]\n"},
        {upper, 0, "[daemon log - node " + node + "]\n"},
        {"nope", 1, "Error: node nope is not this node, and this daemon has no cluster yet\n"},
        {"00000000-0000-0000-0000-000000000000", 1,
         "Error: node 00000000-0000-0000-0000-000000000000 is not this node, and this daemon has no cluster yet\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        auto out = vesk::testing::run(vesk({"logs", "daemon", "--lines", "1", "--node", c.node}), 20s);
        EXPECT_EQ(out.exit_code, c.exit_code) << out.stderr_text;
        EXPECT_TRUE(out.stderr_text.ends_with(c.stderr_end)) << out.stderr_text;
        if (c.exit_code != 0) EXPECT_EQ(out.stdout_text, "");
    }
}

// A closed standard input is no input: `file write` fails before it sends
// anything, instead of reading whatever file took the input's number.
TEST_F(CliTest, FileWriteWithItsInputClosedSendsNothing) {
    auto folder = veskd.home() / "project";
    std::filesystem::create_directories(folder);
    auto created = run({"project", "new", "--name", "p", "--dir", folder.string()});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(created.stdout_text, match, std::regex("Project created: ([0-9a-f-]{36})")))
        << created.stdout_text;
    auto out = vesk::testing::run(vesk_redirected("<&-", {"file", "write", match[1].str(), "written.txt"}), 20s);
    EXPECT_EQ(out.exit_code, 1) << out.stderr_text;
    EXPECT_TRUE(out.stderr_text.ends_with("Error: Bad file descriptor\n")) << out.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(folder / "written.txt"));
}

// A daemon's refusal of several lines (its own error report) is shown with
// its lines, not with them escaped onto one.
TEST_F(CliTest, RefusalOfSeveralLinesKeepsThem) {
    auto missing = (veskd.home() / "missing").string();
    auto out = vesk::testing::run(vesk({"new", "--dir", missing}), 20s);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.stderr_text.ends_with("Error: starting the session's program\n\nCaused by:\n    entering " +
                                          missing + ": No such file or directory\n"))
        << out.stderr_text;
}

}  // namespace
}  // namespace vesk::daemon
