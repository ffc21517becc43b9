// Agent sessions against a real veskd whose providers are small fake
// programs on PATH (daemon/tests/fixtures/agents/<behaviour>/), one folder
// per behaviour: recorded turns, a missing login, a crash, a hang.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/tests/client.hpp"
#include "util/output_frame.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using testing::Client;

constexpr const char* token = "agents-test-token";

const char* const event_names[] = {"init",   "tool_call_started", "tool_call_finished", "text_delta",
                                   "reasoning", "stderr",          "result",             "error"};

std::string fixture(const std::string& behaviour) { return std::string(VESK_AGENT_FIXTURES) + "/" + behaviour; }

// A daemon whose PATH starts with one behaviour's fake providers.
testing::Veskd daemon_with(const std::string& behaviour, std::string extra_config = "") {
    const char* path = std::getenv("PATH");
    return testing::Veskd(token, std::move(extra_config),
                          {{"PATH", fixture(behaviour) + ":" + (path ? path : "/usr/bin:/bin")}});
}

std::unique_ptr<Client> client_of(const testing::Veskd& veskd) {
    auto c = std::make_unique<Client>(veskd.port());
    // Patient: a fresh daemon on a loaded machine may take a while.
    c->send(wire::req::cli_auth(token));
    EXPECT_TRUE(c->expect<wire::msg::AuthResult>(wire::ServerKind::AuthResult, 30s).success);
    return c;
}

// What a client saw of an agent session up to a message of one kind.
struct Seen {
    std::vector<std::string> lines;   // output lines, in order
    std::vector<std::string> events;  // agent event types, in order
    std::vector<wire::AgentEvent> bodies;
    std::optional<wire::ServerMessage> last;  // the awaited message
    std::string partial;

    // The output lines that parse as JSON objects of this `type`.
    std::vector<json::Value> of_type(std::string_view type) const {
        std::vector<json::Value> out;
        for (const auto& l : lines) {
            auto v = json::parse(l);
            if (!v) continue;
            const auto* t = json::find_member(*v, "type");
            if (t && t->get<std::string>() && *t->get<std::string>() == type) out.push_back(*v);
        }
        return out;
    }
};

std::string member_text(const json::Value& v, std::string_view name) {
    const auto* m = json::find_member(v, name);
    return m && m->get<std::string>() ? *m->get<std::string>() : std::string();
}

Seen read_until(Client& c, const Uuid& session, K kind, std::chrono::milliseconds timeout = 30s) {
    Seen seen;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = c.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!frame) break;
        if (frame->binary) {
            auto out = decode_output_frame(frame->data);
            if (!out || out->session_id != session) continue;
            seen.partial += out->data;
            for (auto nl = seen.partial.find('\n'); nl != std::string::npos; nl = seen.partial.find('\n')) {
                seen.lines.push_back(seen.partial.substr(0, nl));
                seen.partial.erase(0, nl + 1);
            }
            continue;
        }
        auto message = frame->message();
        if (!message) continue;
        if (const auto* e = message->get<m::AgentEvent>()) {
            seen.events.push_back(event_names[e->event.index()]);
            seen.bodies.push_back(e->event);
        }
        if (message->kind() == kind || message->kind() == K::Error) {
            seen.last = std::move(message);
            return seen;
        }
    }
    ADD_FAILURE() << "no " << wire::wire_name(kind) << " came";
    return seen;
}

rq::NewSession agent_session(const fs::path& dir, std::optional<std::string> resume = std::nullopt) {
    return {.working_dir = dir.string(),
            .mode = wire::SessionMode::Sdk,
            .name = "agent",
            .provider = wire::AgentProvider::Claude,
            .resume_id = std::move(resume)};
}

wire::SessionInfo created(Client& c) {
    auto m = c.await(K::SessionCreated, 10s);
    EXPECT_TRUE(m && m->get<m::SessionCreated>()) << (m ? m->diagnostic_text() : "nothing");
    if (!m || !m->get<m::SessionCreated>()) return {};
    return m->get<m::SessionCreated>()->session;
}

class AgentsTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
};

