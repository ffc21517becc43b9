// `vesk` as a program against the scripted fake daemon: exact standard
// output, standard error and exit status.

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tests/config_home.hpp"
#include "cli/tests/vesk_run.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::cli {
namespace {

namespace fake = vesk::testing;
using fake::FakeDaemon;
using fake::FakeScript;
using namespace cli::testing;

constexpr const char* sid = "11111111-2222-4333-8444-555555555555";
constexpr const char* other_sid = "99999999-2222-4333-8444-555555555555";

const std::string missing_token =
    "error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for this command\n"
    "       (no token found in the active profile or the local veskd config)\n"
    "       Save one: vesk profile add <name> --token <token> --host <host>\n";

std::string session_json(const char* id, const char* mode, const char* dir, int clients,
                         std::optional<std::string> name = std::nullopt) {
    return fmt::format(R"({{"id":"{}","name":{},"mode":"{}","working_dir":"{}","created_at":"2026-01-01T00:00:00Z",)"
                       R"("last_active":"2026-01-01T00:00:00Z","attached_clients":{}}})",
                       id, name ? "\"" + *name + "\"" : "null", mode, dir, clients);
}

std::string output_frame(std::uint8_t kind, std::string_view data, std::size_t cut = 0) {
    std::string out(1, static_cast<char>(kind));
    out.append(16, '\x11');
    out.append(7, '\0');
    out.push_back('\x05');
    out.append(data);
    out.resize(out.size() - cut);
    return out;
}

TEST(SessionCommands, PrintTheReplyOfEachRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> replies;
        std::string request;
        Expected expected;
    };
    const std::string table_header = "ID" + std::string(37, ' ') + "MODE" + std::string(5, ' ') + "CLIENTS  DIR\n";
    const Case cases[] = {
        {"ls, empty", {"ls"}, {R"({"type":"session_list","sessions":[]})"}, R"({"type":"list_sessions"})",
         {0, "No active sessions.\n", ""}},
        {"ls, two sessions",
         {"ls"},
         {fmt::format(R"({{"type":"session_list","sessions":[{},{}]}})", session_json(sid, "pty", "/w", 2),
                      session_json(other_sid, "adopted", "/a dir", 10))},
         R"({"type":"list_sessions"})",
         {0, table_header + sid + "   pty      2        /w\n" + other_sid + "   adopted  10       /a dir\n", ""}},
        {"new with a name",
         {"new", "--dir", "/", "--name", "build"},
         {fmt::format(R"({{"type":"session_created","session":{}}})", session_json(sid, "pty", "/", 0, "build"))},
         R"({"type":"new_session","working_dir":"/","mode":"pty","name":"build","arguments":null,"command":null,)"
         R"("project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,"provider":"claude",)"
         R"("resume_id":null,"hidden":false,"tags":[]})",
         {0, fmt::format("Session created: {}\n  Mode: Pty\n  Dir:  /\n  Name: build\n", sid), ""}},
        {"new without a name",
         {"new", "--dir", "/"},
         {fmt::format(R"({{"type":"session_created","session":{}}})", session_json(sid, "sdk", "/srv", 0))},
         "",
         {0, fmt::format("Session created: {}\n  Mode: Sdk\n  Dir:  /srv\n", sid), ""}},
        {"kill", {"kill", sid}, {fmt::format(R"({{"type":"session_killed","session_id":"{}"}})", sid)},
         fmt::format(R"({{"type":"kill_session","session_id":"{}"}})", sid),
         {0, fmt::format("Session {} killed.\n", sid), ""}},
        {"tag", {"tag", sid, "a", "b c"},
         {fmt::format(R"({{"type":"session_tags_updated","session_id":"{}","tags":["a","b c"]}})", sid)},
         fmt::format(R"({{"type":"tag_session","session_id":"{}","tags":["a","b c"]}})", sid),
         {0, fmt::format("Session {} tags: a, b c\n", sid), ""}},
        {"tag, cleared", {"tag", sid},
         {fmt::format(R"({{"type":"session_tags_updated","session_id":"{}","tags":[]}})", sid)},
         fmt::format(R"({{"type":"tag_session","session_id":"{}","tags":[]}})", sid),
         {0, fmt::format("Session {} tags cleared.\n", sid), ""}},
        {"export as text", {"export", sid},
         {fmt::format(R"({{"type":"session_export","session_id":"{}","filename":"s.md","content":"line\n"}})", sid)},
         fmt::format(R"({{"type":"export_session","session_id":"{}"}})", sid), {0, "line\n", ""}},
        {"export as json", {"export", sid, "--format", "json"},
         {fmt::format(R"({{"type":"session_export","session_id":"{}","filename":"s.md","content":"a\"b"}})", sid)}, "",
         {0, fmt::format(R"({{"content":"a\"b","filename":"s.md","session_id":"{}"}})", sid) + "\n", ""}},
        {"adopt with a pid", {"adopt", "--pid", "42", "--dir", "rel"},
         {fmt::format(R"({{"type":"session_created","session":{}}})", session_json(sid, "adopted", "/p", 1, "x"))},
         R"({"type":"adopt_session","pid":42,"name":null,"working_dir":"rel"})",
         {0, fmt::format("Session adopted: {}\n  PID:  42\n  Mode: Adopted\n  Dir:  /p\n  Name: x\n", sid), ""}},
        {"adopt refused by the daemon", {"adopt", "--pid", "7"}, {R"({"type":"error","message":"not an agent"})"},
         R"({"type":"adopt_session","pid":7,"name":null,"working_dir":null})",
         {1, "", "Error: not an agent\n"}},
        {"send, detached: the keepalive behind the input is answered", {"send", sid, "hello\n", "--detach"},
         {R"({"type":"keepalive_ack"})"},
         fmt::format(R"({{"type":"send_input","session_id":"{}","input":"hello\n"}})", sid),
         {0, fmt::format("Prompt sent to session {} (detached).\n", sid), ""}},
        {"send, detached, to a session the daemon does not know", {"send", sid, "hello", "--detach"},
         {R"({"type":"error","message":"session not found"})"}, "",
         {1, "", "Error: session not found\n"}},
        {"a daemon error", {"kill", sid}, {R"({"type":"error","message":"no such session"})"}, "",
         {1, "", "Error: no such session\n"}},
        {"notices are printed, pushes dropped", {"kill", sid},
         {fmt::format(R"({{"type":"output","session_id":"{}","seq":1,"data":"x"}})", sid),
          R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"slow",)"
          R"("detail":"3% left","session_id":null}})",
          fmt::format(R"({{"type":"session_killed","session_id":"{}"}})", sid)},
         "", {0, fmt::format("Session {} killed.\n", sid), "[warning] slow\n          3% left\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({answering(c.replies)});
        VeskRun vesk;
        expect_run(vesk(VeskRun::at(daemon, c.words)), c.expected);
        if (!c.request.empty()) {
            EXPECT_EQ(request_sent(daemon), c.request);
        }
    }
}

