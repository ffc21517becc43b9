#include "cli/conversions.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/run/session.hpp"
#include "util/testing/support.hpp"

namespace vesk::cli {
namespace {

// Runs the body with the current directory at `dir`, then goes back.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(AbsolutePathText, CanonicalWhenPresentElseJoinedWithTheCurrentDirectory) {
    vesk::testing::TempDir dir;
    std::filesystem::create_directories(dir / "real");
    auto canonical = std::filesystem::canonical(dir.path()).string();
    InDirectory here(dir.path());
    EXPECT_EQ(absolute_path_text("."), canonical);
    EXPECT_EQ(absolute_path_text("real/../real"), canonical + "/real");
    EXPECT_EQ(absolute_path_text("only/remote"), std::filesystem::current_path().string() + "/only/remote");
    EXPECT_EQ(absolute_path_text("/only/remote"), "/only/remote");
}

TEST(ShellOrDefault, OptionThenShellVariableThenBinSh) {
    const char* old = std::getenv("SHELL");
    std::string saved = old ? old : "";
    setenv("SHELL", "/bin/zsh", 1);
    EXPECT_EQ(shell_or_default(std::nullopt), "/bin/zsh");
    EXPECT_EQ(shell_or_default(std::string()), "");
    EXPECT_EQ(shell_or_default(std::string("fish")), "fish");
    setenv("SHELL", "", 1);
    EXPECT_EQ(shell_or_default(std::nullopt), "/bin/sh");
    unsetenv("SHELL");
    EXPECT_EQ(shell_or_default(std::nullopt), "/bin/sh");
    if (old) setenv("SHELL", saved.c_str(), 1);
}

TEST(ValueConversions, OptionalUuidFlagAndPermissionMode) {
    EXPECT_EQ(optional_uuid(std::nullopt), std::nullopt);
    EXPECT_EQ(optional_uuid(std::string("nope")), std::nullopt);
    EXPECT_EQ(optional_uuid(std::string("11111111-2222-4333-8444-555555555555"))->to_string(),
              "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(flag_text(true), "true");
    EXPECT_EQ(flag_text(false), "false");
    EXPECT_EQ(flag_text(std::nullopt), std::nullopt);

    using Mode = wire::TeamPermissionMode;
    const std::pair<const char*, std::optional<Mode>> modes[] = {
        {"bypass", Mode::Bypass},          {"acceptEdits", Mode::AcceptEdits}, {"accept_edits", Mode::AcceptEdits},
        {"accept-edits", Mode::AcceptEdits}, {"plan", Mode::Plan},            {"Plan", std::nullopt},
        {"acceptedits", std::nullopt},
    };
    for (const auto& [text, mode] : modes) {
        SCOPED_TRACE(text);
        auto parsed = parse_permission_mode(std::string(text));
        if (mode) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, mode);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().message(), "invalid --permission-mode");
        }
    }
    EXPECT_EQ(*parse_permission_mode(std::nullopt), std::nullopt);
}

TEST(ValueConversions, TeamAgentAndTier) {
    namespace a = wire::team_agent;
    EXPECT_EQ(team_agent_from_options(AgentChoice::Codex, "m", std::nullopt, {}),
              wire::TeamAgent(a::Codex{.args = std::nullopt, .model = "m"}));
    EXPECT_EQ(team_agent_from_options(AgentChoice::Custom, "dropped", "run", {"1", "2"}),
              wire::TeamAgent(a::Custom{.command = "run", .args = std::vector<std::string>{"1", "2"}}));
    EXPECT_EQ(team_agent_from_options(AgentChoice::OpenRouter, std::nullopt, "ignored", {"x"}),
              wire::TeamAgent(a::OpenRouter{.args = std::vector<std::string>{"x"}, .model = std::nullopt}));

    EXPECT_EQ(*parse_tier_option(std::nullopt), std::nullopt);
    EXPECT_EQ(*parse_tier_option(std::string(" Smart ")), wire::ModelTier::Deep);
    auto quick = parse_tier_option(std::string("quick"));
    ASSERT_FALSE(quick);
    EXPECT_EQ(quick.error().message(), "unknown tier 'quick' (expected fast, balanced, or deep)");
}

TEST(SessionTable, ColumnsPadAndLongValuesPushTheRowRight) {
    wire::SessionInfo s;
    s.id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    s.mode = wire::SessionMode::Adopted;
    s.attached_clients = 123456789;
    s.working_dir = "/w";
    EXPECT_EQ(session_table({s}), "ID                                     MODE     CLIENTS  DIR\n"
                                  "11111111-2222-4333-8444-555555555555   adopted  123456789 /w\n");
    EXPECT_EQ(session_table({}), "No active sessions.\n");
}

}  // namespace
}  // namespace vesk::cli
