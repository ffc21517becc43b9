// The real `vesk` against a real veskd: `project`, `file` and `git` end to
// end, in a real folder with a real repository.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/testing/vesk_cli.hpp"
#include "daemon/tests/git_conflicts.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* token = "cli-resources-token";

class CliResourcesTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;

    vesk::testing::ChildOutput vesk(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        auto options = testing::vesk_for(veskd, token, std::move(args));
        options.stdin_text = std::move(input);
        return vesk::testing::run(options, 30s);
    }
    // Standard output of a run that must succeed.
    std::string ok(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        auto out = vesk(std::move(args), std::move(input));
        EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
        return out.stdout_text;
    }
    std::string folder() const { return fs::canonical(work.path()).string(); }

    std::string new_project(const std::string& name) {
        auto out = ok({"project", "new", "--name", name, "--dir", folder(), "--description", "demo"});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(out, match, std::regex("^Project created: ([0-9a-f-]{36})\n"))) << out;
        std::string id = match.size() > 1 ? match[1].str() : "";
        EXPECT_EQ(out, fmt::format("Project created: {}\n  Name: {}\n  Dir:  {}\n  Desc: demo\n", id, name, folder()));
        return id;
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir.string()});
    auto out = vesk::testing::run({.argv = args, .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}}});
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
}