TEST(SessionCommands, StreamOutputUntilTheSessionStops) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<fake::FakeStep> pushes;
        Expected expected;
    };
    const std::string attached = fmt::format(R"({{"type":"attached","session_id":"{}"}})", sid);
    const std::string attached_line = fmt::format("Attached to session {}. Streaming output...\n", sid);
    const std::string completed_none =
        fmt::format(R"({{"type":"session_completed","session_id":"{}","exit_code":null}})", sid);
    const std::string completed_line = fmt::format("[session {} completed (exit code: None)]\n", sid);
    const Case cases[] = {
        {"attach: text, binary and completion",
         {"attach", sid},
         {fake::send_text(attached),
          fake::send_text(fmt::format(R"({{"type":"output","session_id":"{}","seq":1,"data":"abc"}})", sid)),
          fake::send_text(fmt::format(R"({{"type":"output","session_id":"{}","seq":2,"data":"ends\n"}})", sid)),
          fake::send_binary(output_frame(1, "bin\xff")), fake::send_binary(output_frame(1, "", 1)),
          fake::send_binary(output_frame(2, "other")), fake::send_binary(output_frame(1, "")),
          fake::send_text(fmt::format(R"({{"type":"session_completed","session_id":"{}","exit_code":3}})", other_sid))},
         {0, "abc\nends\n\nbin\xEF\xBF\xBD\n\n",
          attached_line + fmt::format("[session {} completed (exit code: Some(3))]\n", other_sid)}},
        {"attach: pushes, notices and raw text",
         {"attach", sid},
         {fake::send_text(attached), fake::send_text(fmt::format(R"({{"type":"session_killed","session_id":"{}"}})", sid)),
          fake::send_text("not json"),
          fake::send_text(R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged",)"
                          R"("message":"lag","session_id":")" + std::string(sid) + R"("}})"),
          fake::send_text(completed_none)},
         {0, "not json\n",
          attached_line + fmt::format("[server] SessionKilled {{ session_id: {} }}\n", sid) +
              fmt::format("[info] lag [{}]\n", sid) + completed_line}},
        {"send refused: an error in place of any output fails the command",
         {"send", sid, "hi"},
         {fake::send_text(R"({"type":"error","message":"session not found"})")},
         {1, "", "Error: session not found\n"}},
        {"send: an error after output ends the stream, status 0",
         {"send", sid, "hi"},
         {fake::send_text(fmt::format(R"({{"type":"output","session_id":"{}","seq":1,"data":"ok"}})", sid)),
          fake::send_text(R"({"type":"error","message":"gone"})")},
         {0, "ok\n", "error: gone\n"}},
        {"attach: an error push ends the stream, status 0",
         {"attach", sid},
         {fake::send_text(attached), fake::send_text(R"({"type":"error","message":"gone"})")},
         {0, "", attached_line + "error: gone\n"}},
        {"attach: the daemon closes before the session ended: status 1 and a line saying so",
         {"attach", sid},
         {fake::send_text(attached), fake::send_close()},
         {1, "", attached_line + "Error: the daemon closed the connection before the session ended\n"}},
        {"attach: the daemon's TCP connection drops",
         {"attach", sid},
         {fake::send_text(attached), fake::drop()},
         {1, "", attached_line + "Error: the daemon closed the connection before the session ended\n"}},
        {"attach refused", {"attach", sid}, {fake::send_text(R"({"type":"error","message":"no such session"})")},
         {1, "", "Error: no such session\n"}},
        {"send streams without attaching",
         {"send", sid, "hi"},
         {fake::send_text(fmt::format(R"({{"type":"output","session_id":"{}","seq":1,"data":"ok"}})", sid)),
          fake::send_text(completed_none)},
         {0, "ok\n", completed_line}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScript script = answering({});
        script.insert(script.end(), c.pushes.begin(), c.pushes.end());
        FakeDaemon daemon({script});
        VeskRun vesk;
        expect_run(vesk(VeskRun::at(daemon, c.words)), c.expected);
    }
}

