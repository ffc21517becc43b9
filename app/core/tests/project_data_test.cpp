// The project data commands work on project-ui-state.json alone: no daemon.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/project_ui_state.hpp"
#include "app/core/tests/harness.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::Harness;
namespace fs = std::filesystem;

constexpr const char* id = "6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* other = "00000000-0000-4000-8000-000000000001";

class ProjectData : public ::testing::Test {
protected:
    fs::path file() const { return h.dir() / "config" / "project-ui-state.json"; }
    std::string with_id(const std::string& rest = "") const {
        return fmt::format(R"({{"projectId":"{}"{}}})", id, rest.empty() ? "" : "," + rest);
    }
    Harness h;
};

TEST_F(ProjectData, WithoutAFileEverythingIsEmptyAndNothingIsCreated) {
    EXPECT_EQ(h.ok("load_project_usage"), "{}");
    EXPECT_EQ(h.ok("load_project_runners", with_id()), "[]");
    EXPECT_EQ(h.ok("load_project_command_usage", with_id()), "[]");
    EXPECT_EQ(h.ok("forget_project_usage", with_id()), "null");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProjectData, UsageCountsUpUnderTheCanonicalKey) {
    auto first = h.ok("record_project_usage", with_id());
    EXPECT_TRUE(first.starts_with(R"({"count":1,"last_used_at_ms":)")) << first;
    std::string upper = fmt::format(R"({{"projectId":"urn:uuid:{}"}})", "6F2A1C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    auto second = h.ok("record_project_usage", upper);
    EXPECT_TRUE(second.starts_with(R"({"count":2,)")) << second;
    auto all = h.ok("load_project_usage");
    EXPECT_TRUE(all.starts_with(fmt::format(R"({{"{}":{{"count":2,)", id))) << all;
    EXPECT_EQ(h.ok("forget_project_usage", with_id()), "null");
    EXPECT_EQ(h.ok("load_project_usage"), "{}");
}

TEST_F(ProjectData, ACountAtTheTopStaysThere) {
    ProjectUiState state;
    state.project_usage[id] = {18446744073709551615ull, 5};
    ASSERT_TRUE(save_project_ui_state(file(), state));
    auto r = h.ok("record_project_usage", with_id());
    EXPECT_TRUE(r.starts_with(R"({"count":18446744073709551615,)")) << r;
    EXPECT_EQ(r.find(R"("last_used_at_ms":5})"), std::string::npos) << r;
}

TEST_F(ProjectData, RunnersAreNormalisedAndEmptyListsRemoveTheKey) {
    EXPECT_EQ(h.ok("save_project_runners",
                   with_id(R"("entries":[{"id":" b ","label":"\tB\n","command":" make ","custom":true},)"
                           R"({"id":"B","label":"x","command":"y","pinned":true},)"
                           R"({"id":"a","label":"","command":"z","custom":true,"cwd":" sub "},)"
                           R"({"id":"b","label":"later","command":"make test","custom":true},)"
                           R"({"id":"c","label":"neither","command":"q"},)"
                           R"({"id":"d","label":"blank","command":"  ","custom":true}])")),
              "null");
    EXPECT_EQ(h.ok("load_project_runners", with_id()),
              R"([{"id":"B","label":"x","command":"y","cwd":"","custom":false,"pinned":true},)"
              R"({"id":"a","label":"","command":"z","cwd":"sub","custom":true,"pinned":false},)"
              R"({"id":"b","label":"later","command":"make test","cwd":"","custom":true,"pinned":false}])");
    EXPECT_EQ(h.ok("save_project_runners", with_id(R"("entries":[{"id":"c","label":"","command":"q"}])")), "null");
    auto text = read_whole_file(file());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"command_usage\": {},\n  \"project_usage\": {},\n  \"runners\": {}\n}");
}