TEST_F(AgentsTest, TurnStreamsProviderLinesWithTheDaemonsOwnAndGoesIdle) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    c->send(agent_session(work.path()));
    auto info = created(*c);
    EXPECT_EQ(info.mode, wire::SessionMode::Sdk);
    EXPECT_EQ(info.provider, wire::AgentProvider::Claude);

    // A prompt that a shell would act on reaches the provider as data only.
    auto marker = work / "touched";
    std::string prompt = fmt::format("look at \"this\" $(touch {}) `touch {}`", marker.string(), marker.string());
    c->send(rq::SendInput{.session_id = info.id, .input = prompt});
    auto seen = read_until(*c, info.id, K::AgentIdle);
    ASSERT_TRUE(seen.last && seen.last->get<m::AgentIdle>());
    EXPECT_EQ(seen.last->get<m::AgentIdle>()->session_id, info.id);
    EXPECT_EQ(seen.last->get<m::AgentIdle>()->working_dir, work.path().string());
    EXPECT_FALSE(fs::exists(marker));

    // The daemon's user record first, then the provider's lines unchanged,
    // its standard error as the daemon's stderr record.
    ASSERT_GE(seen.lines.size(), 7u);
    auto user = json::parse(seen.lines[0]);
    ASSERT_TRUE(user);
    EXPECT_EQ(member_text(*user, "type"), "vesk_user");
    EXPECT_EQ(member_text(*user, "text"), prompt);
    EXPECT_TRUE(json::find_member(*user, "at")->get<std::uint64_t>() || json::find_member(*user, "at")->get<std::int64_t>());
    EXPECT_EQ(seen.lines[1], R"({"type":"system","subtype":"init","session_id":"fake-session-1","model":"fake-model"})");
    auto echoed = seen.of_type("echo");
    ASSERT_EQ(echoed.size(), 1u);
    const auto* input = json::find_member(echoed[0], "input");
    ASSERT_TRUE(input);
    EXPECT_NE(json::to_compact(*input).find("look at \\\"this\\\""), std::string::npos) << json::to_compact(*input);
    auto errors = seen.of_type("stderr");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(member_text(errors[0], "data"), "warming up");
    auto provider_lines = seen.lines;
    std::erase_if(provider_lines, [](const auto& l) { return l.find(R"("type":"stderr")") != std::string::npos; });
    EXPECT_EQ(provider_lines.back(), R"({"type":"result","subtype":"success","is_error":false,"result":"hello","session_id":"fake-session-1"})");
    EXPECT_TRUE(seen.of_type("vesk_result").empty()) << "Claude closes its own turns";

    // Standard error may come anywhere among the provider's lines.
    auto events = seen.events;
    std::erase(events, "stderr");
    EXPECT_EQ(events, (std::vector<std::string>{"init", "tool_call_started", "tool_call_finished", "text_delta", "result"}));
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "stderr"), 1);
    const auto& init = std::get<wire::agent_event::Init>(seen.bodies[0]);
    EXPECT_EQ(init.session_id, "fake-session-1");
    EXPECT_EQ(init.model, "fake-model");

    // The list shows the agent's model; the session waits for more.
    c->send(rq::ListSessions{});
    auto list = c->expect<m::SessionList>();
    ASSERT_EQ(list.sessions.size(), 1u);
    EXPECT_EQ(list.sessions[0].model, "fake-model");
    EXPECT_FALSE(list.sessions[0].agent_working);
}

TEST_F(AgentsTest, LaterTurnsAndNewSessionsResumeTheAgentsSession) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    c->send(agent_session(work.path()));
    auto info = created(*c);
    c->send(rq::SendInput{.session_id = info.id, .input = "first"});
    read_until(*c, info.id, K::AgentIdle);
    c->send(rq::SendInput{.session_id = info.id, .input = "second"});
    auto second = read_until(*c, info.id, K::AgentIdle);
    ASSERT_FALSE(second.bodies.empty());
    // The fake names the session it was told to resume, else a new one.
    EXPECT_EQ(std::get<wire::agent_event::Init>(second.bodies[0]).session_id, "fake-session-1");

    c->send(agent_session(work.path(), "given-7"));
    auto resumed = created(*c);
    c->send(rq::SendInput{.session_id = resumed.id, .input = "go on"});
    auto seen = read_until(*c, resumed.id, K::AgentIdle);
    ASSERT_FALSE(seen.bodies.empty());
    EXPECT_EQ(std::get<wire::agent_event::Init>(seen.bodies[0]).session_id, "given-7");
}