TEST(SessionCommands, StreamRecordsHowTheConnectionEnded) {
    const std::string attached = fmt::format(R"({{"type":"attached","session_id":"{}"}})", sid);
    const struct {
        const char* name;
        fake::FakeStep end;
        const char* record;
    } cases[] = {
        {"a close frame", fake::send_close(), "WebSocket close frame received frame=code "},
        {"the TCP connection dropped", fake::drop(), "WebSocket stream ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScript script = answering({});
        script.push_back(fake::send_text(attached));
        script.push_back(c.end);
        FakeDaemon daemon({script});
        VeskRun vesk;
        vesk.env["SPDLOG_LEVEL"] = "debug";
        auto got = vesk(VeskRun::at(daemon, {"attach", sid}));
        EXPECT_EQ(got.exit_code, 1);
        EXPECT_NE(got.stderr_text.find(c.record), std::string::npos) << got.stderr_text;
    }
}

TEST(SessionCommands, OpenSendsTheShellThenAttaches) {
    const std::string opened = fmt::format(R"({{"type":"terminal_opened","session":{}}})", session_json(sid, "pty", "/", 1));
    const std::string head = fmt::format("Terminal opened: {} (/bin/zsh)\nAttaching... Press Ctrl+C to detach.\n", sid);
    struct Case {
        const char* name;
        std::optional<std::string> shell_env;
        std::vector<std::string> extra;
        std::string command;
        std::string after_attach;
        Expected expected;
    };
    const Case cases[] = {
        {"$SHELL; the daemon closing before the session ended fails it", "/bin/zsh", {}, "/bin/zsh", fmt::format(R"({{"type":"attached","session_id":"{}"}})", sid),
         {1, "", head + "Error: the daemon closed the connection before the session ended\n"}},
        {"no $SHELL", std::nullopt, {}, "/bin/sh", fmt::format(R"({{"type":"attached","session_id":"{}"}})", sid),
         {1, "", fmt::format("Terminal opened: {} (/bin/sh)\nAttaching... Press Ctrl+C to detach.\n", sid) + "Error: the daemon closed the connection before the session ended\n"}},
        {"--shell", "/bin/zsh", {"--shell", "fish"}, "fish",
         R"({"type":"error","message":"busy"})",
         {1, "", fmt::format("Terminal opened: {} (fish)\nAttaching... Press Ctrl+C to detach.\n", sid) +
                     "Error: attach error: busy\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok), fake::expect_frame(),
                            fake::send_text(opened), fake::expect_frame(), fake::send_text(c.after_attach),
                            fake::send_close()}});
        VeskRun vesk;
        vesk.env["SHELL"] = c.shell_env;
        std::vector<std::string> words = {"open", "--dir", "/"};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        expect_run(vesk(VeskRun::at(daemon, words)), c.expected);
        EXPECT_EQ(request_sent(daemon, 1),
                  fmt::format(R"({{"type":"open_terminal","working_dir":"/","command":"{}","args":null,"name":null}})",
                              c.command));
        EXPECT_EQ(request_sent(daemon, 2), fmt::format(R"({{"type":"attach","session_id":"{}"}})", sid));
    }
}

