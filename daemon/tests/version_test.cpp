#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk {
namespace {

TEST(VeskdProgram, VersionNamesTheDaemonAndRelease) {
    auto out = testing::run({.argv = {testing::built_program("veskd").string(), "--version"}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "veskd 1.14.2\n");
}

}  // namespace
}  // namespace vesk
