// Agent teams against a real veskd, real git and a fake provider program
// (fixtures/fake_claude.mjs as `claude` on PATH): the whole flow driven by
// the official MCP SDK client through `vesk team mcp`, and the error paths.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/projects/git.hpp"
#include "daemon/testing/vesk_cli.hpp"
#include "daemon/tests/client.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"
#include "wire/messages/a_sessions.hpp"
#include "wire/messages/a_teams.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/teams.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::slurp;
using testing::Client;
using namespace std::chrono_literals;

constexpr const char* token = "team-test-token";
const fs::path fixtures = VESK_TEAM_FIXTURES_DIR;
const fs::path sdk_client = VESK_MCP_SDK_CLIENT_DIR;

std::string member_text(const json::Value& v, std::string_view name) {
    const auto* m = json::find_member(v, name);
    return m && m->get<std::string>() ? *m->get<std::string>() : std::string();
}

void git_in(const fs::path& dir, const std::vector<std::string>& args) {
    auto out = git::run(dir, args);
    ASSERT_TRUE(out) << out.error().message();
}

std::string git_out(const fs::path& dir, const std::vector<std::string>& args) {
    auto out = git::run(dir, args);
    return out ? out->out : "git failed: " + out.error().message();
}

// A folder with `claude` standing for the fake provider.
fs::path fake_bin(const vesk::testing::TempDir& work) {
    auto bin = work / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << "#!/bin/sh\nexec node " << (fixtures / "fake_claude.mjs").string() << " \"$@\"\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    // Codex notes its arguments (each ended by a NUL byte) and whether the
    // token reached its environment, then answers.
    std::ofstream(bin / "codex") << "#!/bin/sh\n"
                                    "printf '%s\\0' \"$@\" > \"$FAKE_AGENT_LOG/$VESK_SESSION_ID.codex\"\n"
                                    "[ \"$VESK_TOKEN\" = \"$FAKE_CODEX_EXPECTS\" ] && echo token > \"$FAKE_AGENT_LOG/$VESK_SESSION_ID.env\"\n"
                                    "cat >/dev/null\n"
                                    "echo '{\"type\":\"thread.started\",\"thread_id\":\"t-1\"}'\n"
                                    "echo '{\"type\":\"item.completed\",\"item\":{\"id\":\"i\",\"type\":\"agent_message\",\"text\":\"codex did it\"}}'\n"
                                    "echo '{\"type\":\"turn.completed\",\"usage\":{}}'\n";
    fs::permissions(bin / "codex", fs::perms::owner_all);
    return bin;
}

testing::Veskd::Environment daemon_env(const vesk::testing::TempDir& work) {
    const char* path = std::getenv("PATH");
    fs::create_directories(work / "agents");
    return {{"PATH", fake_bin(work).string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"FAKE_AGENT_LOG", (work / "agents").string()},
            {"FAKE_CODEX_EXPECTS", token},
            {"GIT_AUTHOR_NAME", "Worker"},
            {"GIT_AUTHOR_EMAIL", "worker@example.invalid"},
            {"GIT_COMMITTER_NAME", "Worker"},
            {"GIT_COMMITTER_EMAIL", "worker@example.invalid"}};
}

class TeamTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    testing::Veskd veskd{token, "", daemon_env(work)};
    fs::path repo = work / "repo";
    std::unique_ptr<Client> c;

    void SetUp() override {
        fs::create_directories(repo);
        git_in(repo, {"init", "-q", "-b", "main"});
        git_in(repo, {"config", "user.name", "Test"});
        git_in(repo, {"config", "user.email", "test@example.invalid"});
        std::ofstream(repo / "README") << "team test\n";
        git_in(repo, {"add", "."});
        git_in(repo, {"commit", "-q", "-m", "first"});
        c = std::make_unique<Client>(veskd.port());
        ASSERT_TRUE(c->sign_in(token));
    }

    // The daemon started again, with this test's client signed in anew.
    ::testing::AssertionResult restarted() {
        c.reset();
        veskd.restart();
        c = std::make_unique<Client>(veskd.port());
        if (!c->sign_in(token)) return ::testing::AssertionFailure() << "cannot sign in after the restart";
        return ::testing::AssertionSuccess();
    }

    m::TeamCreated create(bool headless = true, std::optional<fs::path> dir = std::nullopt) {
        c->send(rq::CreateTeam{.name = "crew", .working_dir = dir.value_or(repo).string(), .headless = headless});
        return c->expect<m::TeamCreated>();
    }

    wire::Team team(const Uuid& id) {
        c->send(rq::GetTeam{id});
        auto list = c->expect<m::TeamList>();
        EXPECT_EQ(list.teams.size(), 1u);
        return list.teams.empty() ? wire::Team{} : list.teams.front();
    }

    // The error answer to `request`.
    std::string error_of(const wire::ClientMessage& request) {
        c->send(request);
        auto e = c->await(wire::ServerKind::Error, 30s);
        if (!e || !e->get<m::Error>()) return "no error";
        return e->get<m::Error>()->message;
    }

    Uuid assign(const Uuid& team_id, std::string name, std::string prompt) {
        c->send(rq::Assign{.team_id = team_id, .worker_name = std::move(name), .prompt = std::move(prompt)});
        auto assigned = c->expect<m::WorkerAssigned>(m::WorkerAssigned::kind, 30s);
        EXPECT_TRUE(assigned.worker_session_id);
        return assigned.worker_session_id.value_or(Uuid{});
    }

    m::TeamWaitResult wait_all(const Uuid& team_id) {
        c->send(rq::TeamWait{.team_id = team_id, .timeout_ms = 120'000});
        return c->expect<m::TeamWaitResult>(m::TeamWaitResult::kind, 150s);
    }
};

// The official SDK client as the leader of a headless team: two workers in
// two worktrees, one by hand-off and one by assignment, their reports, the
// wait, the merge of both branches, and the team's deletion.
TEST_F(TeamTest, WholeFlowThroughTheSdkClientMergesBothWorkersAndDeletionRemovesTheirWorktrees) {
    if (!fs::exists(sdk_client / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        GTEST_SKIP() << "MCP SDK not installed in " << sdk_client;
    }
    auto created = create();
    const auto& t = created.team;
    EXPECT_FALSE(created.leader_session);
    auto calls = fmt::format(
        R"([{{"name":"team_handoff","arguments":{{"name":"one","timeout_seconds":120,"prompt":"FAKE write one.txt hello\nFAKE report true wrote one.txt"}}}},)"
        R"({{"name":"team_assign","arguments":{{"name":"two","prompt":"FAKE write two.txt world\nFAKE report true wrote two.txt"}}}},)"
        R"({{"name":"team_wait","arguments":{{"timeout_seconds":120}}}},)"
        R"({{"name":"team_merge","arguments":{{"dry_run":true}}}},)"
        R"({{"name":"team_merge","arguments":{{"dry_run":false}}}},)"
        R"({{"name":"team_status"}}])");
    vesk::testing::SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (sdk_client / "client.mjs").string(),
                    vesk::testing::built_program("vesk").string(), "team", calls};
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt}, {"VESK_DAEMON_SOCKET", fmt::format("127.0.0.1:{}", veskd.port())},
                   {"TORMIL_TOKEN", std::nullopt},         {"VESK_TOKEN", token},
                   {"TORMIL_TEAM_ID", std::nullopt},       {"VESK_TEAM_ID", t.id.to_string()},
                   {"TORMIL_SESSION_ID", std::nullopt},    {"VESK_SESSION_ID", t.leader_session_id.to_string()},
                   {"TORMIL_TEAM_ROLE", std::nullopt},     {"VESK_TEAM_ROLE", "leader"},
                   {"XDG_CONFIG_HOME", testing::closed_update_config_home(veskd).string()}};
    auto out = vesk::testing::run(options, 300s);
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    auto summary = json::parse(out.stdout_text);
    ASSERT_TRUE(summary) << out.stdout_text;
    const auto& results = *json::find_member(*summary, "results")->get<json::Array>();
    ASSERT_EQ(results.size(), 6u) << out.stdout_text;
    auto tool_result = [&](std::size_t i) {
        EXPECT_FALSE(*json::find_member(results[i], "isError")->get<bool>()) << out.stdout_text;
        auto text = *json::find_member(results[i], "text")->get<std::string>();
        auto v = json::parse(text);
        EXPECT_TRUE(v) << text;
        return v ? *v : json::Value();
    };
    auto text_of = [](const json::Value& v, std::string_view key) {
        const auto* member = json::find_member(v, key);
        const auto* s = member ? member->get<std::string>() : nullptr;
        return s ? *s : std::string("<none>");
    };
    auto flag = [](const json::Value& v, std::string_view key) {
        const auto* member = json::find_member(v, key);
        const auto* b = member ? member->get<bool>() : nullptr;
        return b && *b;
    };

    auto handoff = tool_result(0);
    EXPECT_TRUE(flag(handoff, "completed"));
    EXPECT_TRUE(flag(handoff, "verified"));
    EXPECT_EQ(text_of(handoff, "result"), "wrote one.txt");
    auto assigned = tool_result(1);
    EXPECT_FALSE(flag(assigned, "queued"));
    auto two = text_of(assigned, "worker_session_id");

    auto waited = tool_result(2);
    EXPECT_FALSE(flag(waited, "timed_out"));
    const auto* completed = json::find_member(waited, "completed_workers")->get<json::Array>();
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->size(), 2u);
    const auto* results_map = json::find_member(waited, "worker_results");
    ASSERT_TRUE(results_map && json::find_member(*results_map, two)) << out.stdout_text;
    EXPECT_EQ(text_of(*json::find_member(*results_map, two), "result"), "wrote two.txt");

    auto preview = tool_result(3);
    EXPECT_TRUE(flag(preview, "dry_run"));
    EXPECT_EQ(text_of(preview, "target_branch"), "main");
    auto merged = tool_result(4);
    const auto& entries = *json::find_member(merged, "entries")->get<json::Array>();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_TRUE(flag(e, "merged")) << json::to_compact(e);
        EXPECT_EQ(*json::find_member(e, "ahead_commits")->get<std::uint64_t>(), 1u);
    }
    EXPECT_EQ(slurp(repo / "one.txt"), "hello\n");
    EXPECT_EQ(slurp(repo / "two.txt"), "world\n");

    auto status = tool_result(5);
    EXPECT_EQ(json::find_member(status, "members")->get<json::Array>()->size(), 2u);
    EXPECT_EQ(text_of(*json::find_member(status, "you"), "role"), "leader");

    // Two worktrees, one per worker, beside the repository.
    auto stored = team(t.id);
    ASSERT_EQ(stored.worker_session_ids.size(), 2u);
    std::vector<fs::path> trees;
    for (const auto& w : stored.worker_session_ids) {
        auto meta = stored.worker_meta.at(w.to_string());
        ASSERT_TRUE(meta.working_dir);
        trees.emplace_back(*meta.working_dir);
        EXPECT_TRUE(fs::is_directory(trees.back()));
        EXPECT_EQ(fs::path(*meta.working_dir).parent_path(), work / "repo.worktrees");
    }
    EXPECT_NE(trees[0], trees[1]);

    c->send(rq::DeleteTeam{t.id});
    EXPECT_EQ(c->expect<m::TeamDeleted>(m::TeamDeleted::kind, 60s).team_id, t.id);
    for (const auto& tree : trees) EXPECT_FALSE(fs::exists(tree)) << tree;
    EXPECT_EQ(git_out(repo, {"worktree", "list", "--porcelain"}).find("repo.worktrees"), std::string::npos);
    c->send(rq::GetTeam{t.id});
    EXPECT_TRUE(c->expect<m::TeamList>().teams.empty());
}

// A headless team names no leader session: the nil id, in its creation, in
// `get_team` and in `list_teams` alike.
TEST_F(TeamTest, HeadlessTeamHasTheNilLeaderSession) {
    auto created = create();
    EXPECT_FALSE(created.leader_session);
    EXPECT_EQ(created.team.leader_session_id, Uuid{});
    EXPECT_EQ(team(created.team.id).leader_session_id, Uuid{});
    c->send(rq::ListTeams{});
    auto listed = c->expect<m::TeamList>().teams;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].leader_session_id, Uuid{});
}

// What `vesk` shows of a headless team: no leader session, where the wire
// carries the nil id (kept as it is in --json).
TEST_F(TeamTest, TheCliShowsAHeadlessTeamWithoutALeader) {
    const std::string id = create().team.id.to_string();
    const std::string nil = Uuid{}.to_string();
    const struct {
        std::vector<std::string> words;
        std::string shown;
    } cases[] = {
        {{"team", "ls"}, fmt::format("{:<38} {:<20} claude     active     0        crew\n", id, "none")},
        {{"team", "get", id}, "Leader:  none (headless team)\n"},
        {{"team", "workers", id}, "ID                                     AGENT    ROLE       STATUS\n"},
        {{"team", "get", id, "--json"}, fmt::format(R"("leader_session_id": "{}")", nil)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1]);
        auto got = vesk::testing::run(testing::vesk_for(veskd, token, c.words), 30s);
        EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
        EXPECT_NE(got.stdout_text.find(c.shown), std::string::npos) << got.stdout_text;
        if (c.words.back() != "--json") {
            EXPECT_EQ(got.stdout_text.find(nil), std::string::npos) << got.stdout_text;
        }
    }
}