TEST_F(AgentsTest, MissingLoginAsksForSignInWhoseTerminalIsWatched) {
    auto veskd = daemon_with("login");
    auto c = client_of(veskd);
    c->send(agent_session(work.path()));
    auto info = created(*c);
    c->send(rq::SendInput{.session_id = info.id, .input = "hello"});
    auto seen = read_until(*c, info.id, K::AgentAuthRequired);
    ASSERT_TRUE(seen.last && seen.last->get<m::AgentAuthRequired>());
    const auto& auth = *seen.last->get<m::AgentAuthRequired>();
    EXPECT_EQ(auth.session_id, info.id);
    EXPECT_EQ(auth.provider, wire::AgentProvider::Claude);
    EXPECT_EQ(auth.working_dir, work.path().string());
    EXPECT_FALSE(auth.detail.empty());

    // The page runs the provider's own sign-in in a hidden terminal.
    c->send(rq::NewSession{.working_dir = work.path().string(),
                           .mode = wire::SessionMode::Pty,
                           .name = "Sign in",
                           .arguments = std::vector<std::string>{"auth", "login"},
                           .command = "claude",
                           .hidden = true});
    auto terminal = created(*c);
    auto prompt = c->expect<m::AgentLoginPrompt>(K::AgentLoginPrompt, 30s);
    EXPECT_EQ(prompt.session_id, terminal.id);
    EXPECT_EQ(prompt.provider, wire::AgentProvider::Claude);
    EXPECT_EQ(prompt.url, "https://claude.example/oauth/authorize?code=true&state=abc");
    EXPECT_TRUE(prompt.needs_code);
    EXPECT_EQ(prompt.user_code, std::nullopt);

    c->send(rq::SendPtyInput{.session_id = terminal.id, .data = "good-code\r"});
    auto done = c->expect<m::AgentLoginCompleted>(K::AgentLoginCompleted, 30s);
    EXPECT_EQ(done.session_id, terminal.id);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.exit_code, 0);

    // The agent session stayed for the prompt to be sent again.
    c->send(rq::ListSessions{});
    auto list = c->expect<m::SessionList>();
    EXPECT_TRUE(std::any_of(list.sessions.begin(), list.sessions.end(), [&](const auto& s) { return s.id == info.id; }));
}

TEST_F(AgentsTest, CrashingProviderCompletesTheSessionWithItsStatus) {
    auto veskd = daemon_with("crash");
    auto c = client_of(veskd);
    c->send(agent_session(work.path()));
    auto info = created(*c);
    c->send(rq::SendInput{.session_id = info.id, .input = "hello"});
    auto seen = read_until(*c, info.id, K::SessionCompleted);
    ASSERT_TRUE(seen.last && seen.last->get<m::SessionCompleted>()) << (seen.last ? seen.last->diagnostic_text() : "");
    EXPECT_EQ(seen.last->get<m::SessionCompleted>()->session_id, info.id);
    EXPECT_EQ(seen.last->get<m::SessionCompleted>()->exit_code, 3);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"init", "stderr", "error"}));
    EXPECT_EQ(std::get<wire::agent_event::Stderr>(seen.bodies[1]).line, "segmentation fault (core dumped)");

    c->send(rq::SendInput{.session_id = info.id, .input = "again"});
    auto refused = c->expect<m::Error>();
    EXPECT_EQ(refused.message, "session " + info.id.to_string() + " not found");
}

TEST_F(AgentsTest, KillEndsAHangingTurn) {
    auto veskd = daemon_with("hang");
    auto c = client_of(veskd);
    c->send(agent_session(work.path()));
    auto info = created(*c);
    c->send(rq::SendInput{.session_id = info.id, .input = "hello"});
    auto seen = read_until(*c, info.id, K::AgentEvent);
    ASSERT_EQ(seen.events, std::vector<std::string>{"init"});
    c->send(rq::KillSession{info.id});
    auto killed = c->expect<m::SessionKilled>(K::SessionKilled, 30s);
    EXPECT_EQ(killed.session_id, info.id);
    c->send(rq::ListSessions{});
    EXPECT_TRUE(c->expect<m::SessionList>().sessions.empty());
}

