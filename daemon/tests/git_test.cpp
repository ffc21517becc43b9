// Git and worktrees of a project against a real veskd and a real repository.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "daemon/projects/git.hpp"
#include "daemon/tests/git_conflicts.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::spit;
using testing::Client;
using Kind = wire::GitActionKind;

constexpr const char* token = "git-test-token";

void git_in(const fs::path& dir, const std::vector<std::string>& args) {
    auto out = git::run(dir, args);
    ASSERT_TRUE(out) << out.error().message();
}

wire::GitChange change(std::string path, std::string status, std::optional<std::string> old_path = std::nullopt) {
    return {.path = std::move(path), .status = std::move(status), .old_path = std::move(old_path)};
}

class GitTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::path repo = work / "repo";
    std::unique_ptr<Client> c;
    wire::Project project;

    void SetUp() override {
        fs::create_directories(repo);
        git_in(repo, {"init", "-q", "-b", "main"});
        git_in(repo, {"config", "user.name", "Test"});
        git_in(repo, {"config", "user.email", "test@example.invalid"});
        spit(repo / "a.txt", "alpha\n");
        spit(repo / "b.txt", "beta\n");
        spit(repo / "c.txt", "gamma\n");
        git_in(repo, {"add", "."});
        git_in(repo, {"commit", "-q", "-m", "first"});
        c = std::make_unique<Client>(veskd.port());
        ASSERT_TRUE(c->sign_in(token));
        c->send(rq::CreateProject{.name = "repo", .working_dir = repo.string()});
        project = c->expect<m::ProjectCreated>().project;
    }

    m::GitStatusResult status() {
        c->send(rq::GitStatus{project.id});
        return c->expect<m::GitStatusResult>();
    }

    // A project on a repository with no commit yet, its branch `trunk`.
    wire::Project fresh_project(const fs::path& dir) {
        fs::create_directories(dir);
        git_in(dir, {"init", "-q", "-b", "trunk"});
        c->send(rq::CreateProject{.name = dir.filename().string(), .working_dir = dir.string()});
        return c->expect<m::ProjectCreated>().project;
    }

    // A project on the folder app/ of the repository, its main.c committed.
    wire::Project deeper_project() {
        fs::create_directories(repo / "app");
        spit(repo / "app" / "main.c", "int main;\n");
        git_in(repo, {"add", "."});
        git_in(repo, {"commit", "-q", "-m", "app"});
        c->send(rq::CreateProject{.name = "app", .working_dir = (repo / "app").string()});
        return c->expect<m::ProjectCreated>().project;
    }

    // The answer to an action, its result or its error, whichever comes.
    std::optional<wire::ServerMessage> action_answer() {
        while (auto frame = c->next()) {
            auto kind = frame->kind();
            if (kind == wire::ServerKind::GitActionResult || kind == wire::ServerKind::GitActionError) return frame->message();
        }
        return std::nullopt;
    }

    // What git itself holds staged, names as bytes.
    std::vector<std::string> staged_in_git(const fs::path& dir) {
        auto out = git::run(dir, {"diff", "--cached", "--name-only", "-z"});
        EXPECT_TRUE(out) << out.error().message();
        std::vector<std::string> names;
        if (!out) return names;
        for (std::size_t at = 0; at < out->out.size();) {
            auto end = out->out.find('\0', at);
            names.push_back(out->out.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
};

TEST_F(GitTest, StatusStageCommitAndDiffGiveExactChangeRecords) {
    spit(repo / "a.txt", "alpha\nmore\n");        // modified, not staged
    fs::remove(repo / "b.txt");                    // deleted, not staged
    git_in(repo, {"mv", "c.txt", "renamed c.txt"});  // renamed, staged
    spit(repo / "new file.txt", "new\n");          // untracked
    auto s = status();
    EXPECT_TRUE(s.is_repo);
    EXPECT_EQ(s.branch, "main");
    EXPECT_EQ(s.upstream, std::nullopt);
    EXPECT_EQ(s.staged, (std::vector{change("renamed c.txt", "R", "c.txt")}));
    EXPECT_EQ(s.unstaged, (std::vector{change("a.txt", "M"), change("b.txt", "D")}));
    EXPECT_EQ(s.untracked, (std::vector<std::string>{"new file.txt"}));

    c->send(rq::GitDiff{project.id, "a.txt", false});
    auto diff = c->expect<m::GitDiffResult>();
    EXPECT_NE(diff.patch.find("+more"), std::string::npos) << diff.patch;
    EXPECT_NE(diff.patch.find("--- a/a.txt"), std::string::npos) << diff.patch;

    c->send(rq::GitStage{project.id, {"a.txt", "new file.txt"}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Stage);
    s = status();
    EXPECT_EQ(s.staged, (std::vector{change("a.txt", "M"), change("new file.txt", "A"), change("renamed c.txt", "R", "c.txt")}));
    EXPECT_EQ(s.unstaged, (std::vector{change("b.txt", "D")}));
    EXPECT_TRUE(s.untracked.empty());

    c->send(rq::GitDiff{project.id, "a.txt", true});
    EXPECT_NE(c->expect<m::GitDiffResult>().patch.find("+more"), std::string::npos);
    c->send(rq::GitDiff{project.id, "a.txt", false});
    EXPECT_EQ(c->expect<m::GitDiffResult>().patch, "");

    c->send(rq::GitUnstage{project.id, {"new file.txt"}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Unstage);
    EXPECT_EQ(status().untracked, (std::vector<std::string>{"new file.txt"}));

    c->send(rq::GitCommit{project.id, "second: edits"});
    auto committed = c->expect<m::GitActionResult>();
    EXPECT_EQ(committed.action, Kind::Commit);
    EXPECT_NE(committed.message.find("second: edits"), std::string::npos) << committed.message;
    s = status();
    EXPECT_TRUE(s.staged.empty());
    EXPECT_EQ(s.unstaged, (std::vector{change("b.txt", "D")}));
}

TEST_F(GitTest, AStagedRenameEditedSinceIsListedOnceUnderItsNewPath) {
    git_in(repo, {"mv", "a.txt", "renamed.txt"});
    spit(repo / "renamed.txt", "alpha, edited\n");
    auto s = status();
    EXPECT_EQ(s.staged, (std::vector{change("renamed.txt", "R", "a.txt")}));
    EXPECT_EQ(s.unstaged, (std::vector{change("renamed.txt", "M")}));
}

// The status lists a staged rename as one change under its new path; taken
// back by that path, the whole rename goes, and only that rename.
TEST_F(GitTest, UnstagingARenameByItsPathTakesBackBothItsNames) {
    fs::create_directories(repo / "docs");
    git_in(repo, {"mv", "a.txt", "moved a.txt"});
    git_in(repo, {"mv", "b.txt", "docs/b.txt"});
    EXPECT_EQ(status().staged, (std::vector{change("docs/b.txt", "R", "b.txt"), change("moved a.txt", "R", "a.txt")}));

    c->send(rq::GitUnstage{project.id, {"moved a.txt"}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Unstage);
    auto s = status();
    EXPECT_EQ(s.staged, (std::vector{change("docs/b.txt", "R", "b.txt")}));
    EXPECT_EQ(s.unstaged, (std::vector{change("a.txt", "D")}));
    EXPECT_EQ(s.untracked, (std::vector<std::string>{"moved a.txt"}));
}

// Which side added or deleted a conflicted file stays in its letters.
TEST_F(GitTest, EachConflictKeepsGitsTwoLetters) {
    auto expected = testing::leave_every_conflict(repo);
    auto s = status();
    EXPECT_TRUE(s.staged.empty());
    std::map<std::string, std::string> got;
    for (const auto& c : s.unstaged) got[c.path] = c.status;
    EXPECT_EQ(got, expected);
}

TEST_F(GitTest, AFailingGitCommandAnswersGitsMessageAndTheConnectionLivesOn) {
    c->send(rq::GitCommit{project.id, "nothing staged"});
    auto error = c->expect<m::GitActionError>();
    EXPECT_EQ(error.action, Kind::Commit);
    EXPECT_NE(error.message.find("nothing"), std::string::npos) << error.message;

    // No remote: git's own words come back.
    c->send(rq::GitPush{project.id});
    auto push = c->expect<m::GitActionError>();
    EXPECT_EQ(push.action, Kind::Push);
    EXPECT_FALSE(push.message.empty());

    // A path outside the project is refused before git runs.
    c->send(rq::GitStage{project.id, {"../outside"}});
    EXPECT_EQ(c->expect<m::GitActionError>().action, Kind::Stage);
    // A pathspec is a file name, not a pattern: "*.txt" names no file.
    spit(repo / "a.txt", "changed\n");
    c->send(rq::GitStage{project.id, {"*.txt"}});
    EXPECT_NE(c->expect<m::GitActionError>().message.find("did not match"), std::string::npos);
    EXPECT_TRUE(status().staged.empty());

    c->send(rq::GitCommit{project.id, "  "});
    c->expect<m::GitActionError>();
    EXPECT_EQ(status().unstaged.size(), 1u);
}

TEST_F(GitTest, AProjectDeeperInItsRepositoryNamesItsFilesFromItsOwnFolder) {
    fs::create_directories(repo / "app" / "src");
    spit(repo / "app" / "src" / "main.c", "int main;\n");
    git_in(repo, {"add", "."});
    git_in(repo, {"commit", "-q", "-m", "app"});
    c->send(rq::CreateProject{.name = "app", .working_dir = (repo / "app").string()});
    auto app = c->expect<m::ProjectCreated>().project;
    spit(repo / "app" / "src" / "main.c", "int main(void);\n");
    spit(repo / "app" / "README", "new\n");
    spit(repo / "a.txt", "outside the project\n");

    c->send(rq::GitStatus{app.id});
    auto s = c->expect<m::GitStatusResult>();
    EXPECT_EQ(s.unstaged, (std::vector{change("src/main.c", "M")}));
    EXPECT_EQ(s.untracked, (std::vector<std::string>{"README"}));

    // The paths of the status are the ones the other requests take.
    c->send(rq::GitDiff{app.id, s.unstaged.at(0).path, false});
    EXPECT_NE(c->expect<m::GitDiffResult>().patch.find("+int main(void);"), std::string::npos);
    c->send(rq::GitStage{app.id, {s.unstaged.at(0).path, s.untracked.at(0)}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Stage);
    c->send(rq::GitStatus{app.id});
    s = c->expect<m::GitStatusResult>();
    EXPECT_EQ(s.staged, (std::vector{change("README", "A"), change("src/main.c", "M")}));
    EXPECT_TRUE(s.unstaged.empty());
}

TEST_F(GitTest, EverythingOfAProjectDeeperInItsRepositoryIsItsOwnFolder) {
    auto app = deeper_project();
    spit(repo / "app" / "main.c", "int main(void);\n");
    spit(repo / "a.txt", "outside the project\n");

    c->send(rq::GitDiff{app.id, "", false});
    auto patch = c->expect<m::GitDiffResult>().patch;
    EXPECT_NE(patch.find("+int main(void);"), std::string::npos) << patch;
    EXPECT_EQ(patch.find("outside the project"), std::string::npos) << patch;

    c->send(rq::GitStage{app.id, {}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Stage);
    auto staged = git::run(repo, {"diff", "--cached", "--name-only"});
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(staged->out, "app/main.c\n");
}

// A project deeper in its repository sees only its own folder; a commit
// there takes the whole index, so what is staged outside would go in unseen.
TEST_F(GitTest, ACommitOfAProjectDeeperInItsRepositoryTakesNothingStagedOutsideIt) {
    auto app = deeper_project();
    spit(repo / "a.txt", "staged outside\n");
    git_in(repo, {"add", "a.txt"});
    spit(repo / "app" / "main.c", "int main(void);\n");
    c->send(rq::GitStage{app.id, {"main.c"}});
    c->expect<m::GitActionResult>();
    c->send(rq::GitStatus{app.id});
    EXPECT_EQ(c->expect<m::GitStatusResult>().staged, (std::vector{change("main.c", "M")}));

    c->send(rq::GitCommit{app.id, "app only"});
    auto refused = c->expect<m::GitActionError>();
    EXPECT_NE(refused.message.find("../a.txt"), std::string::npos) << refused.message;
    auto head = git::run(repo, {"log", "-1", "--format=%s"});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->out, "app\n");

    git_in(repo, {"reset", "-q", "--", "a.txt"});
    c->send(rq::GitCommit{app.id, "app only"});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Commit);
    auto committed = git::run(repo, {"show", "--name-only", "--format=", "HEAD"});
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->out, "app/main.c\n");
}

// A daemon started with another repository in its environment (from a git
// hook, say) still works on each project's own repository and index.
TEST(GitEnvironmentTest, TheDaemonsOwnGitVariablesNameNoRepository) {
    vesk::testing::TempDir work;
    auto repo = work / "repo", other = work / "other";
    fs::create_directories(repo);
    fs::create_directories(other);
    git_in(other, {"init", "-q", "-b", "other"});
    git_in(repo, {"init", "-q", "-b", "main"});
    git_in(repo, {"config", "user.name", "Test"});
    git_in(repo, {"config", "user.email", "test@example.invalid"});
    spit(repo / "a.txt", "alpha\n");
    git_in(repo, {"add", "."});
    git_in(repo, {"commit", "-q", "-m", "first"});
    testing::Veskd veskd{token, "", {{"GIT_DIR", (other / ".git").string()}, {"GIT_INDEX_FILE", (other / "index").string()}}};
    Client c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    c.send(rq::CreateProject{.name = "repo", .working_dir = repo.string()});
    auto project = c.expect<m::ProjectCreated>().project;

    spit(repo / "a.txt", "alpha, edited\n");
    c.send(rq::GitStatus{project.id});
    auto s = c.expect<m::GitStatusResult>();
    EXPECT_EQ(s.branch, "main");
    EXPECT_EQ(s.unstaged, (std::vector{change("a.txt", "M")}));
    EXPECT_TRUE(s.untracked.empty());
    c.send(rq::GitStage{project.id, {"a.txt"}});
    EXPECT_EQ(c.expect<m::GitActionResult>().action, Kind::Stage);
    c.send(rq::GitCommit{project.id, "second"});
    EXPECT_EQ(c.expect<m::GitActionResult>().action, Kind::Commit);
    auto head = git::run(repo, {"log", "-1", "--format=%s"});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->out, "second\n");
}

TEST(GitStatusPaths, RepositoryPathsBecomeRelativeToTheProjectFolder) {
    git::Status s{.staged = {change("app/x", "R", "old/x")}, .unstaged = {change("app/y", "M")}, .untracked = {"app/z"}};
    git::relative_to_folder(s, "app/");
    EXPECT_EQ(s.staged, (std::vector{change("x", "R", "../old/x")}));
    EXPECT_EQ(s.unstaged, (std::vector{change("y", "M")}));
    EXPECT_EQ(s.untracked, (std::vector<std::string>{"z"}));
    git::relative_to_folder(s, "");
    EXPECT_EQ(s.unstaged, (std::vector{change("y", "M")}));
}

TEST_F(GitTest, AFolderThatIsNoRepositoryHasNoStatus) {
    fs::create_directories(work / "plain");
    c->send(rq::CreateProject{.name = "plain", .working_dir = (work / "plain").string()});
    auto plain = c->expect<m::ProjectCreated>().project;
    c->send(rq::GitStatus{plain.id});
    auto s = c->expect<m::GitStatusResult>();
    EXPECT_FALSE(s.is_repo);
    c->send(rq::ListWorktrees{plain.id});
    EXPECT_EQ(c->expect<m::WorktreeError>().project_id, plain.id);
}

TEST_F(GitTest, AWorktreeIsCreatedListedAndRemoved) {
    c->send(rq::ListWorktrees{project.id});
    EXPECT_TRUE(c->expect<m::WorktreeList>().worktrees.empty());

    c->send(rq::CreateWorktree{.project_id = project.id, .short_desc = "Fix the Parser!"});
    auto made = c->expect<m::WorktreeCreated>().worktree;
    EXPECT_EQ(made.project_id, project.id);
    EXPECT_TRUE(made.branch.starts_with("vesk/fix-the-parser-")) << made.branch;
    EXPECT_TRUE(fs::exists(fs::path(made.path) / "a.txt"));
    EXPECT_EQ(made.base_sha, made.head_sha);
    EXPECT_FALSE(made.dirty);

    spit(fs::path(made.path) / "a.txt", "in the worktree\n");
    c->send(rq::ListWorktrees{project.id});
    auto list = c->expect<m::WorktreeList>().worktrees;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, made.path);
    EXPECT_EQ(list[0].branch, made.branch);
    EXPECT_EQ(list[0].base_sha, made.base_sha);
    EXPECT_EQ(list[0].created_at, made.created_at);
    EXPECT_TRUE(list[0].dirty);

    // Only the project's worktrees can be removed, and a dirty one only by force.
    c->send(rq::RemoveWorktree{project.id, repo.string(), true});
    c->expect<m::WorktreeError>();
    c->send(rq::RemoveWorktree{project.id, made.path, false});
    c->expect<m::WorktreeError>();
    c->send(rq::RemoveWorktree{project.id, made.path, true});
    EXPECT_EQ(c->expect<m::WorktreeRemoved>().path, made.path);
    EXPECT_FALSE(fs::exists(made.path));
    c->send(rq::ListWorktrees{project.id});
    EXPECT_TRUE(c->expect<m::WorktreeList>().worktrees.empty());

    c->send(rq::CreateWorktree{.project_id = project.id, .short_desc = "x", .base_ref = "--help"});
    c->expect<m::WorktreeError>();
    c->send(rq::CreateWorktree{.project_id = project.id, .short_desc = "x", .base_ref = "no-such-ref"});
    c->expect<m::WorktreeError>();
}

// A name in Latin-1 (not UTF-8) is shown with U+FFFD: an invalid byte in a
// text frame would end the client's connection. The name shown is the one
// the requests take, and reaches the file git named.
TEST_F(GitTest, ANameThatIsNotTextIsShownAsTextAndWorkedOnByThatName) {
    const std::string raw = "caf\xe9 menu.txt", shown = "caf\xef\xbf\xbd menu.txt";
    spit(repo / raw, "soup\n");
    spit(repo / "a.txt", "alpha\ncaf\xe9\n");
    auto s = status();
    EXPECT_EQ(s.untracked, (std::vector{shown}));
    EXPECT_EQ(s.unstaged, (std::vector{change("a.txt", "M")}));

    c->send(rq::GitDiff{project.id, "a.txt", false});
    EXPECT_NE(c->expect<m::GitDiffResult>().patch.find("+caf\xef\xbf\xbd\n"), std::string::npos);

    c->send(rq::GitStage{project.id, {shown}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Stage);
    EXPECT_EQ(staged_in_git(repo), (std::vector{raw}));
    EXPECT_EQ(status().staged, (std::vector{change(shown, "A")}));
    c->send(rq::GitDiff{project.id, shown, true});
    EXPECT_NE(c->expect<m::GitDiffResult>().patch.find("+soup"), std::string::npos);

    c->send(rq::GitUnstage{project.id, {shown}});
    EXPECT_EQ(c->expect<m::GitActionResult>().action, Kind::Unstage);
    EXPECT_TRUE(staged_in_git(repo).empty());

    // Two names that differ only where they are not text: which one is
    // meant cannot be told, and neither is taken.
    spit(repo / "caf\xe8 menu.txt", "tea\n");
    EXPECT_EQ(status().untracked, (std::vector{shown, shown}));
    c->send(rq::GitStage{project.id, {shown}});
    EXPECT_EQ(c->expect<m::GitActionError>().action, Kind::Stage);
    EXPECT_TRUE(staged_in_git(repo).empty());
}

// Before the first commit there is no HEAD; unstaging takes the index back
// to nothing, also for a file edited since it was staged.
TEST_F(GitTest, UnstagingBeforeTheFirstCommitTakesEveryFileBack) {
    auto fresh_dir = work / "fresh";
    auto fresh = fresh_project(fresh_dir);
    spit(fresh_dir / "edited.txt", "one\n");
    spit(fresh_dir / "kept.txt", "kept\n");
    c->send(rq::GitStage{fresh.id, {"."}});
    c->expect<m::GitActionResult>();
    spit(fresh_dir / "edited.txt", "two\n");
    c->send(rq::GitStatus{fresh.id});
    auto s = c->expect<m::GitStatusResult>();
    EXPECT_EQ(s.branch, "trunk");
    EXPECT_EQ(s.staged, (std::vector{change("edited.txt", "A"), change("kept.txt", "A")}));

    for (auto paths : {std::vector<std::string>{"edited.txt"}, std::vector<std::string>{"."}}) {
        c->send(rq::GitUnstage{fresh.id, paths});
        auto m = action_answer();
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->get<m::GitActionResult>()) << paths.front() << ": " << m->diagnostic_text();
    }
    EXPECT_TRUE(staged_in_git(fresh_dir).empty());
    EXPECT_TRUE(fs::exists(fresh_dir / "edited.txt"));
}

// A repository with one commit on `main`, whose upstream is `main` at `url`.
void repository_pushing_to(const fs::path& repo, const std::string& url) {
    fs::create_directories(repo);
    git_in(repo, {"init", "-q", "-b", "main"});
    git_in(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "--allow-empty", "-m", "first"});
    git_in(repo, {"remote", "add", "origin", url});
    git_in(repo, {"config", "branch.main.remote", "origin"});
    git_in(repo, {"config", "branch.main.merge", "refs/heads/main"});
}

// A shell script at `path` that appends its first argument to `record`,
// reads its input to the end when `reads_input` and prints `answer`.
void recording_program(const fs::path& path, const fs::path& record, const std::string& answer, bool reads_input) {
    spit(path, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n{}printf '{}'\n", record.string(),
                           reads_input ? "cat >/dev/null\n" : "", answer));
    fs::permissions(path, fs::perms::owner_all);
}