// Deleting a team takes the worktrees and branches of its workers with it,
// the worktrees folder too, unless a worker left work the repository's HEAD
// does not hold: then both stay.
TEST_F(TeamTest, DeletionRemovesWorkerTreesAndBranchesThatHoldNothingUnmerged) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> leave;  // what the worker leaves in its worktree
        bool kept;
    };
    std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}, false},
        {"uncommitted", [](const fs::path& tree) { std::ofstream(tree / "draft.txt") << "draft\n"; }, true},
        {"unmerged commit",
         [](const fs::path& tree) {
             std::ofstream(tree / "done.txt") << "done\n";
             git_in(tree, {"add", "."});
             git_in(tree, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "done"});
         },
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto t = create().team;
        auto worker = assign(t.id, "w", "FAKE sleep");
        auto meta = team(t.id).worker_meta.at(worker.to_string());
        ASSERT_TRUE(meta.working_dir && meta.branch);
        fs::path tree = *meta.working_dir;
        k.leave(tree);
        c->send(rq::DeleteTeam{t.id});
        EXPECT_EQ(c->expect<m::TeamDeleted>(m::TeamDeleted::kind, 60s).team_id, t.id);
        EXPECT_EQ(fs::exists(tree), k.kept) << tree;
        EXPECT_EQ(fs::exists(work / "repo.worktrees"), k.kept);
        EXPECT_EQ(git_out(repo, {"branch", "--list", *meta.branch}).empty(), !k.kept);
        if (k.kept) {
            git_in(repo, {"worktree", "remove", "--force", tree.string()});
            git_in(repo, {"branch", "-D", *meta.branch});
            fs::remove(work / "repo.worktrees");
        }
    }
}

TEST_F(TeamTest, RequestsThatNameWhatIsNotThereAnswerWithTheReason) {
    auto t = create().team;
    auto stranger = Uuid::random_v4();
    auto nowhere = Uuid::random_v4();
    auto tid = t.id.to_string();
    struct Case {
        wire::ClientMessage request;
        std::string error;
    };
    std::vector<Case> cases = {
        {rq::GetTeamRoster{nowhere}, fmt::format("team {} not found", nowhere.to_string())},
        {rq::DeleteTeam{nowhere}, fmt::format("team {} not found", nowhere.to_string())},
        {rq::ReportWorkerResult{t.id, stranger, true, "done", wire::WorkerReportSource::Explicit},
         fmt::format("session {} is not a worker of team {}", stranger.to_string(), tid)},
        {rq::TeamWait{.team_id = t.id, .wait_id = nowhere},
         fmt::format("unknown wait_id {} for team {}", nowhere.to_string(), tid)},
        {rq::TeamWait{.team_id = t.id, .for_session_ids = std::vector<Uuid>{stranger}},
         fmt::format("session {} is not a worker of team {}", stranger.to_string(), tid)},
        {rq::RelayTeamMessage{t.id, stranger, std::nullopt, "hi"},
         fmt::format("session {} is not a member of team {}", stranger.to_string(), tid)},
        {rq::GetTeamInbox{t.id, stranger, std::nullopt},
         fmt::format("session {} is not a member of team {}", stranger.to_string(), tid)},
        {rq::TeamMerge{.team_id = t.id, .worker_session_ids = std::vector<Uuid>{stranger}, .dry_run = true},
         fmt::format("session {} is not a worker of team {}", stranger.to_string(), tid)},
        {rq::RefreshTeamLeader{t.id, "note"}, fmt::format("team {} has no leader session to refresh", tid)},
        {rq::CreateTeam{.name = "x", .working_dir = "relative/dir", .headless = true},
         "the team's working directory must be an existing absolute folder: relative/dir"},
        {rq::CreateTeam{.name = "", .working_dir = repo.string(), .headless = true}, "a team needs a name"},
        {rq::UpdateTeam{.team_id = t.id, .name = ""}, "a team needs a name"},
    };
    for (const auto& k : cases) EXPECT_EQ(error_of(k.request), k.error) << k.request.diagnostic_text();
    // An unknown team is an empty list to `get_team`, not an error.
    c->send(rq::GetTeam{nowhere});
    EXPECT_TRUE(c->expect<m::TeamList>().teams.empty());
}

TEST_F(TeamTest, WorkersNeedAGitRepositoryAndAFailedStartLeavesNoWorker) {
    auto plain = work / "plain";
    fs::create_directories(plain);
    auto t = create(true, plain).team;
    auto error = error_of(rq::Assign{.team_id = t.id, .prompt = "FAKE exit 0"});
    EXPECT_TRUE(error.starts_with("creating the worker's git worktree of " + plain.string())) << error;
    EXPECT_TRUE(team(t.id).worker_session_ids.empty());
}

TEST_F(TeamTest, HandoffPastItsTimeGivesAWaitIdThatResumesTheWaitUntilTheReport) {
    auto t = create().team;
    c->send(rq::Handoff{.team_id = t.id, .worker_name = "slow", .prompt = "FAKE sleep", .timeout_ms = 300});
    auto spawned = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 30s);
    auto handed = c->expect<m::HandoffResult>(m::HandoffResult::kind, 60s);
    auto worker = spawned.worker_session.id;
    EXPECT_EQ(handed.worker_session_id, worker);
    EXPECT_FALSE(handed.completed);
    ASSERT_TRUE(handed.wait_id);

    c->send(rq::TeamWait{.team_id = t.id, .timeout_ms = 200, .wait_id = handed.wait_id});
    auto still = c->expect<m::TeamWaitResult>(m::TeamWaitResult::kind, 60s);
    EXPECT_TRUE(still.timed_out);
    EXPECT_EQ(still.pending_workers, std::vector<Uuid>{worker});
    EXPECT_EQ(still.wait_id, handed.wait_id);

    // The wait is open when the report comes, and answered by it.
    c->send(rq::TeamWait{.team_id = t.id, .timeout_ms = 120'000, .wait_id = handed.wait_id});
    auto other = std::make_unique<Client>(veskd.port());
    ASSERT_TRUE(other->sign_in(token));
    other->send(rq::ReportWorkerResult{t.id, worker, false, "gave up", wire::WorkerReportSource::Explicit});
    auto received = other->expect<m::WorkerResultReceived>(m::WorkerResultReceived::kind, 30s);
    EXPECT_EQ(received.reported_count, 1u);
    EXPECT_EQ(received.total_workers, 1u);
    auto done = c->expect<m::TeamWaitResult>(m::TeamWaitResult::kind, 60s);
    EXPECT_FALSE(done.timed_out);
    EXPECT_EQ(done.completed_workers, std::vector<Uuid>{worker});
    EXPECT_TRUE(done.pending_workers.empty());
    EXPECT_EQ(team(t.id).worker_results.at(worker.to_string()).result, "gave up");
}

TEST_F(TeamTest, WorkerThatEndsWithoutReportingLeavesItsLastOutputAsAnUnverifiedResult) {
    auto t = create().team;
    auto worker = assign(t.id, "quitter", "FAKE print partial answer\nFAKE exit 3");
    auto waited = wait_all(t.id);
    EXPECT_EQ(waited.completed_workers, std::vector<Uuid>{worker});
    auto result = team(t.id).worker_results.at(worker.to_string());
    EXPECT_EQ(result.reported_via, wire::WorkerReportSource::StopHookFallback);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.result, "partial answer");
}

