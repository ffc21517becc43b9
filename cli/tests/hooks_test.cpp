// The agent hooks: `vesk internal name-session | stop | notify-state` against
// the fake daemon, with hook input on a pipe, with --transcript and with a
// terminal on standard input; and the readers of hook input and transcripts.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/run/hook_input.hpp"
#include "cli/tests/vesk_run.hpp"
#include "platform/pty.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using fake::FakeDaemon;

#define SESSION "11111111-2222-4333-8444-555555555555"
#define OTHER "22222222-2222-4333-8444-555555555555"
#define TEAM "33333333-2222-4333-8444-555555555555"

const std::string no_ids_env[] = {"TORMIL_SESSION_ID", "VESK_SESSION_ID", "TORMIL_TEAM_ID", "VESK_TEAM_ID",
                                  "TORMIL_TEAM_ROLE", "VESK_TEAM_ROLE"};

class HookRun : public VeskRun {
public:
    HookRun() {
        for (const auto& name : no_ids_env) env[name] = std::nullopt;
    }
};

std::string session_updated(const char* id) {
    return fmt::format(R"({{"type":"session_updated","session":{{"id":"{}","name":"n","mode":"pty","working_dir":"/",)"
                       R"("created_at":"2026-01-01T00:00:00Z","last_active":"2026-01-01T00:00:00Z","attached_clients":0}}}})",
                       id);
}

// A transcript whose last text reply is "second", then a tool call and a line still being written.
std::filesystem::path write_transcript(const std::filesystem::path& dir) {
    auto path = dir / "t.jsonl";
    std::ofstream(path) << R"({"type":"user","text":"hi"})" "\n"
                        << R"({"type":"assistant","message":{"content":[{"type":"text","text":"first"}]}})" "\n"
                        << "\xff\xfe not text\n"
                        << R"({"type":"assistant","text":"top","message":{"content":[{"type":"tool_use"},{"text":"second"}]}})" "\n"
                        << R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})" "\n"
                        << R"({"type":"assistant","message":{"content":[{"text":"unfini)";
    return path;
}

TEST(HookInput, ReadersOfTheTranscript) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> lines = {
        {R"({"type":"assistant","message":{"content":[{"text":"a"}]}})", "a"},
        {R"({"type":"assistant","text":"top","message":{"content":[{"text":"inner"}]}})", "inner"},
        {R"({"type":"assistant","text":"top","message":{"content":[{"text":1}]}})", "top"},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})", std::nullopt},
        {R"({"type":"user","text":"x"})", std::nullopt},
        {R"({"type":"Assistant","text":"x"})", std::nullopt},
        {R"({"type":"assistant","text":"x"} trailing)", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& [line, want] : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(assistant_text_of_line(line), want);
    }
    vesk::testing::TempDir dir;
    auto found = last_assistant_text(write_transcript(dir.path()));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "second");
    std::ofstream(dir / "empty.jsonl");
    EXPECT_EQ(*last_assistant_text(dir / "empty.jsonl"), std::nullopt);
    auto missing = last_assistant_text(dir / "none.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "opening transcript " + (dir / "none.jsonl").string());
    EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory"});
}

TEST(HookInput, ReadersOfTheHookInput) {
    EXPECT_FALSE(parse_hook_input(R"({"a":1} {"b":2})"));
    EXPECT_FALSE(parse_hook_input("not json"));
    EXPECT_TRUE(parse_hook_input("{\"a\":1}\n  "));
    EXPECT_EQ(transcript_path_of(parse_hook_input(R"({"transcript_path":"  /x/t.jsonl \n"})")),
              std::filesystem::path("/x/t.jsonl"));
    EXPECT_EQ(transcript_path_of(parse_hook_input(R"({"transcript_path":"   "})")), std::nullopt);
    EXPECT_EQ(transcript_path_of(parse_hook_input(R"({"transcript_path":7})")), std::nullopt);
    EXPECT_EQ(transcript_path_of(parse_hook_input(R"(["transcript_path"])")), std::nullopt);
    vesk::testing::TempDir dir;
    auto path = write_transcript(dir.path());
    auto input = parse_hook_input(fmt::format(R"({{"transcript_path":"{}"}})", path.string()));
    EXPECT_EQ(hook_transcript(std::nullopt, input), "second");
    EXPECT_EQ(hook_transcript("given", input), "given");
    EXPECT_EQ(hook_transcript(std::nullopt, parse_hook_input(R"({"transcript_path":"/none"})")), std::nullopt);
    EXPECT_EQ(transcript_result(std::nullopt), std::nullopt);
}

struct HookCase {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> stdin_text;
    std::vector<std::string> replies;
    std::string request;  // empty: nothing may be sent (no connection at all)
    Expected expected;
};

