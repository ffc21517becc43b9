#include "platform/processes.hpp"

#include <signal.h>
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

TEST(Processes, TreeHoldsDescendantsAlsoOutsideTheSessionAndEnvironmentIsReadable) {
    // sh starts a sleep in its session and one that left it; its own parent
    // and siblings are not its tree.
    testing::Child child({.argv = {"/bin/sh", "-c", "sleep 61.5 & setsid sleep 61.6 & echo started; wait"},
                          .env = {{"VESK_TREE_TEST", "marked"}}});
    std::vector<int> tree;
    // A child caught between its fork and its exec shows no environment for
    // a moment, so wait until all three have started their programs.
    auto all_marked = [&] {
        return std::all_of(tree.begin(), tree.end(),
                           [](int pid) { return environment_value(pid, "VESK_TREE_TEST") == "marked"; });
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((tree.size() < 3 || !all_marked()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tree = process_tree(process_links(), {child.pid()});
    }
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_TRUE(std::binary_search(tree.begin(), tree.end(), child.pid()));
    EXPECT_FALSE(std::binary_search(tree.begin(), tree.end(), static_cast<int>(::getpid())));
    for (int pid : tree) EXPECT_EQ(environment_value(pid, "VESK_TREE_TEST"), "marked") << pid;
    EXPECT_FALSE(environment_value(child.pid(), "VESK_TREE"));
    EXPECT_TRUE(process_tree(process_links(), {}).empty());
    for (int pid : tree) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace vesk::platform
