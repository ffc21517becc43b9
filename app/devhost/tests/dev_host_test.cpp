// The development host as a program: headless Chromium through
// playwright-core drives a command and events over its bridge and is
// refused with a wrong secret or from a foreign Origin (chromium/bridge.mjs;
// skipped when scripts/test has not installed playwright-core).
#include <gtest/gtest.h>

#include <filesystem>

#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
namespace fs = std::filesystem;

const fs::path chromium_dir = VESK_DEVHOST_CHROMIUM_TEST_DIR;

TEST(DevHost, ChromiumCarriesCommandsAndEventsAndIsRefusedWithoutTheSecretOrFromElsewhere) {
    if (!fs::exists(chromium_dir / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "playwright-core not installed in " << chromium_dir;
    }
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "needs /usr/bin/chromium";
    SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (chromium_dir / "bridge.mjs").string(), built_program("vesk-app").string()};
    auto out = run(options, std::chrono::seconds(180));
    EXPECT_EQ(out.exit_code, 0) << out.stdout_text << out.stderr_text;
    EXPECT_NE(out.stdout_text.find("all checks passed"), std::string::npos) << out.stdout_text;
}

TEST(DevHost, APortThatIsNoNumberIsAUsageError) {
    for (const char* port : {"abc", "70000", "-1", ""}) {
        auto out = run({{built_program("vesk-app").string(), "--dev-host", port}});
        EXPECT_EQ(out.exit_code, 2) << port;
        EXPECT_EQ(out.stderr_text, "usage: vesk-app --dev-host PORT   (0 picks a free port)\n");
    }
}

}  // namespace
}  // namespace vesk::app
