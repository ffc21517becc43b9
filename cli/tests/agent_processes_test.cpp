// `vesk ps` and the process chooser of `vesk adopt`, with a stand-in agent
// process started by the test.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/run/agent_processes.hpp"
#include "cli/tests/vesk_run.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using fake::FakeDaemon;

TEST(AgentProcesses, ShortenPath) {
    const std::string p28(28, 'a'), p29 = "/" + std::string(28, 'b');
    EXPECT_EQ(shorten_path(p28), p28);
    EXPECT_EQ(shorten_path(p29), "..." + std::string(25, 'b'));
    // The last 25 bytes would start inside "é": the cut moves to the next character.
    const std::string accented = std::string(10, 'x') + "\xc3\xa9" + std::string(24, 'y');
    EXPECT_EQ(shorten_path(accented), "..." + std::string(24, 'y'));
}

TEST(AgentProcesses, Selection) {
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"2", 2}, {"  2 \n", 2}, {"+2", 2}, {"3", 3}, {"-1", std::nullopt}, {"0", std::nullopt},
        {"4", std::nullopt}, {"two", std::nullopt}, {"", std::nullopt}, {"2x", std::nullopt}, {"++2", std::nullopt},
    };
    for (const auto& [line, want] : cases) {
        SCOPED_TRACE(line);
        auto got = parse_selection(line, 3);
        if (want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "invalid selection");
        }
    }
}

// A copy of `sleep` under a program name, running until the test ends.
class StandIn {
public:
    explicit StandIn(std::string_view name = "claude") {
        program_ = dir_.path() / name;
        std::filesystem::copy_file("/bin/sleep", program_);
        child_ = std::make_unique<vesk::testing::Child>(vesk::testing::SpawnOptions{.argv = {program_.string(), "300"}});
        // Wait until the process runs the copy (not the test's fork any more).
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !running() && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int pid() const { return child_->pid(); }
    std::string line() const {
        return fmt::format("{:<8} {:<30} {} 300\n", pid(), shorten_path(dir_.path().string()), program_.string());
    }

private:
    // Its command line names the copy once the exec happened.
    bool running() const {
        std::ifstream in(fmt::format("/proc/{}/cmdline", pid()), std::ios::binary);
        std::string first;
        std::getline(in, first, '\0');
        return first == program_.string();
    }
    vesk::testing::TempDir dir_;
    std::filesystem::path program_;
    std::unique_ptr<vesk::testing::Child> child_;
};

TEST(AgentProcesses, PsListsTheStandInWithoutTokenOrDaemon) {
    StandIn agent;
    VeskRun vesk;
    auto got = vesk({"ps"});
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_EQ(got.stderr_text, "");
    const std::string head = fmt::format("{:<8} {:<30} COMMAND\n{}\n", "PID", "WORKING DIR", std::string(80, '-'));
    EXPECT_EQ(got.stdout_text.rfind(head, 0), 0u) << got.stdout_text;
    EXPECT_NE(got.stdout_text.find(agent.line()), std::string::npos) << got.stdout_text;
}

TEST(AgentProcesses, OnlyWhatTheDaemonAdoptsIsListed) {
    StandIn agent;
    const std::vector<std::string> others = {"Claude-standin", "claude-code", "claudex"};
    std::vector<std::unique_ptr<StandIn>> refused;
    for (const auto& name : others) refused.push_back(std::make_unique<StandIn>(name));
    auto got = VeskRun()({"ps"});
    EXPECT_NE(got.stdout_text.find(agent.line()), std::string::npos) << got.stdout_text;
    for (std::size_t k = 0; k < others.size(); ++k) {
        SCOPED_TRACE(others[k]);
        EXPECT_EQ(got.stdout_text.find(refused[k]->line()), std::string::npos) << got.stdout_text;
    }
}

// The stand-in's number in the chooser: its place in the pid-ordered list.
std::size_t number_of(const StandIn& agent) {
    auto processes = list_claude_processes();
    for (std::size_t k = 0; k < processes.size(); ++k) {
        if (static_cast<int>(processes[k].pid) == agent.pid()) return k + 1;
    }
    return 0;
}

TEST(AgentProcesses, AdoptWithoutPidOffersTheChoice) {
    StandIn agent;
    const std::string sid = "11111111-2222-4333-8444-555555555555";
    auto created = fmt::format(
        R"({{"type":"session_created","session":{{"id":"{}","mode":"adopted","working_dir":"/p","created_at":)"
        R"("2026-01-01T00:00:00Z","last_active":"2026-01-01T00:00:00Z","attached_clients":0}}}})",
        sid);
    // Other tests start and end stand-ins of their own, which shifts the
    // numbers between our look and the chooser's: a choice refused as out of
    // the list, or one that picked another stand-in, is made again, each
    // time with a daemon of its own so its requests are this attempt's.
    std::size_t number = 0;
    fake::ChildOutput got;
    std::unique_ptr<FakeDaemon> daemon;
    const std::string adopted_ours = fmt::format("PID:  {}\n", agent.pid());
    for (int attempt = 0; attempt < 10; ++attempt) {
        number = number_of(agent);
        ASSERT_NE(number, 0u);
        daemon = std::make_unique<FakeDaemon>(std::vector<fake::FakeScript>{answering({created})});
        VeskRun vesk;
        vesk.stdin_text = fmt::format(" {}\n", number);
        got = vesk(VeskRun::at(*daemon, {"adopt", "--dir", "/p"}));
        bool shifted = got.exit_code == 0 ? got.stdout_text.find(adopted_ours) == std::string::npos
                                          : got.stderr_text.find("invalid selection") != std::string::npos;
        if (!shifted) break;
    }
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_EQ(got.stdout_text.rfind("Running Claude processes:\n  #    PID      WORKING DIR" + std::string(20, ' ') +
                                        "COMMAND\n  " + std::string(76, '-') + "\n",
                                    0),
              0u)
        << got.stdout_text;
    EXPECT_NE(got.stdout_text.find(fmt::format("  {:<4} {}", number, agent.line())), std::string::npos) << got.stdout_text;
    // Other tests' stand-ins may come and go: the count is not pinned.
    EXPECT_NE(got.stdout_text.find("\n\nEnter number to adopt (1-"), std::string::npos) << got.stdout_text;
    EXPECT_NE(got.stdout_text.find(fmt::format("): Session adopted: {}\n  PID:  {}\n", sid, agent.pid())),
              std::string::npos)
        << got.stdout_text;
    EXPECT_EQ(request_sent(*daemon),
              fmt::format(R"({{"type":"adopt_session","pid":{},"name":null,"working_dir":"/p"}})", agent.pid()));

    FakeDaemon refused({answering({})});
    VeskRun vesk;
    vesk.stdin_text = "0\n";
    auto wrong = vesk(VeskRun::at(refused, {"adopt"}));
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.stderr_text, "Error: invalid selection\n");
    EXPECT_FALSE(refused.wait_for_frames(2, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace vesk::cli
