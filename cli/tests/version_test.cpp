#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk {
namespace {

TEST(VeskProgram, VersionNamesTheProgramAndRelease) {
    auto out = testing::run({.argv = {testing::built_program("vesk").string(), "--version"}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "vesk 1.14.2\n");
    EXPECT_EQ(out.stderr_text, "");
}

}  // namespace
}  // namespace vesk
