#include "platform/local_programs.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

TEST(ProgramOutput, ReturnsStandardOutputOnlyWhateverTheExitStatus) {
    auto out = program_output("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(out) << out.error().report();
    EXPECT_EQ(*out, "out\n");
    auto missing = program_output("/nonexistent/veskd", {"--version"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(RunningProgram, FindsAProcessOfThisUserByProgramName) {
    testing::TempDir dir;
    const std::string name = "vesk_probe_prog";  // within the 15 characters of a process name
    auto program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program);
    EXPECT_FALSE(program_running_for_current_user(name));
    {
        testing::Child child({.argv = {program.string(), "30"}});
        bool seen = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !seen && std::chrono::steady_clock::now() < deadline;) {
            seen = program_running_for_current_user(name);
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(seen);
    }
    EXPECT_FALSE(program_running_for_current_user(name));
    EXPECT_FALSE(program_running_for_current_user("vesk_probe"));
}

}  // namespace
}  // namespace vesk::platform
