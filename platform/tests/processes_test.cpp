#include "platform/processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

TEST(Processes, TableHoldsThisProcessWithItsArgumentsAndFolder) {
    auto table = list_processes();
    auto self = std::find_if(table.begin(), table.end(),
                             [](const auto& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
    ASSERT_NE(self, table.end());
    EXPECT_EQ(self->uid, ::getuid());
    ASSERT_FALSE(self->args.empty());
    EXPECT_NE(command_line(*self).find("vesk_platform_tests"), std::string::npos);
    ASSERT_TRUE(self->working_dir.has_value());
    EXPECT_EQ(*self->working_dir, std::filesystem::current_path().string());
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

TEST(Processes, FindsAnotherRunningProgramOfTheSameUserButNotItself) {
    EXPECT_FALSE(find_own_process("vesk_platform_tests").has_value());
    // A program name no other process on this machine carries.
    testing::TempDir dir;
    std::string name = "sleeper-" + std::to_string(::getpid());
    std::filesystem::copy_file("/bin/sleep", dir / name);
    testing::Child sleeper({.argv = {(dir / name).string(), "30"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = find_own_process(name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, static_cast<std::uint32_t>(sleeper.pid()));
    EXPECT_FALSE(find_own_process("no-such-program-here").has_value());
}

}  // namespace
}  // namespace vesk::platform
