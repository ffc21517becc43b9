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

}  // namespace
}  // namespace vesk::platform