TEST_F(AgentsTest, DaemonAddsTheResultForOpenCodeTurns) {
    auto veskd = daemon_with("opencode");
    auto c = client_of(veskd);
    auto request = agent_session(work.path());
    request.provider = wire::AgentProvider::OpenCode;
    c->send(request);
    auto info = created(*c);
    c->send(rq::SendInput{.session_id = info.id, .input = "-x --help"});
    auto seen = read_until(*c, info.id, K::AgentIdle);
    // The prompt came after `--` whole, not as options.
    auto texts = seen.of_type("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(seen.lines[2].find("prompt had 9 bytes"), std::string::npos) << seen.lines[2];
    EXPECT_EQ(seen.lines.back(), R"({"error":null,"success":true,"type":"vesk_result"})");
    EXPECT_EQ(seen.events,
              (std::vector<std::string>{"init", "text_delta", "tool_call_started", "tool_call_finished", "result"}));

    c->send(rq::SendInput{.session_id = info.id, .input = "more"});
    auto again = read_until(*c, info.id, K::AgentIdle);
    ASSERT_FALSE(again.bodies.empty());
    EXPECT_EQ(std::get<wire::agent_event::Init>(again.bodies[0]).session_id, "ses_new");
}

TEST_F(AgentsTest, OpenRouterTurnsStreamFromTheApiAndItsRefusalsAreTold) {
    constexpr const char* key = "sk-or-test-0123456789";
    vesk::testing::HttpServer api(false);
    const std::string path = "/api/v1/chat/completions";
    api.serve(path, {.body = ": OPENROUTER PROCESSING\n\n"
                             "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"Hel\"}}]}\n\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"lo there\"}}]}\n\n"
                             "data: [DONE]\n\n",
                     .content_type = "text/event-stream"});
    auto base = api.url("/api/v1");
    auto veskd = daemon_with("turns", fmt::format("[openrouter]\napi_key = \"{}\"\nbase_url = \"{}\"\n", key, base));
    auto c = client_of(veskd);
    auto request = agent_session(work.path());
    request.provider = wire::AgentProvider::OpenRouter;
    c->send(request);
    auto info = created(*c);

    c->send(rq::SendInput{.session_id = info.id, .input = "say hello"});
    auto seen = read_until(*c, info.id, K::AgentIdle);
    ASSERT_TRUE(seen.last && seen.last->get<m::AgentIdle>()) << (seen.last ? seen.last->diagnostic_text() : "");
    // Each piece is an event as it comes; the transcript holds the whole answer.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"init", "text_delta", "text_delta", "result"}));
    ASSERT_EQ(seen.bodies.size(), 4u);
    EXPECT_EQ(std::get<wire::agent_event::TextDelta>(seen.bodies[1]).text, "Hel");
    EXPECT_EQ(std::get<wire::agent_event::TextDelta>(seen.bodies[2]).text, "lo there");
    auto texts = seen.of_type("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(json::to_compact(texts[0]).find("Hello there"), std::string::npos);
    EXPECT_EQ(seen.lines.back(), R"({"error":null,"success":true,"type":"vesk_result"})");
    auto asked = api.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, path);
    EXPECT_EQ(asked[0].authorization, fmt::format("Bearer {}", key));
    auto body = json::parse(asked[0].body);
    ASSERT_TRUE(body) << asked[0].body;
    EXPECT_EQ(member_text(*body, "model"), std::get<wire::agent_event::Init>(seen.bodies[0]).model);
    EXPECT_NE(asked[0].body.find(R"("stream":true)"), std::string::npos) << asked[0].body;

    // An error status ends the turn with the API's own message; the next
    // turn carries the conversation so far.
    api.serve(path, {.status = 500, .body = R"({"error":{"message":"upstream is down","code":500}})"});
    c->send(rq::SendInput{.session_id = info.id, .input = "again"});
    auto failed = read_until(*c, info.id, K::AgentIdle);
    ASSERT_TRUE(failed.last && failed.last->get<m::AgentIdle>());
    EXPECT_EQ(failed.events, (std::vector<std::string>{"init", "error", "result"}));
    ASSERT_EQ(failed.bodies.size(), 3u);
    EXPECT_EQ(std::get<wire::agent_event::Error>(failed.bodies[1]).message, "OpenRouter answered HTTP 500: upstream is down");
    EXPECT_FALSE(std::get<wire::agent_event::Result>(failed.bodies[2]).success);
    asked = api.requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].body.find("Hello there"), std::string::npos) << asked[1].body;

    // An error told inside the stream ends the turn with it.
    api.serve(path, {.body = "data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n"
                             "data: {\"error\":{\"message\":\"provider overloaded\"}}\n\n",
                     .content_type = "text/event-stream"});
    c->send(rq::SendInput{.session_id = info.id, .input = "and again"});
    auto cut = read_until(*c, info.id, K::AgentIdle);
    EXPECT_EQ(cut.events, (std::vector<std::string>{"init", "text_delta", "error", "result"}));
    ASSERT_EQ(cut.bodies.size(), 4u);
    EXPECT_EQ(std::get<wire::agent_event::Error>(cut.bodies[2]).message,
              "OpenRouter stopped the answer: provider overloaded");

    // A refused key asks for a sign-in and the session stays.
    api.serve(path, {.status = 401, .body = R"({"error":{"message":"No auth credentials found"}})"});
    c->send(rq::SendInput{.session_id = info.id, .input = "once more"});
    auto refused = read_until(*c, info.id, K::AgentAuthRequired);
    ASSERT_TRUE(refused.last && refused.last->get<m::AgentAuthRequired>());
    EXPECT_EQ(refused.last->get<m::AgentAuthRequired>()->provider, wire::AgentProvider::OpenRouter);

    // The key went only to the API: not into any output, log or stored file.
    for (const auto* s : {&seen, &failed, &cut, &refused}) {
        for (const auto& l : s->lines) EXPECT_EQ(l.find(key), std::string::npos) << l;
    }
    for (const auto& holder : vesk::testing::files_holding(veskd.home(), key)) {
        EXPECT_EQ(holder.filename(), "config.toml") << holder;
    }
}

