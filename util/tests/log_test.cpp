#include "util/log.hpp"
#include "util/log_filter.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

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

TEST(Log, FilterDirectivesGiveEachModuleItsLevel) {
    using spdlog::level::debug;
    using spdlog::level::info;
    using spdlog::level::trace;
    using spdlog::level::warn;
    struct Case {
        const char* text;
        const char* module;
        std::optional<spdlog::level::level_enum> level;  // none: the text does not read
    } cases[] = {
        {"debug", "vesk_app_lib", debug},
        {"", "vesk_app_lib", info},
        {"warn,vesk_app_lib=trace", "vesk_app_lib::ws::client", trace},
        {"warn,vesk_app_lib=trace", "vesk_app_library", warn},
        {"vesk_app_lib=debug,vesk_app_lib::ws=warn", "vesk_app_lib::ws::client", warn},
        {"vesk_app_lib=debug,vesk_app_lib::ws=warn", "vesk_app_lib::commands", debug},
        {"loud", "x", std::nullopt},
        {"x=loud", "x", std::nullopt},
        {"=debug", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto filter = log::parse_filter(c.text);
        ASSERT_EQ(filter.has_value(), c.level.has_value()) << c.text;
        if (filter) {
            EXPECT_EQ(filter->level_for(c.module), *c.level) << c.text << " " << c.module;
        }
    }
}

// Every line logged goes through the writer's queue into the day's file, in
// order, and a flush waits until they are all there.
TEST(Log, DailyFileWritesEveryQueuedLineInOrder) {
    testing::TempDir dir;
    ASSERT_TRUE(log::init_daily_file(dir.path(), "app.log", log::Filter{}, 128'000));
    auto logger = log::get("test::daily");
    constexpr int lines = 2000;
    for (int i = 0; i < lines; ++i) logger->info("line {}", i);
    log::flush_all();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("app.log.20")) << files[0];
    std::ifstream in(files[0]);
    std::string line;
    int next = 0;
    while (std::getline(in, line)) {
        if (line.find("test::daily: line ") == std::string::npos) continue;
        EXPECT_TRUE(line.ends_with(fmt::format("line {}", next))) << line;
        ++next;
    }
    EXPECT_EQ(next, lines);
    log::init_stderr(spdlog::level::off);
}

// The app's core started by a test logs into the test's temporary folder; a
// line logged after that folder is removed must not make it again (it stays
// behind in the temporary directory). A folder elsewhere being removed leaves
// the writer as it is: a cleared file there is still made anew.
TEST(Log, DailyFileLetsGoOfARemovedTempDirOnly) {
    struct Case {
        const char* name;
        const char* inside;  // the log's folder below the removed one; null: a folder apart
    };
    const Case cases[] = {
        {"the folder itself", ""},
        {"a folder below it", "data"},
        {"a folder deeper down", "data/vesk/app"},
        {"a folder apart", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::TempDir> apart;
        std::filesystem::path removed, log_dir;
        {
            testing::TempDir dir;
            removed = dir.path();
            if (c.inside) {
                log_dir = dir.path() / c.inside;
            } else {
                apart.emplace();
                log_dir = apart->path() / "data";
            }
            ASSERT_TRUE(log::init_daily_file(log_dir, "app.log", log::Filter{}, 1000));
            log::get("test::removed")->info("before");
            log::flush_all();
            ASSERT_EQ(testing::files_holding(log_dir, "before").size(), 1u);
        }
        if (!c.inside) {
            for (const auto& e : std::filesystem::directory_iterator(log_dir)) std::filesystem::remove(e.path());
        }
        log::get("test::removed")->info("after");
        log::flush_all();
        EXPECT_FALSE(std::filesystem::exists(removed));
        if (!c.inside) EXPECT_EQ(testing::files_holding(log_dir, "after").size(), 1u);
        log::init_stderr(spdlog::level::off);
    }
}

TEST(Log, ParseLevelNamesAndRejectsOthers) {
    EXPECT_EQ(log::parse_level("debug").value(), spdlog::level::debug);
    EXPECT_EQ(log::parse_level("error").value(), spdlog::level::err);
    EXPECT_EQ(log::parse_level("loud").error().message(), "unknown log level \"loud\"");
}

}  // namespace
}  // namespace vesk