TEST_F(CliResourcesTest, ProjectsAreCreatedListedUpdatedAndDeleted) {
    EXPECT_EQ(ok({"project", "ls"}), "No projects.\n");
    std::string id = new_project("demo-project");
    EXPECT_EQ(ok({"project", "ls"}),
              fmt::format("{:<38} {:<30} DIR\n{:<38} {:<30} {}\n", "ID", "NAME", id, "demo-project", folder()));
    std::string detail = ok({"project", "get", id});
    std::smatch created;
    EXPECT_TRUE(std::regex_match(detail, created,
                                 std::regex(fmt::format("ID:      {}\nName:    demo-project\nDir:     {}\nDesc:    demo\n"
                                                        "Created: \\d{{4}}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n.*",
                                                        id, std::regex_replace(folder(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")))))
        << detail;
    EXPECT_EQ(ok({"project", "update", id, "--name", "renamed", "--description", ""}),
              fmt::format("Project {} updated.\n  Name: renamed\n  Dir:  {}\n", id, folder()));
    EXPECT_EQ(ok({"project", "get", id}).find("Desc:"), std::string::npos);
    EXPECT_EQ(ok({"project", "rm", id}), fmt::format("Project {} deleted.\n", id));
    auto gone = vesk({"project", "get", id});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(gone.stderr_text.ends_with(fmt::format("Error: project {} not found\n", id))) << gone.stderr_text;
}

// A folder holding more than one listing carries: `file ls` prints what
// came and says on standard error that the list was cut.
TEST_F(CliResourcesTest, FileLsSaysWhenTheListingWasCut) {
    std::string id = new_project("many");
    constexpr int listed = 10000;
    fs::create_directory(work / "many");
    for (int i = 0; i <= listed; ++i) std::ofstream(work / "many" / fmt::format("f{:05}", i));
    auto out = vesk({"file", "ls", id, "many"});
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(std::count(out.stdout_text.begin(), out.stdout_text.end(), '\n'), listed);
    EXPECT_NE(out.stderr_text.find("[warning] the listing of many shows only 10000 of its entries\n"), std::string::npos)
        << out.stderr_text;

    std::filesystem::remove(work / "many" / "f00000");
    auto full = vesk({"file", "ls", id, "many"});
    EXPECT_EQ(full.stderr_text.find("[warning]"), std::string::npos) << full.stderr_text;
}

TEST_F(CliResourcesTest, FilesRoundTripTextAndBytes) {
    std::string id = new_project("files");
    auto written = vesk({"file", "write", id, "notes.txt"}, "hello\nworld");
    EXPECT_EQ(written.exit_code, 0) << written.stderr_text;
    EXPECT_EQ(written.stdout_text, "");
    EXPECT_TRUE(written.stderr_text.ends_with("Saved: notes.txt\n")) << written.stderr_text;
    EXPECT_EQ(read_file(work / "notes.txt"), "hello\nworld");
    EXPECT_EQ(ok({"file", "read", id, "notes.txt"}), "hello\nworld");
    EXPECT_EQ(ok({"file", "mkdir", id, "sub"}), "Created: sub/\n");
    EXPECT_EQ(ok({"file", "ls", id, "sub"}), "sub: empty\n");

    // Every byte value, more than one chunk's worth.
    std::string bytes;
    for (int k = 0; k < 3 * 1024 * 1024 + 17; ++k) bytes.push_back(static_cast<char>((k * 131) % 256));
    std::ofstream(work / "local.bin", std::ios::binary) << bytes;
    EXPECT_EQ(ok({"file", "upload", id, (work / "local.bin").string(), "sub/data.bin"}),
              fmt::format("Uploaded: sub/data.bin ({} bytes)\n", bytes.size()));
    vesk::testing::TempDir out;
    EXPECT_EQ(ok({"file", "download", id, "sub/data.bin", out.path().string()}),
              fmt::format("Downloaded: {} ({} bytes)\n", (out / "data.bin").string(), bytes.size()));
    EXPECT_TRUE(read_file(out / "data.bin") == bytes);
    EXPECT_EQ(ok({"file", "ls", id, "sub"}), fmt::format("file   {:>10}  sub/data.bin\n", bytes.size()));

    EXPECT_EQ(ok({"file", "mv", id, "notes.txt", "sub/notes.txt"}), "Moved to: sub/notes.txt\n");
    EXPECT_EQ(ok({"file", "cp", id, "sub/notes.txt", "copy.txt"}), "Copied to: copy.txt\n");
    EXPECT_EQ(ok({"file", "rm", id, "copy.txt"}), "Deleted: copy.txt\n");
    auto outside = vesk({"file", "read", id, "../secret"});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_NE(outside.stderr_text.find("Error: "), std::string::npos) << outside.stderr_text;
}

// A repository on main whose one commit holds a.txt ("one").
void first_commit(const fs::path& dir) {
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"config", "user.email", "e2e@example.com"});
    git(dir, {"config", "user.name", "E2E"});
    std::ofstream(dir / "a.txt") << "one\n";
    git(dir, {"add", "a.txt"});
    git(dir, {"commit", "-q", "-m", "first"});
}

TEST_F(CliResourcesTest, GitStatusDiffStageCommit) {
    first_commit(work.path());
    std::string id = new_project("repo");

    EXPECT_EQ(ok({"git", "status", id}), "On branch main (no upstream)\nNothing to commit, working tree clean.\n");
    std::ofstream(work / "a.txt") << "two\n";
    std::ofstream(work / "new.txt") << "new\n";
    EXPECT_EQ(ok({"git", "status", id}),
              "On branch main (no upstream)\n\nUnstaged changes:\n  M a.txt\n\nUntracked files:\n  ? new.txt\n");
    std::string diff = ok({"git", "diff", id, "a.txt"});
    EXPECT_NE(diff.find("-one\n+two\n"), std::string::npos) << diff;
    EXPECT_EQ(ok({"git", "diff", id, "a.txt", "--cached"}), "(no diff)\n");

    auto staged = vesk({"git", "stage", id, "."});
    EXPECT_EQ(staged.exit_code, 0) << staged.stderr_text;
    EXPECT_EQ(staged.stdout_text, "");
    EXPECT_EQ(ok({"git", "status", id}), "On branch main (no upstream)\n\nStaged changes:\n  M a.txt\n  A new.txt\n");
    std::string committed = ok({"git", "commit", id, "-m", "second"});
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(ok({"git", "status", id}), "On branch main (no upstream)\nNothing to commit, working tree clean.\n");
}

TEST_F(CliResourcesTest, GitStatusShowsEachConflictWithGitsTwoLetters) {
    first_commit(work.path());
    auto conflicts = testing::leave_every_conflict(work.path());
    std::string id = new_project("repo");

    // Git lists them by path, as the map holds them.
    std::string expected = "On branch main (no upstream)\n\nUnstaged changes:\n";
    for (const auto& [path, letters] : conflicts) expected += fmt::format("  {} {}\n", letters, path);
    EXPECT_EQ(ok({"git", "status", id}), expected);
}

}  // namespace
}  // namespace vesk::daemon