// A salvaged result longer than it may be keeps its last whole lines: it
// starts where a line does, not inside one.
TEST_F(TeamTest, SalvagedResultCutToItsBoundStartsAtALine) {
    auto t = create().team;
    std::string prompt;
    std::string expected_last;
    for (int i = 0; i < 120; ++i) {
        expected_last = fmt::format("line {:03} {}", i, std::string(41, 'x'));
        prompt += "FAKE print " + expected_last + "\n";
    }
    auto worker = assign(t.id, "talker", prompt + "FAKE exit 0");
    EXPECT_EQ(wait_all(t.id).completed_workers, std::vector<Uuid>{worker});
    auto result = team(t.id).worker_results.at(worker.to_string()).result.value_or("");
    EXPECT_LE(result.size(), 4096u);
    EXPECT_GT(result.size(), 4000u);
    EXPECT_TRUE(result.starts_with("line ")) << result.substr(0, 80);
    EXPECT_TRUE(result.ends_with(expected_last)) << result.substr(result.size() - std::min<std::size_t>(result.size(), 80));
}

// A Codex worker is an agent session too: told of the team tool server by
// configuration overrides that name the variables to hand on, the token in
// its environment only; its session ends with its turn.
TEST_F(TeamTest, CodexWorkerGetsTheToolServerByNameAndItsTurnEndsTheWorker) {
    auto t = create().team;
    c->send(rq::Assign{.team_id = t.id, .worker_name = "cx", .prompt = "do it", .agent = wire::team_agent::Codex{}});
    auto assigned = c->expect<m::WorkerAssigned>(m::WorkerAssigned::kind, 30s);
    ASSERT_TRUE(assigned.worker_session_id);
    auto worker = *assigned.worker_session_id;
    auto waited = wait_all(t.id);
    EXPECT_EQ(waited.completed_workers, std::vector<Uuid>{worker});
    auto result = team(t.id).worker_results.at(worker.to_string());
    EXPECT_EQ(result.reported_via, wire::WorkerReportSource::StopHookFallback);

    EXPECT_TRUE(fs::exists(work / "agents" / (worker.to_string() + ".env")));
    std::ifstream in(work / "agents" / (worker.to_string() + ".codex"), std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    ASSERT_FALSE(argv.empty());
    for (const auto& arg : argv) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
    std::string env_vars;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "-c" && argv[i + 1].starts_with("mcp_servers.vesk-team.env_vars=")) env_vars = argv[i + 1];
    }
    for (const char* name : {"\"VESK_TOKEN\"", "\"VESK_DAEMON_SOCKET\"", "\"VESK_TEAM_ID\"", "\"VESK_SESSION_ID\"", "\"VESK_TEAM_ROLE\""}) {
        EXPECT_NE(env_vars.find(name), std::string::npos) << env_vars;
    }
}

TEST_F(TeamTest, LedTeamLeaderReachesTheTokenOnlyThroughItsToolServerConfiguration) {
    auto created = create(false);
    ASSERT_TRUE(created.leader_session);
    EXPECT_EQ(created.leader_session->id, created.team.leader_session_id);
    EXPECT_EQ(created.leader_session->mode, wire::SessionMode::Sdk);
    // The leader's agent runs with its first prompt.
    c->send(rq::SendInput{.session_id = created.team.leader_session_id, .input = "hello, leader"});
    auto log = work / "agents" / (created.team.leader_session_id.to_string() + ".json");
    for (int i = 0; i < 600 && !fs::exists(log); ++i) std::this_thread::sleep_for(50ms);
    auto noted = json::parse(slurp(log));
    ASSERT_TRUE(noted) << slurp(log);
    EXPECT_FALSE(*json::find_member(*noted, "token_in_env")->get<bool>());
    EXPECT_EQ(*json::find_member(*noted, "role")->get<std::string>(), "leader");
    std::string config;
    for (const auto& arg : *json::find_member(*noted, "argv")->get<json::Array>()) {
        EXPECT_EQ(arg.get<std::string>()->find(token), std::string::npos);
        if (arg.get<std::string>()->ends_with(".mcp.json")) config = *arg.get<std::string>();
    }
    ASSERT_FALSE(config.empty());
    struct stat st{};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto server = json::parse(slurp(config));
    ASSERT_TRUE(server);
    const auto* env = json::find_member(*json::find_member(*json::find_member(*server, "mcpServers"), "vesk-team"), "env");
    ASSERT_TRUE(env);
    EXPECT_EQ(*json::find_member(*env, "VESK_TOKEN")->get<std::string>(), token);
    EXPECT_EQ(*json::find_member(*env, "VESK_TEAM_ROLE")->get<std::string>(), "leader");
    EXPECT_EQ(*json::find_member(*env, "VESK_DAEMON_SOCKET")->get<std::string>(), fmt::format("127.0.0.1:{}", veskd.port()));

    c->send(rq::DeleteTeam{created.team.id});
    c->expect<m::TeamDeleted>(m::TeamDeleted::kind, 60s);
    EXPECT_FALSE(fs::exists(config));
}

// The leader's conversation starts again in the same session, with the
// carryover note and its standing orders as its first prompt.
TEST_F(TeamTest, RefreshedLeaderRestartsInItsSessionWithTheCarryoverNote) {
    auto created = create(false);
    auto leader = created.team.leader_session_id;
    c->send(rq::UpdateTeam{.team_id = created.team.id, .leader_instructions = "keep notes in plan.md"});
    c->expect<m::TeamUpdated>();
    c->send(rq::RefreshTeamLeader{created.team.id, "workers one and two are running"});
    auto scheduled = c->expect<m::TeamLeaderRefreshScheduled>();
    EXPECT_EQ(scheduled.leader_session_id, leader);
    EXPECT_EQ(scheduled.delay_ms, 5000u);
    auto log = work / "agents" / (leader.to_string() + ".json");
    std::string prompt;
    for (int i = 0; i < 1200 && prompt.find("workers one and two") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        auto noted = json::parse(slurp(log));
        if (!noted) continue;
        prompt = member_text(*noted, "prompt");
    }
    EXPECT_EQ(prompt, "Standing orders for this team:\nkeep notes in plan.md\n\nworkers one and two are running");
    c->send(rq::GetTeamRoster{created.team.id});
    EXPECT_NE(c->expect<m::TeamRoster>().members.at(0).state, wire::TeamMemberState::Exited);
}

TEST_F(TeamTest, AssignmentsPastTheWorkerCapQueueAndStartWhenAWorkerReports) {
    auto t = create().team;
    std::vector<Uuid> running;
    for (int i = 0; i < 5; ++i) running.push_back(assign(t.id, fmt::format("w{}", i), "FAKE sleep"));
    c->send(rq::Assign{.team_id = t.id, .worker_name = "later", .prompt = "FAKE sleep"});
    auto queued = c->expect<m::WorkerAssigned>(m::WorkerAssigned::kind, 30s);
    EXPECT_TRUE(queued.queued);
    EXPECT_EQ(queued.queue_position, 1u);
    EXPECT_FALSE(queued.worker_session_id);
    ASSERT_TRUE(queued.assignment_id);
    c->send(rq::GetTeamRoster{t.id});
    auto roster = c->expect<m::TeamRoster>();
    EXPECT_EQ(roster.members.size(), 5u);
    ASSERT_EQ(roster.queued_assignments.size(), 1u);
    EXPECT_EQ(roster.queued_assignments[0].id, *queued.assignment_id);

    c->send(rq::ReportWorkerResult{t.id, running[0], true, "done", wire::WorkerReportSource::Explicit});
    c->expect<m::WorkerResultReceived>(m::WorkerResultReceived::kind, 30s);
    auto started = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 60s);
    EXPECT_EQ(started.team.worker_session_ids.size(), 6u);
    EXPECT_TRUE(started.team.queued_assignments.empty());
    EXPECT_EQ(started.team.worker_meta.at(started.worker_session.id.to_string()).name, "later");
}

