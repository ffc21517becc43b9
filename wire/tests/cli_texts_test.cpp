#include "wire/cli_texts.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::wire {
namespace {

TEST(OptionDefaults, EachSlotHoldsItsText) {
    const std::pair<OptionDefault, std::string_view> cases[] = {
        {OptionDefault::logs_daemon_lines, "500"},
        {OptionDefault::logs_app_lines, "500"},
        {OptionDefault::logs_frontend_lines, "1500"},
        {OptionDefault::team_create_agent, "claude"},
        {OptionDefault::team_spawn_worker_agent, "claude"},
        {OptionDefault::team_handoff_agent, "claude"},
        {OptionDefault::team_assign_agent, "claude"},
    };
    for (auto [slot, text] : cases) EXPECT_EQ(default_text(slot), text);
}

TEST(OptionDefaults, FilledOnceAndHandedOutByReference) {
    const std::string* first = &default_text(OptionDefault::team_create_agent);
    EXPECT_EQ(first, &default_text(OptionDefault::team_create_agent));
    EXPECT_EQ(*first, "claude");
}

TEST(OptionDefaults, ConcurrentFirstCallsSeeOneText) {
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &default_text(OptionDefault::team_assign_agent); });
    for (auto& t : threads) t.join();
    for (const auto* s : seen) EXPECT_EQ(s, seen.front());
}

TEST(RequireCliArtifact, MissingArtifactNamesPlatformVersionAndCount) {
    auto r = require_cli_artifact<int>(std::nullopt, "windows-x64", "1.15.0", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "remote manifest has no CLI artifact for platform windows-x64 "
              "(manifest version 1.15.0, 3 entries)");
}

TEST(RequireCliArtifact, FoundArtifactPassesThrough) {
    auto r = require_cli_artifact<int>(7, "linux-x64", "1.15.0", 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace vesk::wire