TEST_F(AgentsTest, AfterARestartTheSessionIsEndedAndItsTranscriptKept) {
    auto veskd = daemon_with("turns");
    Uuid id;
    {
        auto c = client_of(veskd);
        c->send(agent_session(work.path()));
        id = created(*c).id;
        c->send(rq::SendInput{.session_id = id, .input = "remember me"});
        read_until(*c, id, K::AgentIdle);
    }
    veskd.restart();
    auto c = client_of(veskd);
    c->send(rq::ListSessions{});
    EXPECT_TRUE(c->expect<m::SessionList>().sessions.empty());
    c->send(rq::GetSessionHistory{.session_id = id});
    auto history = c->expect<m::SessionHistory>();
    ASSERT_GE(history.lines.size(), 2u);
    EXPECT_NE(history.lines.front().find("remember me"), std::string::npos);
    EXPECT_NE(std::find(history.lines.begin(), history.lines.end(),
                        R"({"type":"result","subtype":"success","is_error":false,"result":"hello","session_id":"fake-session-1"})"),
              history.lines.end());
}

// The processes whose command line names `path` (and `marker`, so that tests
// running the same program beside this one are not counted).
std::vector<std::uint32_t> processes_running(const fs::path& path, std::string_view marker = {}) {
    std::vector<std::uint32_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while its command line is read fails the read: it runs no more.
        std::string cmdline;
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        if (cmdline.find(path.string()) != std::string::npos && cmdline.find(marker) != std::string::npos) out.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
    return out;
}

TEST_F(AgentsTest, AdoptingAClaudeProcessResumesItsConversationAndEndsTheOriginal) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    auto program = fs::path(fixture("adoptable")) / "claude";
    vesk::testing::Child original({.argv = {program.string(), "--session-id", "conv-42"}});
    ASSERT_TRUE(original.wait_for_error_text([](std::string_view t) { return t.find("running") != std::string_view::npos; }));
    auto pid = static_cast<std::uint32_t>(original.pid());

    c->send(rq::AdoptSession{.pid = pid, .name = "taken over", .working_dir = std::nullopt});
    auto info = created(*c);
    EXPECT_EQ(info.mode, wire::SessionMode::Adopted);
    EXPECT_EQ(info.adopted_pid, pid);
    EXPECT_EQ(info.name, "taken over");
    EXPECT_EQ(info.working_dir, fs::current_path().string());
    // The original has ended (and left nothing running); ours is the one
    // live session.
    EXPECT_EQ(original.wait(30s).exit_code, 128 + SIGTERM);
    EXPECT_EQ(info.command, "claude");
    EXPECT_TRUE(processes_running(program, "conv-42").empty());
    c->send(rq::ListSessions{});
    auto list = c->expect<m::SessionList>();
    ASSERT_EQ(list.sessions.size(), 1u);
    EXPECT_EQ(list.sessions[0].id, info.id);

    // Ours goes on with the adopted conversation, in a terminal as before.
    c->send(rq::Attach{info.id});
    c->await(K::Attached, 30s);
    c->send(rq::SendInput{.session_id = info.id, .input = "go on\n"});
    auto seen = read_until(*c, info.id, K::SessionCompleted, 60s);
    auto init = std::ranges::find_if(seen.lines, [](const std::string& l) { return l.find(R"("subtype":"init")") != std::string::npos; });
    ASSERT_NE(init, seen.lines.end()) << "the resumed agent said nothing";
    EXPECT_NE(init->find(R"("session_id":"conv-42")"), std::string::npos) << *init;
}