// The answer to a git action, or none when the daemon ended first.
std::optional<wire::ServerMessage> git_answer(Client& c) {
    return c.next_of({wire::ServerKind::GitActionResult, wire::ServerKind::GitActionError}, git::remote_time_limit * 2);
}

// A remote that asks who pushes finds nobody to ask behind the daemon:
// whichever place names a prompt program (a desktop session's environment,
// the repository's config), none starts, where it could open a window on
// the daemon's display. A credential helper the user set still answers.
TEST(GitCredentialsTest, APushThatNeedsCredentialsStartsNoPromptProgramButAsksTheCredentialHelper) {
    vesk::testing::TempDir work;
    auto prompt = work / "askpass", asked = work / "asked";
    recording_program(prompt, asked, "someone\\n", false);
    auto helper = work / "helper", helped = work / "helped";
    recording_program(helper, helped, "username=helper-user\\npassword=helper-secret\\n", true);
    vesk::testing::HttpServer remote(false);
    remote.serve_rest([](const vesk::testing::ServedRequest&) {
        return vesk::testing::ServedAnswer{.status = 401, .body = "who are you?", .www_authenticate = "Basic realm=\"repo\""};
    });

    struct Case {
        const char* what;
        testing::Veskd::Environment env;
        std::map<std::string, std::string> config;  // of the repository
        bool helper_asked = false;
    };
    const Case cases[] = {
        {"GIT_ASKPASS in the daemon's environment", {{"GIT_ASKPASS", prompt.string()}}, {}},
        {"SSH_ASKPASS in the daemon's environment", {{"SSH_ASKPASS", prompt.string()}, {"DISPLAY", ":0"}}, {}},
        {"core.askPass of the repository", {}, {{"core.askPass", prompt.string()}}},
        {"a credential helper beside a prompt program",
         {{"GIT_ASKPASS", prompt.string()}},
         {{"credential.helper", helper.string()}},
         true},
    };
    int n = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        fs::remove(asked);
        fs::remove(helped);
        auto env = tc.env;
        for (const char* name : {"GIT_ASKPASS", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY"}) env.try_emplace(name, std::nullopt);
        testing::Veskd veskd{token, "", env};
        Client c(veskd.port());
        ASSERT_TRUE(c.sign_in(token));
        auto repo = work / fmt::format("repo{}", ++n);
        repository_pushing_to(repo, remote.url("/repo.git"));
        for (const auto& [key, value] : tc.config) git_in(repo, {"config", key, value});
        c.send(rq::CreateProject{.name = repo.filename().string(), .working_dir = repo.string()});
        auto project = c.expect<m::ProjectCreated>().project;
        auto seen_before = remote.requests().size();

        c.send(rq::GitPush{project.id});
        auto answer = git_answer(c);
        ASSERT_TRUE(answer) << "no answer to the push";
        auto* error = answer->get<m::GitActionError>();
        ASSERT_TRUE(error) << answer->diagnostic_text();
        EXPECT_GT(remote.requests().size(), seen_before) << "the push never reached the remote";
        EXPECT_FALSE(fs::exists(asked)) << vesk::testing::slurp(asked);
        if (!tc.helper_asked) continue;
        EXPECT_NE(vesk::testing::slurp(helped).find("get"), std::string::npos);
        auto requests = remote.requests();
        EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(seen_before), requests.end(),
                                [](const auto& r) { return r.authorization && r.authorization->starts_with("Basic "); }))
            << "the helper's credentials were not sent";
    }
}