TEST_F(TeamTest, RelayedMessagesLandInEachRecipientsInboxWithASequenceCursor) {
    auto t = create().team;
    auto worker = assign(t.id, "reader", "FAKE sleep");
    c->send(rq::RelayTeamMessage{t.id, t.leader_session_id, worker, "first"});
    auto relayed = c->expect<m::TeamMessage>();
    auto delivery = c->expect<m::TeamMessageDelivery>();
    EXPECT_EQ(delivery.message_id, relayed.message.id);
    EXPECT_EQ(delivery.delivered, std::vector<Uuid>{worker});
    c->send(rq::RelayTeamMessage{t.id, worker, std::nullopt, "to everyone"});
    EXPECT_EQ(c->expect<m::TeamMessageDelivery>().delivered, std::vector<Uuid>{t.leader_session_id});
    c->send(rq::RelayTeamMessage{t.id, t.leader_session_id, worker, "second"});
    c->expect<m::TeamMessageDelivery>();

    c->send(rq::GetTeamInbox{t.id, worker, 0});
    auto inbox = c->expect<m::TeamInbox>();
    ASSERT_EQ(inbox.messages.size(), 2u);
    EXPECT_EQ(inbox.messages[0].payload, "first");
    EXPECT_EQ(inbox.messages[1].seq, 2u);
    EXPECT_EQ(inbox.next_seq, 2u);
    c->send(rq::GetTeamInbox{t.id, worker, 1});
    inbox = c->expect<m::TeamInbox>();
    ASSERT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.messages[0].payload, "second");
    c->send(rq::GetTeamInbox{t.id, worker, inbox.next_seq});
    inbox = c->expect<m::TeamInbox>();
    EXPECT_TRUE(inbox.messages.empty());
    EXPECT_EQ(inbox.next_seq, 2u);
    c->send(rq::GetTeamInbox{t.id, t.leader_session_id, std::nullopt});
    EXPECT_EQ(c->expect<m::TeamInbox>().messages.at(0).from_session_id, worker);
    c->send(rq::GetTeamMessages{t.id});
    EXPECT_EQ(c->expect<m::TeamMessageHistory>().messages.size(), 3u);
}

// An inbox holding more than one connection may have waiting is read a part
// at a time from its cursor, not refused whole.
TEST_F(TeamTest, InboxLargerThanAConnectionCarriesIsReadAPartAtATime) {
    auto t = create().team;
    const std::size_t big = 30 * 1024 * 1024;
    for (char letter : {'a', 'b', 'c'}) {
        c->send(rq::RelayTeamMessage{t.id, Uuid{}, t.leader_session_id, std::string(big, letter)});
        c->expect<m::TeamMessageDelivery>(m::TeamMessageDelivery::kind, 60s);
    }
    const std::string nil = Uuid{}.to_string();
    for (int since = 0; since < 3; ++since) {
        SCOPED_TRACE(since);
        auto read = vesk::testing::run(
            testing::vesk_for(veskd, token, {"team", "inbox", t.id.to_string(), "--session", nil, "--since", std::to_string(since)}),
            120s);
        EXPECT_EQ(read.exit_code, 0) << read.stderr_text.substr(0, 500);
        EXPECT_EQ(std::count(read.stdout_text.begin(), read.stdout_text.end(), '\n'), 1);
        EXPECT_NE(read.stdout_text.find(fmt::format(R"("seq":{}}})", since + 1)), std::string::npos);
        EXPECT_NE(read.stdout_text.find(std::string(big, static_cast<char>('a' + since))), std::string::npos);
    }
}

// A tool call whose request no daemon reads says so, instead of the broken
// pipe the daemon's closing leaves the sender.
TEST_F(TeamTest, ToolCallLargerThanADaemonReadsSaysWhy) {
    auto t = create().team;
    json::Value call = json::Object{
        {"jsonrpc", "2.0"},
        {"id", std::uint64_t{1}},
        {"method", "tools/call"},
        {"params", json::Object{{"name", "team_broadcast"},
                                {"arguments", json::Object{{"message", std::string(70 * 1024 * 1024, 'x')}}}}}};
    auto options = testing::vesk_for(veskd, token, {"team", "mcp"});
    options.env["VESK_TEAM_ID"] = t.id.to_string();
    options.env["VESK_SESSION_ID"] = Uuid{}.to_string();
    options.stdin_text = json::to_compact(call) + "\n";
    auto got = vesk::testing::run(options, 120s);
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_NE(got.stdout_text.find("more than the 67108864 bytes a daemon takes"), std::string::npos) << got.stdout_text;
    EXPECT_NE(got.stdout_text.find(R"("isError":true)"), std::string::npos) << got.stdout_text;
    c->send(rq::GetTeamInbox{t.id, t.leader_session_id, std::nullopt});
    EXPECT_TRUE(c->expect<m::TeamInbox>().messages.empty());
}

TEST_F(TeamTest, ConflictingBranchIsReportedAndNeverHalfMerged) {
    auto t = create().team;
    auto a = assign(t.id, "a", "FAKE write same.txt from a\nFAKE report true a");
    auto b = assign(t.id, "b", "FAKE write same.txt from b\nFAKE report true b");
    EXPECT_FALSE(wait_all(t.id).timed_out);
    c->send(rq::TeamMerge{.team_id = t.id, .worker_session_ids = std::vector<Uuid>{a, b}, .dry_run = false});
    auto merged = c->expect<m::TeamMergeResult>(m::TeamMergeResult::kind, 60s);
    ASSERT_EQ(merged.entries.size(), 2u);
    EXPECT_TRUE(merged.entries[0].merged);
    EXPECT_FALSE(merged.entries[1].merged);
    EXPECT_EQ(merged.entries[1].conflicts, std::vector<std::string>{"same.txt"});
    EXPECT_EQ(slurp(repo / "same.txt"), "from a\n");
    EXPECT_EQ(git_out(repo, {"status", "--porcelain"}), "");
    EXPECT_FALSE(fs::exists(repo / ".git" / "MERGE_HEAD"));
}

// The processes of a session, found by the id in their environment.
std::vector<int> processes_of(const Uuid& session) {
    std::vector<int> out;
    for (const auto& p : platform::list_processes()) {
        auto pid = static_cast<int>(p.pid);
        if (platform::environment_value(pid, "VESK_SESSION_ID") == session.to_string()) out.push_back(pid);
    }
    return out;
}