TEST(Runner, BannerOnlyWhenTheDaemonNamesVersionAndPlatform) {
    FakeDaemon daemon({answering({R"({"type":"session_list","sessions":[]})"}, true)});
    VeskRun vesk;
    expect_run(vesk(VeskRun::at(daemon, {"ls"})),
               {0, "No active sessions.\n", "Connected to veskd v1.14.0 (linux-x64)\n"});
}

TEST(Runner, AuthSendsTheTokenAsACommandLineClient) {
    FakeDaemon daemon({answering({R"({"type":"session_list","sessions":[]})"})});
    VeskRun vesk;
    vesk(VeskRun::at(daemon, {"ls"}));
    EXPECT_EQ(request_sent(daemon, 0),
              R"({"type":"auth","token":"t","client_name":null,"prefer_leader":false,)"
              R"("client_kind":{"kind":"cli","platform":"linux-x64"}})");
}

TEST(Runner, MissingTokenEndsBeforeAnyConnection) {
    FakeDaemon daemon({answering({})});
    const std::string port = std::to_string(daemon.port());
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"ls"}, {"kill", sid}, {"attach", sid}, {"open"}, {"export", sid}}) {
        SCOPED_TRACE(words[0]);
        VeskRun vesk;
        std::vector<std::string> all = {"--host", "127.0.0.1", "--port", port};
        all.insert(all.end(), words.begin(), words.end());
        expect_run(vesk(all), {1, "", missing_token});
    }
    EXPECT_EQ(daemon.accepted(), 0);
}

TEST(Runner, TokenComesFromTheEnvironmentOrTheActiveProfile) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string profiles;
        std::vector<std::string> options;
        std::string token_sent;
    };
    const Case cases[] = {
        {"VESK_TOKEN", {{"VESK_TOKEN", "from-env"}}, "", {}, "from-env"},
        {"TORMIL_TOKEN wins over VESK_TOKEN", {{"VESK_TOKEN", "v"}, {"TORMIL_TOKEN", "t"}}, "", {}, "t"},
        {"the default profile", {}, "default = \"home\"\n[profiles.home]\nhost = \"127.0.0.1\"\ntoken = \"p\"\n", {},
         "p"},
        {"the option over the profile", {}, "default = \"home\"\n[profiles.home]\ntoken = \"p\"\n",
         {"--token", "o"}, "o"},
        {"--profile picks another", {}, "default = \"a\"\n[profiles.a]\ntoken = \"a\"\n[profiles.b]\ntoken = \"b\"\n",
         {"--profile", "b"}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({answering({R"({"type":"session_list","sessions":[]})"})});
        VeskRun vesk;
        for (const auto& [name, value] : c.env) vesk.env[name] = value;
        if (!c.profiles.empty()) {
            std::filesystem::create_directories(vesk.config_home() / "vesk");
            std::ofstream(vesk.config_home() / "vesk" / "profiles.toml") << c.profiles;
        }
        std::vector<std::string> words = {"--host", "127.0.0.1", "--port", std::to_string(daemon.port())};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("ls");
        expect_run(vesk(words), {0, "No active sessions.\n", ""});
        EXPECT_NE(request_sent(daemon, 0).find(fmt::format(R"("token":"{}")", c.token_sent)), std::string::npos);
    }
}