// The processes whose command line holds `text`.
std::vector<std::string> programs_naming(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) out.push_back(name + ": " + line);
    }
    return out;
}

// A stop ends the git runs under way: a push to a remote that never answers
// does not hold the daemon's exit, nor outlive it.
TEST(GitStopTest, StoppingTheDaemonEndsAPushToARemoteThatNeverAnswers) {
    vesk::testing::TempDir work;
    vesk::testing::HttpServer remote(false);
    remote.serve_rest([](const vesk::testing::ServedRequest&) { return vesk::testing::ServedAnswer{.hold = true}; });
    auto repo = work / "repo";
    repository_pushing_to(repo, remote.url("/repo.git"));
    testing::Veskd veskd{token};
    Client c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    c.send(rq::CreateProject{.name = "repo", .working_dir = repo.string()});
    auto project = c.expect<m::ProjectCreated>().project;
    c.send(rq::GitPush{project.id});
    while (remote.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto url = remote.url("/repo.git");
    ASSERT_FALSE(programs_naming(url).empty()) << "no git runs for the push";

    auto stopped = veskd.stop_with_output(SIGTERM, git::remote_time_limit * 2);
    EXPECT_EQ(stopped.exit_code, 0) << stopped.stderr_text;
    auto left = programs_naming(url);
    EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, "\n"));
}

TEST(GitStatusReading, PorcelainRecordsBecomeChanges) {
    std::string text = std::string("# branch.oid 0123\0# branch.head feature\0# branch.upstream origin/feature\0# branch.ab +2 -3\0", 91) +
                       std::string("1 .M N... 100644 100644 100644 aaa bbb with space.txt\0", 54) +
                       std::string("u UU N... 100644 100644 100644 100644 a b c conflict.txt\0", 57) +
                       std::string("? fresh\0", 8);
    auto s = git::parse_status(text);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->branch, "feature");
    EXPECT_EQ(s->upstream, "origin/feature");
    EXPECT_EQ(s->ahead, 2u);
    EXPECT_EQ(s->behind, 3u);
    EXPECT_EQ(s->unstaged, (std::vector{change("with space.txt", "M"), change("conflict.txt", "UU")}));
    EXPECT_EQ(s->untracked, (std::vector<std::string>{"fresh"}));
    EXPECT_FALSE(git::parse_status(std::string("1 M\0", 4)));
}

}  // namespace
}  // namespace vesk::daemon