// A stop while a wait and a turn are open (the wait's deadline is a timed
// task of the service) is a clean one, and no member's program outlives it.
TEST_F(TeamTest, AStopWithAnOpenWaitExitsCleanlyAndEndsTheMembersPrograms) {
    auto t = create().team;
    auto worker = assign(t.id, "sleeper", "FAKE sleep");
    auto noted = work / "agents" / (worker.to_string() + ".json");
    for (int i = 0; i < 1200 && !fs::exists(noted); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(noted)) << "the worker's turn never started";
    EXPECT_FALSE(processes_of(worker).empty());
    c->send(rq::TeamWait{.team_id = t.id, .timeout_ms = 600'000});
    // A request answered after the wait's: the wait is open.
    EXPECT_EQ(team(t.id).id, t.id);

    c.reset();
    EXPECT_EQ(veskd.stop(), 0);
    EXPECT_EQ(processes_of(worker), std::vector<int>{}) << "a member's program outlived the daemon";
}

TEST_F(TeamTest, TeamsOutliveTheDaemonAndTheirSessionsShowAsExited) {
    auto t = create().team;
    auto worker = assign(t.id, "w", "FAKE sleep");
    ASSERT_TRUE(restarted());
    c->send(rq::ListTeams{});
    auto list = c->expect<m::TeamList>();
    ASSERT_EQ(list.teams.size(), 1u);
    EXPECT_EQ(list.teams[0].worker_session_ids, std::vector<Uuid>{worker});
    c->send(rq::GetTeamRoster{t.id});
    auto roster = c->expect<m::TeamRoster>();
    ASSERT_EQ(roster.members.size(), 1u);
    EXPECT_EQ(roster.members[0].state, wire::TeamMemberState::Exited);
}

// A worker whose session did not outlive the daemon is over: no wait waits
// on it, and the command line does not show it pending.
TEST_F(TeamTest, WorkerGoneWithARestartIsSettledSoAWaitOnItEndsAtOnce) {
    auto t = create().team;
    auto worker = assign(t.id, "w", "FAKE sleep");
    ASSERT_TRUE(restarted());

    auto shown = vesk::testing::run(testing::vesk_for(veskd, token, {"team", "workers", t.id.to_string()}), 60s);
    EXPECT_EQ(shown.exit_code, 0) << shown.stderr_text;
    EXPECT_NE(shown.stdout_text.find(fmt::format("{:<38} claude   worker     exited(unverified)\n", worker.to_string())),
              std::string::npos)
        << shown.stdout_text;
    c->send(rq::TeamWait{.team_id = t.id, .timeout_ms = 600'000});
    auto waited = c->expect<m::TeamWaitResult>(m::TeamWaitResult::kind, 120s);
    EXPECT_FALSE(waited.timed_out);
    EXPECT_EQ(waited.completed_workers, std::vector<Uuid>{worker});
    auto result = team(t.id).worker_results.at(worker.to_string());
    EXPECT_EQ(result.reported_via, wire::WorkerReportSource::StopHookFallback);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.result.value_or("").empty());
}

// The wait a timed-out hand-off leaves goes on after the daemon starts
// again: its id still names it, and the worker that did not outlive the
// restart has settled it.
TEST_F(TeamTest, WaitIdOfATimedOutHandoffResumesAfterARestart) {
    auto t = create().team;
    c->send(rq::Handoff{.team_id = t.id, .worker_name = "slow", .prompt = "FAKE sleep", .timeout_ms = 300});
    auto worker = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 30s).worker_session.id;
    auto handed = c->expect<m::HandoffResult>(m::HandoffResult::kind, 60s);
    ASSERT_FALSE(handed.completed);
    ASSERT_TRUE(handed.wait_id);
    ASSERT_TRUE(restarted());

    auto waited = vesk::testing::run(
        testing::vesk_for(veskd, token, {"team", "wait", t.id.to_string(), "--wait-id", handed.wait_id->to_string()}), 120s);
    EXPECT_EQ(waited.exit_code, 0) << waited.stderr_text;
    EXPECT_EQ(waited.stdout_text, "completed " + worker.to_string() + "\n") << waited.stderr_text;
    // Answered whole, the wait is over: its id names nothing now.
    EXPECT_EQ(error_of(rq::TeamWait{.team_id = t.id, .wait_id = handed.wait_id}),
              fmt::format("unknown wait_id {} for team {}", handed.wait_id->to_string(), t.id.to_string()));
}

// Queued work starts in the team's repository; an assignment asked for in
// another folder is refused at the cap rather than queued to run elsewhere.
TEST_F(TeamTest, AssignmentInAnotherFolderIsRefusedAtTheCapRatherThanQueued) {
    auto t = create().team;
    for (int i = 0; i < 5; ++i) assign(t.id, fmt::format("w{}", i), "FAKE sleep");
    auto other = work / "other";
    fs::create_directories(other);
    git_in(other, {"init", "-q", "-b", "main"});
    git_in(other, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "--allow-empty", "-m", "first"});
    auto id = t.id.to_string();
    const struct {
        std::string dir;
        int exit_code;
        std::string err;
    } cases[] = {
        {other.string(), 1, fmt::format("an assignment in {} cannot wait in its queue", other.string())},
        {repo.string(), 0, "Queued at position 1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dir);
        auto got = vesk::testing::run(
            testing::vesk_for(veskd, token, {"team", "assign", id, "--prompt", "FAKE sleep", "--working-dir", k.dir}), 60s);
        EXPECT_EQ(got.exit_code, k.exit_code) << got.stdout_text;
        EXPECT_NE(got.stderr_text.find(k.err), std::string::npos) << got.stderr_text;
    }
    EXPECT_EQ(team(t.id).queued_assignments.size(), 1u);
}

// Work queued behind workers that did not outlive the daemon starts when
// the daemon does: nothing else would ever free a slot for it.
TEST_F(TeamTest, AssignmentQueuedBehindWorkersGoneWithARestartStartsWithTheDaemon) {
    auto t = create().team;
    for (int i = 0; i < 5; ++i) assign(t.id, fmt::format("w{}", i), "FAKE sleep");
    c->send(rq::Assign{.team_id = t.id, .worker_name = "later", .prompt = "FAKE sleep"});
    ASSERT_TRUE(c->expect<m::WorkerAssigned>(m::WorkerAssigned::kind, 30s).queued);
    ASSERT_TRUE(restarted());

    c->send(rq::GetTeamRoster{t.id});
    auto roster = c->expect<m::TeamRoster>();
    EXPECT_TRUE(roster.queued_assignments.empty());
    ASSERT_EQ(roster.members.size(), 6u);
    EXPECT_EQ(roster.members.back().name, "later");
    EXPECT_EQ(roster.members.back().state, wire::TeamMemberState::Working);
}

// The folder the command line sends when none is named, ".", is the
// daemon's default folder for a team and the team's repository for a worker.
TEST_F(TeamTest, TheCommandLinesDefaultFolderIsTheDaemonsForATeamAndTheTeamsRepositoryForAWorker) {
    auto vesk = [&](std::vector<std::string> words) {
        return vesk::testing::run(testing::vesk_for(veskd, token, std::move(words)), 60s);
    };
    auto made = vesk({"team", "create", "--name", "dotted", "--headless"});
    // Asserted: a daemon that does not read "." takes it as its own current
    // folder, and the worker below would be made in whatever repository that is.
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    c->send(rq::ListTeams{});
    auto listed = c->expect<m::TeamList>().teams;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].root_dir, veskd.home().string());

    auto t = create().team;
    auto spawned = vesk({"team", "spawn-worker", t.id.to_string(), "--name", "w"});
    ASSERT_EQ(spawned.exit_code, 0) << spawned.stderr_text;
    auto got = team(t.id);
    ASSERT_EQ(got.worker_session_ids.size(), 1u);
    auto meta = got.worker_meta.at(got.worker_session_ids[0].to_string());
    ASSERT_TRUE(meta.working_dir);
    EXPECT_EQ(fs::path(*meta.working_dir).parent_path(), work / "repo.worktrees");
    EXPECT_EQ(error_of(rq::SpawnWorker{.team_id = t.id, .working_dir = "elsewhere"}),
              "the worker's working directory must be an absolute folder: elsewhere");
}

