#include "util/log.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk {
namespace {

TEST(Log, FileSinkRecordsTheModulePathOfEachLogger) {
    testing::TempDir dir;
    auto path = dir / "logs/veskd.log";
    auto early = log::get("test::early");  // made before the sink: must follow it
    ASSERT_TRUE(log::init_file(path, spdlog::level::info));
    early->info("first");
    log::get("test::module")->warn("second {}", 2);
    log::get("test::module")->debug("below the level");
    log::flush_all();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("info test::early: first"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("warning test::module: second 2"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("below the level"), std::string::npos);
    log::init_stderr(spdlog::level::off);
}

TEST(Log, ParseLevelNamesAndRejectsOthers) {
    EXPECT_EQ(log::parse_level("debug").value(), spdlog::level::debug);
    EXPECT_EQ(log::parse_level("error").value(), spdlog::level::err);
    EXPECT_EQ(log::parse_level("loud").error().message(), "unknown log level \"loud\"");
}

}  // namespace
}  // namespace vesk