TEST_F(AgentsTest, AdoptingRefusesWhatIsNoClaudeAgent) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    vesk::testing::Child unnamed({.argv = {fs::path(fixture("adoptable")) / "claude"}});
    ASSERT_TRUE(unnamed.wait_for_error_text([](std::string_view t) { return t.find("running") != std::string_view::npos; }));
    struct Case {
        std::uint32_t pid;
        std::optional<std::string> dir;
        std::string error;
    };
    auto self = static_cast<std::uint32_t>(::getpid());
    auto fresh = static_cast<std::uint32_t>(unnamed.pid());
    for (const auto& k : std::vector<Case>{
             {self, std::nullopt, fmt::format("process {} is not a Claude agent", self)},
             {0x7ffffff0u, std::nullopt, fmt::format("no process {} is running", 0x7ffffff0u)},
             // Nothing on its command line, and Claude keeps no conversation for the folder.
             {fresh, work.path().string(), fmt::format("found no conversation of process {} to resume", fresh)},
         }) {
        c->send(rq::AdoptSession{.pid = k.pid, .name = std::nullopt, .working_dir = k.dir});
        EXPECT_EQ(c->expect<m::Error>().message, k.error);
    }
    // Refused: the process runs on, and no session was made.
    EXPECT_FALSE(processes_running(fs::path(fixture("adoptable")) / "claude").empty());
    c->send(rq::ListSessions{});
    EXPECT_TRUE(c->expect<m::SessionList>().sessions.empty());
}

// The adoption chooser offers what an adoption takes: no other program, so
// no other user's command line either.
TEST_F(AgentsTest, TheProcessListHoldsOnlyClaudeAgents) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    auto program = fs::path(fixture("adoptable")) / "claude";
    vesk::testing::Child agent({.argv = {program.string(), "--session-id", "conv-7"}});
    ASSERT_TRUE(agent.wait_for_error_text([](std::string_view t) { return t.find("running") != std::string_view::npos; }));
    c->send(wire::ClientMessage(wire::RequestKind::ListProcesses));
    auto list = c->expect<m::ProcessList>();
    std::vector<std::string> lines;
    std::string shown;
    for (const auto& p : list.processes) lines.push_back(p.cmdline.value_or("-")), shown += lines.back() + "\n";
    auto ours = std::ranges::find_if(list.processes, [&](const auto& p) { return p.pid == static_cast<std::uint32_t>(agent.pid()); });
    ASSERT_NE(ours, list.processes.end()) << shown;
    // Node runs the stand-in: the interpreter comes first.
    EXPECT_TRUE(ours->cmdline && ours->cmdline->ends_with(program.string() + " --session-id conv-7")) << shown;
    for (const auto& line : lines) {
        auto first = line.substr(0, line.find(' '));
        auto rest = line.substr(std::min(line.size(), first.size() + 1));
        auto second = rest.substr(0, rest.find(' '));
        EXPECT_TRUE(fs::path(first).filename() == "claude" || fs::path(second).filename() == "claude") << line;
    }
}

TEST_F(AgentsTest, ModelListsByProvider) {
    auto veskd = daemon_with("turns");
    auto c = client_of(veskd);
    c->send(rq::ListAgentModels{.provider = "codex"});
    auto codex = c->expect<m::AgentModelList>();
    EXPECT_EQ(codex.provider, "codex");
    ASSERT_FALSE(codex.models.empty());
    for (const auto& model : codex.models) EXPECT_EQ(model.provider, "codex");
    c->send(rq::ListAgentModels{});
    auto all = c->expect<m::AgentModelList>();
    EXPECT_GT(all.models.size(), codex.models.size());
}

}  // namespace
}  // namespace vesk::daemon