void run_hook_cases(const std::vector<HookCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({answering(c.replies)});
        HookRun vesk;
        vesk.stdin_text = c.stdin_text;
        for (const auto& [k, v] : c.env) vesk.env[k] = v;
        std::vector<std::string> words = {"--host", "127.0.0.1", "--port", std::to_string(daemon.port()), "--token", "t",
                                          "internal"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        expect_run(vesk(words), c.expected);
        if (c.request.empty()) {
            EXPECT_EQ(daemon.accepted(), 0);
        } else {
            EXPECT_EQ(request_sent(daemon), c.request);
        }
    }
}

TEST(InternalHooks, NameSession) {
    run_hook_cases({
        {"no session anywhere: nothing, even with an empty name", {"name-session", "--name", ""}, {}, {}, {}, "",
         {0, "", ""}},
        {"a session variable that is no UUID counts as none", {"name-session", "--name", "x"},
         {{"VESK_SESSION_ID", "nope"}}, {}, {}, "", {0, "", ""}},
        {"a blank name", {"name-session", "--name", " \t"}, {{"VESK_SESSION_ID", SESSION}}, {}, {}, "",
         {1, "", "Error: session name cannot be empty\n"}},
        {"trimmed; another session's update does not end the wait",
         {"name-session", "--name", "  build fix \n"},
         {{"VESK_SESSION_ID", SESSION}},
         {},
         {session_updated(OTHER), session_updated(SESSION)},
         R"({"type":"rename_session","session_id":")" SESSION R"(","name":"build fix"})",
         {0, "", ""}},
        {"--session-id over the variable; a daemon error",
         {"name-session", "--name", "x", "--session-id", OTHER},
         {{"VESK_SESSION_ID", SESSION}},
         {},
         {R"({"type":"error","message":"session not found"})"},
         R"({"type":"rename_session","session_id":")" OTHER R"(","name":"x"})",
         {1, "", "Error: session not found\n"}},
        {"a session the daemon does not know: its session_unknown ends the wait",
         {"name-session", "--name", "x"},
         {{"VESK_SESSION_ID", SESSION}},
         {},
         {R"({"type":"session_unknown","session_id":")" OTHER R"("})",
          R"({"type":"session_unknown","session_id":")" SESSION R"("})"},
         R"({"type":"rename_session","session_id":")" SESSION R"(","name":"x"})",
         {1, "", "Error: session not found\n"}},
    });
}

TEST(InternalHooks, Stop) {
    vesk::testing::TempDir dir;
    const std::string transcript = write_transcript(dir.path()).string();
    const std::string ack = R"({"type":"worker_result_received","team_id":")" TEAM R"(","worker_session_id":")" SESSION
                            R"(","success":null,"reported_at":"2026-01-01T00:00:00Z"})";
    auto report = [](const std::string& success, const std::string& result) {
        return fmt::format(R"({{"type":"report_worker_result","team_id":")" TEAM R"(","worker_session_id":")" SESSION
                           R"(","success":{},"result":{},"reported_via":"stop_hook_fallback"}})",
                           success, result);
    };
    const std::map<std::string, std::optional<std::string>> worker = {{"VESK_TEAM_ID", TEAM},
                                                                     {"VESK_SESSION_ID", SESSION}};
    auto with = [&](std::map<std::string, std::optional<std::string>> extra) {
        auto env = worker;
        for (auto& [k, v] : extra) env[k] = v;
        return env;
    };
    run_hook_cases({
        {"a leader reports nothing", {"stop"}, with({{"VESK_TEAM_ROLE", "leader"}}), "{}", {}, "", {0, "", ""}},
        {"Leader with a capital L is no leader", {"stop", "--transcript", transcript},
         with({{"VESK_TEAM_ROLE", "Leader"}}), {}, {ack}, report("null", R"("second")"), {0, "", ""}},
        {"the TORMIL_ role is read first", {"stop", "--transcript", transcript},
         with({{"TORMIL_TEAM_ROLE", "worker"}, {"VESK_TEAM_ROLE", "leader"}}), {}, {ack}, report("null", R"("second")"),
         {0, "", ""}},
        {"no team: nothing", {"stop"}, {{"VESK_SESSION_ID", SESSION}}, "{}", {}, "", {0, "", ""}},
        {"a team but no session", {"stop", "--team-id", TEAM}, {}, "{}", {}, "",
         {1, "", "Error: missing --session-id and VESK_SESSION_ID env\n"}},
        {"--failure sends false; the hook input's path is trimmed",
         {"stop", "--failure"},
         worker,
         fmt::format(R"({{"transcript_path":"  {}  "}})", transcript),
         {ack},
         report("false", R"("second")"),
         {0, "", ""}},
        {"an unreadable transcript sends null; a daemon error still succeeds",
         {"stop", "--transcript", (dir / "missing.jsonl").string()},
         worker,
         {},
         {R"({"type":"error","message":"no such team"})"},
         report("null", "null"),
         {0, "", ""}},
        {"no hook input at all", {"stop"}, worker, "", {ack}, report("null", "null"), {0, "", ""}},
    });
}