// A led team whose leader's program ends and is not started again says so,
// in the list, to every connection, and after the daemon starts again; a
// leader that simply did not outlive a restart ends its team's activity too.
TEST_F(TeamTest, TeamWhoseLeaderEndsWithoutReplacementIsInactiveAlsoAfterARestart) {
    auto crashed = create(false);
    auto idle = create(false);
    EXPECT_EQ(crashed.team.status, wire::TeamStatus::Active);
    auto watcher = std::make_unique<Client>(veskd.port());
    ASSERT_TRUE(watcher->sign_in(token));
    c->send(rq::SendInput{.session_id = crashed.team.leader_session_id, .input = "FAKE exit 3"});
    m::TeamUpdated updated;
    do {
        updated = watcher->expect<m::TeamUpdated>(m::TeamUpdated::kind, 60s);
    } while (updated.team.id != crashed.team.id && updated.team.id != Uuid{});
    EXPECT_EQ(updated.team.status, wire::TeamStatus::Inactive);
    EXPECT_EQ(team(crashed.team.id).status, wire::TeamStatus::Inactive);
    EXPECT_EQ(team(idle.team.id).status, wire::TeamStatus::Active);

    watcher.reset();
    ASSERT_TRUE(restarted());
    c->send(rq::ListTeams{});
    auto list = c->expect<m::TeamList>();
    ASSERT_EQ(list.teams.size(), 2u);
    for (const auto& t : list.teams) EXPECT_EQ(t.status, wire::TeamStatus::Inactive) << t.name;
}

// The user (the nil id) writes to a worker waiting for work: the message is
// its prompt, and what it reports reaches every connection.
TEST_F(TeamTest, UsersMessageWakesAWaitingWorkerWithItAsItsPrompt) {
    auto t = create().team;
    c->send(rq::SpawnWorker{.team_id = t.id, .working_dir = repo.string(), .name = "idle"});
    auto worker = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 30s).worker_session.id;
    auto page = std::make_unique<Client>(veskd.port());
    ASSERT_TRUE(page->sign_in(token));
    c->send(rq::RelayTeamMessage{t.id, Uuid{}, worker, "FAKE write note.txt hi\nFAKE report true wrote note.txt"});
    EXPECT_EQ(c->expect<m::TeamMessageDelivery>().delivered, std::vector<Uuid>{worker});
    auto received = page->expect<m::WorkerResultReceived>(m::WorkerResultReceived::kind, 120s);
    EXPECT_EQ(received.worker_session_id, worker);
    EXPECT_EQ(received.success, std::optional<bool>(true));
    EXPECT_EQ(received.result, "wrote note.txt");
    auto meta = team(t.id).worker_meta.at(worker.to_string());
    EXPECT_EQ(slurp(fs::path(*meta.working_dir) / "note.txt"), "hi\n");
}

// The command line's hand-off shows the workers spawned in its own team,
// not those of every team the daemon tells it of.
TEST_F(TeamTest, HandoffShowsOnlyTheWorkersOfItsOwnTeam) {
    auto mine = create().team;
    auto theirs = create().team;
    vesk::testing::Child handoff(
        testing::vesk_for(veskd, token, {"team", "handoff", mine.id.to_string(), "--prompt", "FAKE sleep", "--timeout", "600"}));
    auto own = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 60s).worker_session.id;
    c->send(rq::SpawnWorker{.team_id = theirs.id, .working_dir = repo.string(), .name = "other"});
    auto other = c->expect<m::WorkerSpawned>(m::WorkerSpawned::kind, 30s);
    ASSERT_EQ(other.team.id, theirs.id);
    // This connection's requests run in order: the other team's worker was
    // told to everyone before the report ends the hand-off.
    c->send(rq::ReportWorkerResult{mine.id, own, true, "done", wire::WorkerReportSource::Explicit});
    auto out = handoff.wait(120s);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, "Worker " + own.to_string() + " reported success=true result=done\n");
    EXPECT_NE(out.stderr_text.find("Worker spawned: " + own.to_string() + "\n"), std::string::npos) << out.stderr_text;
    EXPECT_EQ(out.stderr_text.find(other.worker_session.id.to_string()), std::string::npos) << out.stderr_text;
}

// `vesk team send` says "ok" only when every recipient got the message; one
// that is not running is named, and the command fails.
TEST_F(TeamTest, SendToAMemberThatIsNotRunningFailsAndNamesIt) {
    auto t = create().team;
    auto gone = assign(t.id, "gone", "FAKE exit 0");
    EXPECT_EQ(wait_all(t.id).completed_workers, std::vector<Uuid>{gone});
    const std::string nil = Uuid{}.to_string();
    const struct {
        std::string to;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {nil, 0, "ok\n", ""},
        {gone.to_string(), 1, "", "not delivered to " + gone.to_string() + ": not running on this node"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.to);
        auto got = vesk::testing::run(testing::vesk_for(veskd, token,
                                                        {"team", "send", t.id.to_string(), "--from", nil, "--to", k.to,
                                                         "--message", "hello"}),
                                      60s);
        EXPECT_EQ(got.exit_code, k.exit_code) << got.stderr_text;
        EXPECT_EQ(got.stdout_text, k.out);
        EXPECT_NE(got.stderr_text.find(k.err), std::string::npos) << got.stderr_text;
    }
}