TEST(Runner, TheLocalDaemonsTokenGoesOnlyToALoopbackTarget) {
    FakeDaemon daemon({answering({R"({"type":"session_list","sessions":[]})"})});
    VeskRun vesk;
    vesk.write_config("token = \"local\"\n" + VeskRun::update_table(closed_update_source));
    const std::string port = std::to_string(daemon.port());

    expect_run(vesk({"--host", "127.0.0.1", "--port", port, "ls"}), {0, "No active sessions.\n", ""});
    EXPECT_NE(request_sent(daemon, 0).find(R"("token":"local")"), std::string::npos);

    // Found but withheld: the message says so, and how to pass one.
    const std::string withheld =
        "error: --token (or TORMIL_TOKEN/VESK_TOKEN env var) is required for this command\n"
        "       (the local veskd config has a token, but it is sent only to this machine's own daemon)\n"
        "       Pass one with --token, TORMIL_TOKEN/VESK_TOKEN, or a profile: "
        "vesk profile add <name> --token <token> --host <host>\n";
    expect_run(vesk({"--host", "daemon.invalid", "--port", port, "ls"}), {1, "", withheld});
    expect_run(vesk({"--nodes", "127.0.0.1:" + port, "ls"}), {1, "", withheld});
    EXPECT_EQ(daemon.accepted(), 1);
}

TEST(Runner, BrokenProfilesFileIsAnEmptyOne) {
    VeskRun vesk;
    std::filesystem::create_directories(vesk.config_home() / "vesk");
    std::ofstream(vesk.config_home() / "vesk" / "profiles.toml") << "default = [";
    FakeDaemon daemon({answering({})});
    expect_run(vesk({"--host", "127.0.0.1", "--port", std::to_string(daemon.port()), "ls"}), {1, "", missing_token});
}

TEST(Runner, ConnectionFailureIsReportedWithItsChain) {
    VeskRun vesk;
    auto port = std::to_string(fake::free_loopback_port());
    auto got = vesk({"--host", "127.0.0.1", "--port", port, "--token", "t", "ls"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stdout_text, "");
    EXPECT_EQ(got.stderr_text.rfind(fmt::format("Error: failed to connect to daemon at ws://127.0.0.1:{}/ws\n\nCaused by:\n",
                                                port),
                                    0),
              0u)
        << got.stderr_text;

    FakeDaemon refusing({{fake::expect_frame(), fake::send_text(R"({"type":"auth_result","success":false})")}});
    expect_run(vesk({"--host", "127.0.0.1", "--port", std::to_string(refusing.port()), "--token", "t", "ls"}),
               {1, "", "Error: authentication failed: unknown\n"});
}

TEST(Runner, SelfUpdateRunsBeforeAnyTokenOrConnection) {
    VeskRun vesk;
    expect_run(vesk({"update", "--from", "http://updates.example/"}),
               {1, "Fetching update manifest from http://updates.example/manifest.json\u2026\n",
                "Error: fetching manifest from http://updates.example/manifest.json\n\nCaused by:\n    refusing to "
                "fetch update from non-https URL http://updates.example/manifest.json\n"});
}

TEST(Runner, LogRecordsGoToStandardError) {
    FakeDaemon daemon({answering({R"({"type":"session_list","sessions":[]})"})});
    VeskRun vesk;
    vesk.env["SPDLOG_LEVEL"] = std::nullopt;
    auto got = vesk(VeskRun::at(daemon, {"ls"}));
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.stdout_text, "No active sessions.\n");
    EXPECT_NE(got.stderr_text.find("vesk: listing sessions"), std::string::npos) << got.stderr_text;
    EXPECT_NE(got.stderr_text.find("connecting to daemon addr=127.0.0.1:"), std::string::npos);
}

// Under the default filter the log shares standard error with the result:
// a daemon's refusal is said there once, and "Error: " stands once before it.
TEST(Runner, ADaemonRefusalIsSaidOnceUnderTheDefaultFilter) {
    const std::string refusal = R"({"type":"error","message":"session not found"})";
    const struct {
        const char* name;
        std::vector<std::string> words;
        std::string last_line;
    } cases[] = {
        {"a request's answer", {"kill", sid}, "Error: session not found\n"},
        {"the answer to attach", {"attach", sid}, "Error: session not found\n"},
        {"a cluster request", {"cluster-status"}, "Error: session not found\n"},
        {"rename-node, which prints its own line", {"rename-node", sid, "beta"}, "error: session not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({answering({refusal})});
        VeskRun vesk;
        vesk.env["SPDLOG_LEVEL"] = std::nullopt;
        auto got = vesk(VeskRun::at(daemon, c.words));
        EXPECT_EQ(got.exit_code, 1);
        EXPECT_TRUE(got.stderr_text.ends_with(c.last_line)) << got.stderr_text;
        const auto first = got.stderr_text.find("session not found");
        EXPECT_EQ(got.stderr_text.find("session not found", first + 1), std::string::npos) << got.stderr_text;
        EXPECT_NE(got.stderr_text.find("connecting to daemon"), std::string::npos) << got.stderr_text;
    }
}

}  // namespace
}  // namespace vesk::cli