TEST(InternalHooks, NotifyState) {
    vesk::testing::TempDir dir;
    const std::string transcript = write_transcript(dir.path()).string();
    auto attention = [](const char* waiting, const std::string& reason, const std::string& prompt) {
        return fmt::format(R"({{"type":"set_session_attention","session_id":")" SESSION
                           R"(","waiting":{},"reason":{},"prompt":{}}})",
                           waiting, reason, prompt);
    };
    const std::map<std::string, std::optional<std::string>> in_session = {{"VESK_SESSION_ID", SESSION}};
    run_hook_cases({
        {"no session: nothing", {"notify-state"}, {}, "{}", {}, "", {0, "", ""}},
        {"--idle clears everything", {"notify-state", "--idle", "--reason", "r", "--prompt", "p"}, in_session,
         R"({"message":"ignored"})", {}, attention("false", "null", "null"), {0, "", ""}},
        {"waiting by default; the hook's message trimmed", {"notify-state", "--reason", "question"}, in_session,
         R"({"message":"  Proceed?\n"})", {}, attention("true", R"("question")", R"("Proceed?")"), {0, "", ""}},
        {"a blank message falls back to the transcript", {"notify-state", "--waiting"}, in_session,
         fmt::format(R"({{"message":"  ","transcript_path":"{}"}})", transcript), {},
         attention("true", "null", R"("second")"), {0, "", ""}},
        {"the transcript path is used untrimmed", {"notify-state", "--waiting"}, in_session,
         fmt::format(R"({{"transcript_path":" {}"}})", transcript), {}, attention("true", "null", "null"),
         {0, "", ""}},
        {"--prompt as given, even empty", {"notify-state", "--prompt", ""}, in_session, R"({"message":"m"})", {},
         attention("true", "null", R"("")"), {0, "", ""}},
        {"input that is not JSON is no input", {"notify-state"}, in_session, "not json", {},
         attention("true", "null", "null"), {0, "", ""}},
    });
    // An unreachable daemon is no failure.
    HookRun vesk;
    vesk.env["VESK_SESSION_ID"] = SESSION;
    auto port = std::to_string(vesk::testing::free_loopback_port());
    expect_run(vesk({"--host", "127.0.0.1", "--port", port, "--token", "t", "internal", "notify-state", "--idle"}),
               {0, "", ""});
}

TEST(InternalHooks, TheDaemonAddressVariableWinsOverTheOptions) {
    FakeDaemon daemon({answering({})});
    HookRun vesk;
    vesk.env["VESK_SESSION_ID"] = SESSION;
    vesk.env["VESK_DAEMON_SOCKET"] = daemon.address();
    auto port = std::to_string(vesk::testing::free_loopback_port());
    expect_run(vesk({"--port", port, "--token", "t", "internal", "notify-state", "--idle"}), {0, "", ""});
    EXPECT_EQ(request_sent(daemon),
              R"({"type":"set_session_attention","session_id":")" SESSION R"(","waiting":false,"reason":null,"prompt":null})");
}

// A person at a terminal is never waited for: with a terminal on standard
// input, `stop` reports at once with no result.
TEST(InternalHooks, ATerminalOnStandardInputIsNotRead) {
    FakeDaemon daemon({answering({R"({"type":"team_updated","team":null})"})});
    platform::PtyOptions options;
    options.argv = {vesk::testing::built_program("vesk").string(), "--host", "127.0.0.1", "--port",
                    std::to_string(daemon.port()), "--token", "t", "internal", "stop"};
    options.working_dir = std::filesystem::current_path();
    for (const auto& name : no_ids_env) options.env[name] = std::nullopt;
    options.env["VESK_TEAM_ID"] = TEAM;
    options.env["VESK_SESSION_ID"] = SESSION;
    options.env["SPDLOG_LEVEL"] = "off";
    auto pty = platform::Pty::spawn(options);
    ASSERT_TRUE(pty) << pty.error().message();
    EXPECT_EQ(request_sent(daemon),
              R"({"type":"report_worker_result","team_id":")" TEAM R"(","worker_session_id":")" SESSION
              R"(","success":null,"result":null,"reported_via":"stop_hook_fallback"})");
    // Drain the terminal until the program ends; it must end without any
    // input. The end is taken from the exit watch, not from the terminal:
    // the terminal hangs up before the process can be reaped.
    int exit_watch = platform::open_exit_watch(pty->pid());
    ASSERT_GE(exit_watch, 0);
    std::optional<int> code;
    bool terminal_open = true;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !code && std::chrono::steady_clock::now() < deadline;) {
        pollfd fds[2] = {{exit_watch, POLLIN, 0}, {terminal_open ? pty->master_fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) continue;
        if (fds[1].revents != 0) {
            char buffer[256];
            terminal_open = ::read(pty->master_fd(), buffer, sizeof buffer) > 0;
        }
        if (fds[0].revents != 0) code = platform::reap_exit_code(pty->pid());
    }
    ::close(exit_watch);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vesk::cli