// A relayed message goes to the connections that asked for the team's
// messages, not to every connection; the history carries the newest
// messages within its bound, never more than a connection may hold.
TEST_F(TeamTest, RelayedMessagesGoToTheTeamsWatchersAndTheHistoryIsBounded) {
    auto t = create().team;
    auto watcher = std::make_unique<Client>(veskd.port());
    auto bystander = std::make_unique<Client>(veskd.port());
    ASSERT_TRUE(watcher->sign_in(token));
    ASSERT_TRUE(bystander->sign_in(token));
    watcher->send(rq::GetTeamMessages{t.id});
    EXPECT_TRUE(watcher->expect<m::TeamMessageHistory>().messages.empty());
    c->send(rq::RelayTeamMessage{t.id, Uuid{}, t.leader_session_id, "hello"});
    c->expect<m::TeamMessageDelivery>();
    EXPECT_EQ(watcher->expect<m::TeamMessage>().message.payload, "hello");
    // The watchers are told before the sender has its answer.
    bystander->send(rq::ListTeams{});
    for (;;) {
        auto frame = bystander->next(30s);
        ASSERT_TRUE(frame) << "no team list";
        auto message = frame->message();
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->get<m::TeamMessage>()) << "a connection that never asked was sent the team's message";
        if (message->get<m::TeamList>()) break;
    }
    watcher.reset();

    const std::size_t big = 8'000'000;
    const std::string letters = "abcdefghi";
    for (char letter : letters) {
        c->send(rq::RelayTeamMessage{t.id, Uuid{}, t.leader_session_id, std::string(big, letter)});
        c->expect<m::TeamMessageDelivery>(m::TeamMessageDelivery::kind, 60s);
    }
    c->send(rq::GetTeamMessages{t.id});
    auto history = c->expect<m::TeamMessageHistory>(m::TeamMessageHistory::kind, 120s).messages;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].payload, std::string(big, 'h'));
    EXPECT_EQ(history[1].payload, std::string(big, 'i'));
}

// A daemon on whose PATH the agents are missing or cannot run: `codex`
// names an interpreter that does not exist, `claude` is not there at all.
class MissingAgentTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    fs::path bin = [this] {
        auto dir = work / "bin";
        fs::create_directories(dir);
        std::ofstream(dir / "codex") << "#!/nonexistent/interpreter\n";
        fs::permissions(dir / "codex", fs::perms::owner_all);
        return dir;
    }();
    testing::Veskd veskd{token, "",
                         {{"PATH", bin.string() + ":/usr/bin:/bin"},
                          {"GIT_AUTHOR_NAME", "Worker"},
                          {"GIT_AUTHOR_EMAIL", "worker@example.invalid"},
                          {"GIT_COMMITTER_NAME", "Worker"},
                          {"GIT_COMMITTER_EMAIL", "worker@example.invalid"}}};
    fs::path repo = work / "repo";
    std::unique_ptr<Client> c;

    void SetUp() override {
        for (const char* dir : {"/usr/bin", "/bin"}) ASSERT_FALSE(fs::exists(fs::path(dir) / "claude")) << dir;
        fs::create_directories(repo);
        git_in(repo, {"init", "-q", "-b", "main"});
        git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "--allow-empty", "-m", "first"});
        c = std::make_unique<Client>(veskd.port());
        ASSERT_TRUE(c->sign_in(token));
    }

    std::string error_of(const wire::ClientMessage& request) {
        c->send(request);
        auto e = c->await(wire::ServerKind::Error, 30s);
        if (!e || !e->get<m::Error>()) return "no error";
        return e->get<m::Error>()->message;
    }

    std::vector<wire::Team> teams() {
        c->send(rq::ListTeams{});
        return c->expect<m::TeamList>().teams;
    }
};

TEST_F(MissingAgentTest, TeamWhoseLeaderCannotStartIsRefusedAndLeavesNoTeam) {
    auto error = error_of(rq::CreateTeam{.name = "crew", .working_dir = repo.string()});
    EXPECT_TRUE(error.starts_with("starting the team's leader")) << error;
    EXPECT_NE(error.find("no program `claude` on the daemon's PATH"), std::string::npos) << error;
    EXPECT_TRUE(teams().empty());
    // No member configuration folder of the team that was not made.
    std::error_code ec;
    for (const auto& app : fs::directory_iterator(veskd.home() / "data", ec)) {
        auto teams_dir = app.path() / "teams";
        EXPECT_TRUE(!fs::exists(teams_dir) || fs::is_empty(teams_dir)) << teams_dir;
    }

    // The command line tells the same and fails.
    auto out = vesk::testing::run(testing::vesk_for(veskd, token, {"team", "create", "--name", "crew", "--working-dir", repo.string()}), 30s);
    EXPECT_NE(out.exit_code, 0) << out.stdout_text;
    EXPECT_NE(out.stderr_text.find("no program `claude` on the daemon's PATH"), std::string::npos) << out.stderr_text;
    EXPECT_EQ(out.stdout_text.find("created"), std::string::npos) << out.stdout_text;
    EXPECT_TRUE(teams().empty());
}

TEST_F(MissingAgentTest, WorkerWhoseProgramIsMissingIsRefusedAndLeavesNoWorktree) {
    c->send(rq::CreateTeam{.name = "crew", .working_dir = repo.string(), .headless = true});
    auto t = c->expect<m::TeamCreated>().team;
    auto error = error_of(rq::SpawnWorker{.team_id = t.id, .working_dir = repo.string(), .name = "w"});
    EXPECT_TRUE(error.starts_with("starting the worker's agent")) << error;
    EXPECT_NE(error.find("no program `claude`"), std::string::npos) << error;
    auto now = teams();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now[0].worker_session_ids.empty());
    EXPECT_TRUE(!fs::exists(work / "repo.worktrees") || fs::is_empty(work / "repo.worktrees"));
    EXPECT_EQ(git_out(repo, {"branch", "--list", "vesk/*"}), "");
}

// A worker that was started but whose program could not run is a failed
// result, told to every connection and to the leader's wait.
TEST_F(MissingAgentTest, WorkerWhoseProgramCannotRunIsReportedFailed) {
    c->send(rq::CreateTeam{.name = "crew", .working_dir = repo.string(), .headless = true});
    auto t = c->expect<m::TeamCreated>().team;
    auto page = std::make_unique<Client>(veskd.port());
    ASSERT_TRUE(page->sign_in(token));
    c->send(rq::Assign{.team_id = t.id, .worker_name = "cx", .prompt = "do it", .agent = wire::team_agent::Codex{}});
    auto assigned = c->expect<m::WorkerAssigned>(m::WorkerAssigned::kind, 30s);
    ASSERT_TRUE(assigned.worker_session_id);
    c->send(rq::TeamWait{.team_id = t.id, .timeout_ms = 120'000});
    auto waited = c->expect<m::TeamWaitResult>(m::TeamWaitResult::kind, 150s);
    EXPECT_EQ(waited.completed_workers, std::vector<Uuid>{*assigned.worker_session_id});
    auto received = page->expect<m::WorkerResultReceived>(m::WorkerResultReceived::kind, 60s);
    EXPECT_EQ(received.success, std::optional<bool>(false));
    ASSERT_TRUE(received.result);
    EXPECT_TRUE(received.result->starts_with("The worker's agent ended with exit code 127 before it answered: ")) << *received.result;
    EXPECT_NE(received.result->find("codex"), std::string::npos) << *received.result;
}

}  // namespace
}  // namespace vesk::daemon