TEST_F(ProjectData, CommandUsageMergesTrimmedCommands) {
    EXPECT_EQ(h.ok("save_project_command_usage",
                   with_id(R"("entries":[{"command":" ls ","count":2},{"command":"ls","count":3,"pinned":true},)"
                           R"({"command":"big","count":18446744073709551615},{"command":"big","count":1},{"command":" ","count":4}])")),
              "null");
    EXPECT_EQ(h.ok("load_project_command_usage", with_id()),
              R"([{"command":"big","count":18446744073709551615,"pinned":false},{"command":"ls","count":5,"pinned":true}])");
}

TEST_F(ProjectData, ASaveLeavesOtherProjectsAsTheyWere) {
    h.ok("record_project_usage", fmt::format(R"({{"projectId":"{}"}})", other));
    h.ok("save_project_runners", with_id(R"("entries":[{"id":"r","label":"l","command":"c","pinned":true}])"));
    auto all = h.ok("load_project_usage");
    EXPECT_NE(all.find(other), std::string::npos) << all;
    EXPECT_EQ(h.ok("load_project_runners", fmt::format(R"({{"projectId":"{}"}})", other)), "[]");
}

TEST_F(ProjectData, ACorruptFileIsKeptAsideAndReplaced) {
    fs::create_directories(file().parent_path());
    ASSERT_TRUE(write_file_atomically(file(), R"({"runners":{"x":[{"id":"no label","command":"c"}]}})", 0600));
    EXPECT_EQ(h.ok("load_project_usage"), "{}");
    // The unreadable file was moved aside, with its content, not lost.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
        if (e.path().filename().string().starts_with("project-ui-state.json.corrupt-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*read_whole_file(aside[0]), R"({"runners":{"x":[{"id":"no label","command":"c"}]}})");
    h.ok("record_project_usage", with_id());
    EXPECT_TRUE(h.ok("load_project_usage").starts_with(fmt::format(R"({{"{}":{{"count":1,)", id)));
}

TEST_F(ProjectData, TheStateSurvivesARestartOfTheApp) {
    h.ok("save_project_runners", with_id(R"("entries":[{"id":"r","label":"l","command":"c","pinned":true}])"));
    // A second core on the same folders reads what the first wrote.
    auto state = load_project_ui_state(file());
    ASSERT_EQ(state.runners.at(id).size(), 1u);
    EXPECT_EQ(state.runners.at(id)[0].command, "c");
}

TEST_F(ProjectData, BadArgumentsLeaveTheFileAlone) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"record_project_usage", R"({"projectId":"0"})", "invalid length: expected length 32 for simple format, found 1"},
        {"load_project_runners", "{}", "command load_project_runners missing required key projectId"},
        // Every argument is read before the id is parsed.
        {"save_project_runners", R"({"projectId":"0"})", "command save_project_runners missing required key entries"},
        {"save_project_runners", R"({"projectId":"0","entries":5})", "invalid args `entries` for command `save_project_runners`"},
        {"save_project_runners", with_id(R"("entries":[{"id":"a","command":"b"}])"),
         "invalid args `entries` for command `save_project_runners`"},
        {"save_project_command_usage", with_id(R"("entries":[{"command":"a","count":-1}])"),
         "invalid args `entries` for command `save_project_command_usage`"},
        {"save_project_command_usage", with_id(R"("entries":[{"command":"a","count":2.5}])"),
         "invalid args `entries` for command `save_project_command_usage`"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        ASSERT_FALSE(a) << c.command;
        EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << ": " << a.error();
    }
    EXPECT_FALSE(fs::exists(file()));
}

TEST(ProjectUiStateFile, AParentThatIsAFileCannotBeCreated) {
    vesk::testing::TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir.path() / "blocker", "x", 0600));
    auto saved = save_project_ui_state(dir.path() / "blocker" / "project-ui-state.json", {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "failed to create " + (dir.path() / "blocker").string());
}

TEST(ProjectUiStateFile, TrimmingKnowsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("\xc2\xa0 \t x y\xe3\x80\x80\n"), "x y");
    EXPECT_EQ(trim_white_space("\xe2\x80\x8b"), "\xe2\x80\x8b");  // zero-width space is no white space
}

}  // namespace
}  // namespace vesk::app
