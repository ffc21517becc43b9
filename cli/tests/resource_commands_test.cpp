// `vesk project | file | git | task` against the fake daemon: the request
// each sends, what it prints and how it ends.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tests/vesk_run.hpp"
#include "cli/run/task.hpp"
#include "cli/tests/config_home.hpp"
#include "util/uuid.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using fake::FakeDaemon;

#define PID "11111111-2222-4333-8444-555555555555"
#define PID2 "22222222-2222-4333-8444-555555555555"
#define NODE "33333333-2222-4333-8444-555555555555"
#define TID "44444444-2222-4333-8444-555555555555"
#define OP "55555555-2222-4333-8444-555555555555"
#define T1 "2026-03-04T05:06:07Z"

struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> replies;
    std::string request;  // empty: not compared
    Expected expected;
};

void run_cases(const std::vector<Case>& cases, const std::optional<std::string>& stdin_text = std::nullopt) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({answering(c.replies)});
        VeskRun vesk;
        vesk.stdin_text = stdin_text;
        expect_run(vesk(VeskRun::at(daemon, c.words)), c.expected);
        if (!c.request.empty()) {
            EXPECT_EQ(request_sent(daemon), c.request);
        }
    }
}

std::string cwd() { return std::filesystem::canonical(std::filesystem::current_path()).string(); }

std::string project_json(const char* id, const std::string& name, bool full) {
    if (!full) {
        return fmt::format(R"({{"id":"{}","name":"{}","working_dir":"/w/{}","created_at":")" T1 R"("}})", id, name,
                           name.substr(0, 3));
    }
    return fmt::format(R"({{"id":"{}","name":"{}","description":"d","working_dir":"/w","created_at":")" T1
                       R"(","last_active":"2026-03-05T00:00:00.5Z","node_id":")" NODE R"("}})",
                       id, name);
}

TEST(ProjectCommands, RequestsAndOutputs) {
    const std::string name28(28, 'n');
    const std::string name29 = std::string(29, 'm');
    const std::string header = fmt::format("{:<38} {:<30} DIR\n", "ID", "NAME");
    run_cases({
        {"ls, empty", {"project", "ls"}, {R"({"type":"project_list","projects":[]})"}, R"({"type":"list_projects"})",
         {0, "No projects.\n", ""}},
        {"ls: a 28-byte name whole, a 29-byte one cut to 25 and ...",
         {"project", "ls"},
         {fmt::format(R"({{"type":"project_list","projects":[{},{}]}})", project_json(PID, name28, false),
                      project_json(PID2, name29, false))},
         "",
         {0,
          header + fmt::format("{:<38} {:<30} /w/nnn\n", PID, name28) +
              fmt::format("{:<38} {:<30} /w/mmm\n", PID2, std::string(25, 'm') + "..."),
          ""}},
        {"ls: a cut never splits a character",
         {"project", "ls"},
         {fmt::format(R"({{"type":"project_list","projects":[{}]}})",
                      project_json(PID, std::string(24, 'a') + "\xc3\xa9" + std::string(5, 'b'), false))},
         "",
         {0, header + fmt::format("{:<38} {:<30} /w/aaa\n", PID, std::string(24, 'a') + "..."), ""}},
        {"new: the directory made absolute, optional fields none",
         {"project", "new", "--name", "p", "--dir", "."},
         {R"({"type":"project_created","project":)" + project_json(PID, "p", false) + "}"},
         fmt::format(R"({{"type":"create_project","name":"p","description":null,"working_dir":"{}","node_id":null,)"
                     R"("run_as_users":{{}},"default_shell":null}})",
                     cwd()),
         {0, "Project created: " PID "\n  Name: p\n  Dir:  /w/p\n", ""}},
        {"new with a description and a node as typed",
         {"project", "new", "--name", "p", "--dir", "/abs", "--description", "d", "--node", "not-a-uuid"},
         {R"({"type":"project_created","project":)" + project_json(PID, "p", true) + "}"},
         R"({"type":"create_project","name":"p","description":"d","working_dir":"/abs","node_id":"not-a-uuid",)"
         R"("run_as_users":{},"default_shell":null})",
         {0, "Project created: " PID "\n  Name: p\n  Dir:  /w\n  Desc: d\n", ""}},
        {"get: every line",
         {"project", "get", PID},
         {fmt::format(R"({{"type":"project_list","projects":[{},{}]}})", project_json(PID2, "other", true),
                      project_json(PID, "p", true))},
         R"({"type":"list_projects"})",
         {0,
          "ID:      " PID "\nName:    p\nDir:     /w\nDesc:    d\nNode:    " NODE
          "\nCreated: 2026-03-04 05:06:07 UTC\nActive:  2026-03-05 00:00:00 UTC\n",
          ""}},
        {"get: the optional lines left out",
         {"project", "get", PID},
         {fmt::format(R"({{"type":"project_list","projects":[{}]}})", project_json(PID, "p", false))},
         "",
         {0, "ID:      " PID "\nName:    p\nDir:     /w/p\nCreated: 2026-03-04 05:06:07 UTC\n", ""}},
        {"get: not in the list",
         {"project", "get", "{11111111-2222-4333-8444-55555555555F}"},
         {fmt::format(R"({{"type":"project_list","projects":[{}]}})", project_json(PID, "p", false))},
         "",
         {1, "", "Error: project 11111111-2222-4333-8444-55555555555f not found\n"}},
        {"update with only the id sends none for the rest",
         {"project", "update", PID},
         {R"({"type":"project_updated","project":)" + project_json(PID, "p", false) + "}"},
         R"({"type":"update_project","project_id":")" PID
         R"(","name":null,"description":null,"working_dir":null,"node_id":null,"run_as_users":null,"default_shell":null})",
         {0, "Project " PID " updated.\n  Name: p\n  Dir:  /w/p\n", ""}},
        {"update: empty texts clear, the directory made absolute",
         {"project", "update", PID, "--description", "", "--node", "", "--dir", "."},
         {R"({"type":"project_updated","project":)" + project_json(PID, "p", false) + "}"},
         fmt::format(R"({{"type":"update_project","project_id":")" PID
                     R"(","name":null,"description":"","working_dir":"{}","node_id":"","run_as_users":null,)"
                     R"("default_shell":null}})",
                     cwd()),
         {0, "Project " PID " updated.\n  Name: p\n  Dir:  /w/p\n", ""}},
        {"rm", {"project", "rm", PID}, {R"({"type":"project_deleted","project_id":")" PID R"("})"},
         R"({"type":"delete_project","project_id":")" PID R"("})", {0, "Project " PID " deleted.\n", ""}},
        {"a daemon error", {"project", "rm", PID}, {R"({"type":"error","message":"no such project"})"}, "",
         {1, "", "Error: no such project\n"}},
        {"a notice is printed and a push dropped before the reply",
         {"project", "ls"},
         {R"({"type":"session_list","sessions":[]})",
          R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged","message":"hello"}})",
          R"({"type":"project_list","projects":[]})", R"({"type":"project_list","projects":[]})"},
         "",
         {0, "No projects.\n", "[info] hello\n"}},
    });
}

std::string entry(const char* path, const char* kind, int size) {
    return fmt::format(R"({{"name":"x","path":"{}","kind":"{}","size":{}}})", path, kind, size);
}

TEST(FileCommands, RequestsAndOutputs) {
    const std::string list_head = R"({"type":"project_file_list","project_id":")" PID R"(",)";
    const std::string action_ok = R"({"type":"project_fs_action_result","project_id":")" PID R"(","request_id":"other",)";
    run_cases({
        {"ls: kinds, sizes and order",
         {"file", "ls", PID},
         {list_head + R"("path":"","entries":[)" + entry("src", "dir", 0) + "," + entry("a.txt", "file", 1234) + "," +
          entry("empty", "file", 0) + "," + entry("ln", "symlink", 9) + "]}"},
         R"({"type":"list_project_files","project_id":")" PID R"(","path":null})",
         {0,
          "dir   " + std::string(13, ' ') + "src/\n"
          "file         1234  a.txt\n"
          "file            0  empty\n"
          "link  " + std::string(13, ' ') + "ln/\n",
          ""}},
        {"ls of an empty root", {"file", "ls", PID, ""}, {list_head + R"("path":"","entries":[]})"},
         R"({"type":"list_project_files","project_id":")" PID R"(","path":null})", {0, "/: empty\n", ""}},
        {"ls of an empty folder names the reply's path", {"file", "ls", PID, "sub"},
         {list_head + R"("path":"sub/x","entries":[]})"},
         R"({"type":"list_project_files","project_id":")" PID R"(","path":"sub"})", {0, "sub/x: empty\n", ""}},
        {"ls: the daemon's file error", {"file", "ls", PID, "nope"},
         {R"({"type":"project_file_error","project_id":")" PID R"(","path":"nope","message":"not found"})"}, "",
         {1, "", "Error: not found\n"}},
        {"read adds nothing",
         {"file", "read", PID, "a.txt"},
         {R"({"type":"project_file_content","project_id":")" PID R"(","path":"a.txt","content":"no newline","sha256":"s"})"},
         R"({"type":"read_project_file","project_id":")" PID R"(","path":"a.txt"})", {0, "no newline", ""}},
        {"mkdir: one slash added", {"file", "mkdir", PID, "d/"}, {action_ok + R"("path":"d/"})"}, "",
         {0, "Created: d//\n", ""}},
        {"mv: another request's result, arriving first, ends the wait", {"file", "mv", PID, "a", "b"},
         {action_ok + R"("path":"b"})"}, "", {0, "Moved to: b\n", ""}},
        {"cp", {"file", "cp", PID, "a", "b"}, {action_ok + R"("path":"b"})"}, "", {0, "Copied to: b\n", ""}},
        {"rm", {"file", "rm", PID, "a"}, {action_ok + R"("path":"a"})"}, "", {0, "Deleted: a\n", ""}},
        {"touch refused", {"file", "touch", PID, "a"},
         {R"({"type":"project_fs_action_error","project_id":")" PID R"(","request_id":"r","message":"exists"})"}, "",
         {1, "", "Error: exists\n"}},
    });
}

TEST(FileCommands, ActionsCarryAFreshRequestId) {
    std::vector<std::string> ids;
    for (int k = 0; k < 2; ++k) {
        FakeDaemon daemon({answering({R"({"type":"project_fs_action_result","project_id":")" PID
                                      R"(","request_id":"r","path":"a"})"})});
        VeskRun vesk;
        expect_run(vesk(VeskRun::at(daemon, {"file", "touch", PID, "a"})), {0, "Created: a\n", ""});
        std::string request = request_sent(daemon);
        const std::string prefix = R"({"type":"create_project_file","project_id":")" PID R"(","path":"a","request_id":")";
        ASSERT_EQ(request.rfind(prefix, 0), 0u) << request;
        auto id = Uuid::parse(request.substr(prefix.size(), 36));
        ASSERT_TRUE(id) << request;
        EXPECT_EQ(id->bytes[6] >> 4, 4);  // version 4
        ids.push_back(id->to_string());
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST(FileCommands, WriteSendsStandardInputWhole) {
    const std::string saved = R"({"type":"project_file_saved","project_id":")" PID R"(","path":"a.txt","sha256":"s"})";
    const std::string request = R"({"type":"write_project_file","project_id":")" PID R"(","path":"a.txt","content":)";
    run_cases({{"write: saved on standard error only", {"file", "write", PID, "a.txt"}, {saved},
                request + "\"h\xc3\xa9\\n\"}", {0, "", "Saved: a.txt\n"}},
               {"--force sends the same request", {"file", "write", PID, "a.txt", "--force"}, {saved},
                request + "\"h\xc3\xa9\\n\"}", {0, "", "Saved: a.txt\n"}},
               {"a conflict",
                {"file", "write", PID, "a.txt"},
                {R"({"type":"project_file_write_conflict","project_id":")" PID R"(","path":"a.txt","current_sha256":"abc"})"},
                "",
                {1, "", "Error: write conflict on 'a.txt': on-disk sha256=abc; use --force to overwrite\n"}}},
              "h\xc3\xa9\n");
    run_cases({{"empty input sends empty content", {"file", "write", PID, "a.txt"}, {saved}, request + R"(""})",
                {0, "", "Saved: a.txt\n"}}},
              "");
    // Not UTF-8: fails before anything is sent.
    FakeDaemon daemon({answering({saved})});
    VeskRun vesk;
    vesk.stdin_text = "\xff\xfe";
    expect_run(vesk(VeskRun::at(daemon, {"file", "write", PID, "a.txt"})),
               {1, "", "Error: stream did not contain valid UTF-8\n"});
    EXPECT_FALSE(daemon.wait_for_frames(2, std::chrono::milliseconds(200)));
}

std::string chunk(const char* request_id, std::uint64_t offset, const char* base64, std::uint64_t total, bool eof) {
    return fmt::format(R"({{"type":"project_file_chunk","request_id":"{}","data":"{}","offset":{},"total_size":{},"eof":{}}})",
                       request_id, base64, offset, total, eof ? "true" : "false");
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileCommands, DownloadChecksEveryChunkAndReplacesTheFileOnlyWhenWhole) {
    // 00 01 ff fe in two chunks of two bytes.
    const std::string first = chunk("{request_id}", 0, "AAE=", 4, false);
    const std::string second = chunk("{request_id}", 2, "//4=", 4, true);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // one answer per chunk request
        Expected expected;
    } cases[] = {
        {"whole, skipping another request's chunk", {first, second}, {0, "Downloaded: OUT (4 bytes)\n", ""}},
        {"a chunk at another offset", {chunk("{request_id}", 1, "AAE=", 4, false)},
         {1, "", "Error: download failed: chunk at offset 1 where 0 was asked\n"}},
        {"the size changes", {first, chunk("{request_id}", 2, "//4=", 5, true)},
         {1, "", "Error: download failed: file size changed from 4 to 5 bytes\n"}},
        {"past the announced size", {chunk("{request_id}", 0, "AAH//g==", 3, true)},
         {1, "", "Error: download failed: chunk ends past the file's 3 bytes\n"}},
        {"an empty chunk before the end", {chunk("{request_id}", 0, "", 4, false)},
         {1, "", "Error: download stalled: empty chunk before end of file\n"}},
        {"the end before the size", {chunk("{request_id}", 0, "AAE=", 4, true)},
         {1, "", "Error: download failed: the file ended after 2 of 4 bytes\n"}},
        {"the daemon's chunk error",
         {R"({"type":"project_file_chunk_error","request_id":"{request_id}","message":"not a file"})"},
         {1, "", "Error: not a file\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::testing::TempDir dir;
        const auto out = dir / "a.bin";
        std::ofstream(out) << "old";
        fake::FakeScript script = {fake::expect_frame(), fake::send_text(fake::auth_ok), fake::expect_frame(),
                                   fake::send_text(chunk("someone-else", 0, "AAAA", 3, true))};
        for (std::size_t k = 0; k < c.chunks.size(); ++k) {
            if (k > 0) script.push_back(fake::expect_frame());
            script.push_back(fake::echo_text(c.chunks[k]));
        }
        FakeDaemon daemon({script});
        VeskRun vesk;
        Expected want = c.expected;
        if (auto at = want.out.find("OUT"); at != std::string::npos) want.out.replace(at, 3, out.string());
        expect_run(vesk(VeskRun::at(daemon, {"file", "download", PID, "src/a.bin", dir.path().string()})), want);
        const std::string request = request_sent(daemon);
        EXPECT_EQ(request.rfind(R"({"type":"read_project_file_chunk","request_id":")", 0), 0u) << request;
        EXPECT_TRUE(request.ends_with(R"(","project_id":")" PID R"(","path":"src/a.bin","offset":0,"len":1048576})"))
            << request;
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"a.bin"});
        EXPECT_EQ(read_file(out), c.expected.status == 0 ? std::string("\x00\x01\xff\xfe", 4) : "old");
        if (c.expected.status == 0) {
            EXPECT_NE(request_sent(daemon, 2).find(R"("offset":2,)"), std::string::npos);
        }
    }
}

TEST(FileCommands, DownloadNamesOnlyAPlainLocalFile) {
    FakeDaemon daemon({answering({})});
    VeskRun vesk;
    expect_run(vesk(VeskRun::at(daemon, {"file", "download", PID, "src/.."})),
               {1, "", "Error: cannot name a local file after 'src/..'; give the output path\n"});
    EXPECT_FALSE(daemon.wait_for_frames(2, std::chrono::milliseconds(200)));
}

TEST(FileCommands, UploadSendsTheBytes) {
    vesk::testing::TempDir dir;
    std::ofstream(dir / "in.bin", std::ios::binary) << std::string("\x00\x01\xff\xfe", 4);
    run_cases({
        {"upload",
         {"file", "upload", PID, (dir / "in.bin").string(), "dst/in.bin"},
         {R"({"type":"project_fs_action_result","project_id":")" PID R"(","request_id":"r","path":"dst/in.bin"})"},
         "",
         {0, "Uploaded: dst/in.bin (4 bytes)\n", ""}},
        {"a missing local file",
         {"file", "upload", PID, (dir / "none").string(), "x"},
         {},
         "",
         {1, "", "Error: reading " + (dir / "none").string() + "\n\nCaused by:\n    No such file or directory\n"}},
    });
    FakeDaemon daemon({answering({R"({"type":"project_fs_action_result","project_id":")" PID
                                  R"(","request_id":"r","path":"x"})"})});
    VeskRun vesk;
    vesk(VeskRun::at(daemon, {"file", "upload", PID, (dir / "in.bin").string(), "x"}));
    const std::string request = request_sent(daemon);
    EXPECT_EQ(request.rfind(R"({"type":"upload_project_file","project_id":")" PID R"(","path":"x","data":"AAH//g==","request_id":")", 0),
              0u)
        << request;
}

std::string status_json(const std::string& members) {
    return R"({"type":"git_status_result","project_id":")" PID R"(",)" + members + "}";
}

TEST(GitCommands, RequestsAndOutputs) {
    run_cases({
        {"status: clean, with upstream and zero counts",
         {"git", "status", PID},
         {status_json(R"("is_repo":true,"branch":"main","upstream":"origin/main","ahead":0,"behind":0,)"
                      R"("staged":[],"unstaged":[],"untracked":[])")},
         R"({"type":"git_status","project_id":")" PID R"("})",
         {0, "On branch main (upstream: origin/main, +0 -0)\nNothing to commit, working tree clean.\n", ""}},
        {"status: every section, a rename, no upstream",
         {"git", "status", PID},
         {status_json(R"("is_repo":true,"branch":"dev","upstream":null,"ahead":2,"behind":1,)"
                      R"("staged":[{"path":"new.txt","status":"R","old_path":"old.txt"}],)"
                      R"("unstaged":[{"path":"m.txt","status":"M"}],"untracked":["u1","u2"])")},
         "",
         {0,
          "On branch dev (no upstream)\n\nStaged changes:\n  R old.txt -> new.txt\n\nUnstaged changes:\n  M m.txt\n"
          "\nUntracked files:\n  ? u1\n  ? u2\n",
          ""}},
        {"status: detached, only untracked",
         {"git", "status", PID},
         {status_json(R"("is_repo":true,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":["u"])")},
         "",
         {0, "\nUntracked files:\n  ? u\n", ""}},
        {"status: not a repository is no failure",
         {"git", "status", PID},
         {status_json(R"("is_repo":false,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[])")}, "",
         {0, "Not a git repository.\n", ""}},
        {"status: git error", {"git", "status", PID},
         {R"({"type":"git_error","project_id":")" PID R"(","message":"bad object"})"}, "",
         {1, "", "Error: git error: bad object\n"}},
        {"diff --cached, empty",
         {"git", "diff", PID, "a.txt", "--cached"},
         {R"({"type":"git_diff_result","project_id":")" PID R"(","path":"a.txt","staged":true,"patch":""})"},
         R"({"type":"git_diff","project_id":")" PID R"(","path":"a.txt","staged":true})", {0, "(no diff)\n", ""}},
        {"diff: the patch as received",
         {"git", "diff", PID, "a.txt"},
         {R"({"type":"git_diff_result","project_id":")" PID R"(","path":"a.txt","staged":false,"patch":"-a\n+b"})"},
         R"({"type":"git_diff","project_id":")" PID R"(","path":"a.txt","staged":false})", {0, "-a\n+b", ""}},
        {"stage .: the message on standard error",
         {"git", "stage", PID, "."},
         {R"({"type":"git_action_result","project_id":")" PID R"(","action":"stage","message":"staged 2 files"})"},
         R"({"type":"git_stage","project_id":")" PID R"(","paths":["."]})", {0, "", "staged 2 files\n"}},
        {"unstage keeps the order",
         {"git", "unstage", PID, "b", "a"},
         {R"({"type":"git_action_result","project_id":")" PID R"(","action":"unstage","message":"ok"})"},
         R"({"type":"git_unstage","project_id":")" PID R"(","paths":["b","a"]})", {0, "", "ok\n"}},
        {"commit: the message on standard output",
         {"git", "commit", PID, "-m", "msg"},
         {R"({"type":"git_action_result","project_id":")" PID R"(","action":"commit","message":"[main abc] msg"})"},
         R"({"type":"git_commit","project_id":")" PID R"(","message":"msg"})", {0, "[main abc] msg\n", ""}},
        {"push refused", {"git", "push", PID},
         {R"({"type":"git_action_error","project_id":")" PID R"(","action":"push","message":"rejected"})"},
         R"({"type":"git_push","project_id":")" PID R"("})", {1, "", "Error: git error: rejected\n"}},
        {"pull: a daemon error", {"git", "pull", PID}, {R"({"type":"error","message":"no project"})"},
         R"({"type":"git_pull","project_id":")" PID R"("})", {1, "", "Error: no project\n"}},
    });
}


std::string task_json(const char* id, const std::string& command, const std::string& schedule, bool full,
                      const char* status = "pending") {
    std::string optional = full ? R"("project_id":")" PID R"(","node_id":")" NODE R"(","name":"nightly","session_id":")" PID2
                                  R"(","last_exit_code":-2,"last_run_at":"2026-03-05T00:00:00Z","next_run_at":"2026-03-06T00:00:00Z",)"
                                : "";
    return fmt::format(R"({{"id":"{}",{}"executor":{{"kind":"shell","command_line":"{}"}},"working_dir":"/w",)"
                       R"("schedule":{},"status":"{}","created_at":")" T1 R"("}})",
                       id, optional, command, schedule, status);
}

TEST(TaskCommands, RequestsAndOutputs) {
    const std::string header = fmt::format("{:<38} {:<10} {:<20} {:<12} {:<12} COMMAND\n", "ID", "STATUS", "SCHEDULE",
                                           "NODE", "PROJECT");
    const std::string cmd30(30, 'c'), cmd31(31, 'd');
    const std::string two_tasks =
        fmt::format(R"({{"type":"task_list","tasks":[{},{}]}})",
                    task_json(TID, cmd30, R"({"type":"cron","expression":"0 5 * * *"})", true, "running"),
                    task_json(PID2, cmd31, R"({"type":"interval","seconds":3600})", false, "cancelled"));
    run_cases({
        {"ls, empty", {"task", "ls"}, {R"({"type":"task_list","tasks":[]})"}, R"({"type":"list_tasks"})",
         {0, "No tasks.\n", ""}},
        {"ls: columns, a 30-byte command whole, 31 cut",
         {"task", "ls"},
         {two_tasks},
         "",
         {0,
          header +
              fmt::format("{:<38} {:<10} {:<20} {:<12} {:<12} {}\n", TID, "running", "cron:0 5 * * *", "33333333-222",
                          "11111111-222", cmd30) +
              fmt::format("{:<38} {:<10} {:<20} {:<12} {:<12} {}\n", PID2, "cancelled", "every 3600s", "-", "-",
                          std::string(27, 'd') + "..."),
          ""}},
        {"ls --node keeps that node's tasks", {"task", "ls", "--node", NODE}, {two_tasks}, R"({"type":"list_tasks"})",
         {0,
          header + fmt::format("{:<38} {:<10} {:<20} {:<12} {:<12} {}\n", TID, "running", "cron:0 5 * * *",
                               "33333333-222", "11111111-222", cmd30),
          ""}},
        {"ls --node with none there", {"task", "ls", "--node", PID}, {two_tasks}, "",
         {0, "No tasks on node " PID ".\n", ""}},
        {"new: defaults, the directory made absolute",
         {"task", "new", "--cmd", "make"},
         {R"({"type":"task_created","task":)" + task_json(TID, "make", R"({"type":"one_shot"})", false) + "}"},
         fmt::format(R"({{"type":"create_task","name":null,"executor":{{"kind":"shell","command_line":"make"}},)"
                     R"("working_dir":"{}","schedule":{{"type":"one_shot"}},"project_id":null,"env":{{}},)"
                     R"("timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,"notify_on_success":false,)"
                     R"("notify_on_failure":false,"node_id":null}})",
                     cwd()),
         {0, "Task created: " TID "\n", ""}},
        {"new: cron underscores become blanks; name, project, node",
         {"task", "new", "--cmd", "make", "--dir", "/abs", "--schedule", "cron:0_5_*_*_*", "--name", "n", "--project",
          PID, "--node", NODE},
         {R"({"type":"task_created","task":)" + task_json(TID, "make", R"({"type":"one_shot"})", true) + "}"},
         R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"make"},"working_dir":"/abs",)"
         R"("schedule":{"type":"cron","expression":"0 5 * * *"},"project_id":")" PID
         R"(","env":{},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,"notify_on_success":false,)"
         R"("notify_on_failure":false,"node_id":")" NODE R"("})",
         {0, "Task created: " TID "\n  Name: nightly\n", ""}},
        {"get: the first task in full",
         {"task", "get", TID, "--node", NODE},
         {fmt::format(R"({{"type":"task_list","tasks":[{},{}]}})",
                      task_json(TID, "make all", R"({"type":"interval","seconds":0})", true, "failed"),
                      task_json(PID2, "x", R"({"type":"one_shot"})", false))},
         R"({"type":"get_task","task_id":")" TID R"(","node_id":")" NODE R"("})",
         {0,
          "ID:       " TID "\nName:     nightly\nStatus:   failed\nNode:     " NODE
          "\nDir:      /w\nCommand:  make all\nSchedule: every 0s\nProject:  " PID "\nSession:  " PID2
          "\nExit:     -2\nCreated:  2026-03-04 05:06:07 UTC\nLast run: 2026-03-05 00:00:00 UTC\n"
          "Next run: 2026-03-06 00:00:00 UTC\n",
          ""}},
        {"get: the optional lines left out",
         {"task", "get", TID},
         {R"({"type":"task_list","tasks":[)" + task_json(TID, "x", R"({"type":"one_shot"})", false) + "]}"},
         R"({"type":"get_task","task_id":")" TID R"(","node_id":null})",
         {0,
          "ID:       " TID "\nStatus:   pending\nDir:      /w\nCommand:  x\nSchedule: once\n"
          "Created:  2026-03-04 05:06:07 UTC\n",
          ""}},
        {"get: none", {"task", "get", TID}, {R"({"type":"task_list","tasks":[]})"}, "",
         {1, "", "Error: task " TID " not found\n"}},
        {"update with only the id",
         {"task", "update", TID},
         {R"({"type":"task_updated","task":)" + task_json(TID, "x", R"({"type":"one_shot"})", false) + "}"},
         R"({"type":"update_task","task_id":")" TID
         R"(","name":null,"executor":null,"working_dir":null,"schedule":null,"env":null,)"
         R"("max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,)"
         R"("notify_on_failure":null,"node_id":null})",
         {0, "Task " TID " updated.\n", ""}},
        {"update: every field",
         {"task", "update", TID, "--cmd", "c", "--dir", "/d", "--schedule", "interval:+30", "--name", "n", "--node",
          NODE},
         {R"({"type":"task_updated","task":)" + task_json(TID, "x", R"({"type":"one_shot"})", false) + "}"},
         R"({"type":"update_task","task_id":")" TID
         R"(","name":"n","executor":{"kind":"shell","command_line":"c"},"working_dir":"/d",)"
         R"("schedule":{"type":"interval","seconds":30},"env":null,)"
         R"("max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,)"
         R"("notify_on_failure":null,"node_id":")" NODE R"("})",
         {0, "Task " TID " updated.\n", ""}},
        {"rm", {"task", "rm", TID}, {R"({"type":"task_deleted","task_id":")" TID R"("})"},
         R"({"type":"delete_task","task_id":")" TID R"(","node_id":null})", {0, "Task " TID " deleted.\n", ""}},
        {"cancel",
         {"task", "cancel", TID},
         {R"({"type":"task_updated","task":)" + task_json(TID, "x", R"({"type":"one_shot"})", false, "cancelled") + "}"},
         R"({"type":"cancel_task","task_id":")" TID R"(","node_id":null})", {0, "Task " TID " cancelled.\n", ""}},
        {"trigger",
         {"task", "trigger", TID, "--node", NODE},
         {R"({"type":"task_updated","task":)" + task_json(TID, "x", R"({"type":"one_shot"})", false, "running") + "}"},
         R"({"type":"trigger_task","task_id":")" TID R"(","node_id":")" NODE R"("})",
         {0, "Task " TID " triggered (status: running).\n", ""}},
        {"a bad schedule sends nothing", {"task", "new", "--cmd", "x", "--schedule", "Once"}, {}, "",
         {1, "",
          "Error: invalid schedule 'Once': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'\n"}},
        {"a daemon error", {"task", "rm", TID}, {R"({"type":"error","message":"no such task"})"}, "",
         {1, "", "Error: no such task\n"}},
    });
}

TEST(TaskCommands, MoveWaitsForItsOwnOperation) {
    const std::string task = task_json(TID, "x", R"({"type":"one_shot"})", false);
    const std::string other_op = "66666666-2222-4333-8444-555555555555";
    const std::string moved_other = R"({"type":"task_moved","operation_id":")" + other_op + R"(","task":)" + task + "}";
    const std::string retry = "vesk task move " TID " --from-node " NODE " --to-node " PID
                              " --working-dir \"/dst \\\"q\\\"\" --project " PID2 " --operation-id " OP;
    run_cases({
        {"moved, after another operation's reply",
         {"task", "move", TID, "--from-node", NODE, "--to-node", PID, "--working-dir", "/dst", "--operation-id", OP},
         {moved_other, R"({"type":"task_moved","operation_id":")" OP R"(","task":)" + task + "}"},
         R"({"type":"move_task","operation_id":")" OP R"(","task_id":")" TID R"(","source_node_id":")" NODE
         R"(","target_node_id":")" PID R"(","destination_project_id":null,"destination_working_dir":"/dst"})",
         {0, "Task " TID " moved to node " PID ".\n", ""}},
        {"failed, recoverable: the retry command quotes the directory",
         {"task", "move", TID, "--from-node", NODE, "--to-node", PID, "--working-dir", "/dst \"q\"", "--project", PID2,
          "--operation-id", OP},
         {R"({"type":"task_move_failed","operation_id":")" OP R"(","task_id":")" TID
          R"(","message":"target busy","recoverable":true})"},
         "",
         {1, "",
          "Error: task move failed: target busy\nThe move can be retried with the same operation ID.\nRetry: " + retry +
              "\n"}},
        {"failed, not recoverable",
         {"task", "move", TID, "--from-node", NODE, "--to-node", PID, "--working-dir", "/dst \"q\"", "--project", PID2,
          "--operation-id", OP},
         {R"({"type":"task_move_failed","operation_id":")" OP R"(","task_id":")" TID
          R"(","message":"no room","recoverable":false})"},
         "",
         {1, "",
          "Error: task move failed: no room\nResolve the reported issue before retrying with the same operation ID.\n"
          "Retry: " +
              retry + "\n"}},
        {"move-abort",
         {"task", "move-abort", "--operation-id", OP, "--from-node", NODE, "--to-node", PID},
         {R"({"type":"task_move_aborted","operation_id":")" + other_op + R"(","task_id":")" PID2 R"("})",
          R"({"type":"task_move_aborted","operation_id":")" OP R"(","task_id":")" TID R"("})"},
         R"({"type":"abort_task_move","operation_id":")" OP R"(","source_node_id":")" NODE R"(","target_node_id":")" PID
         R"("})",
         {0, "Task move for " TID " aborted.\n", ""}},
    });
    // Without --operation-id a fresh one is printed before the request and sent with it.
    FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok), fake::expect_frame(), fake::send_close()}});
    VeskRun vesk;
    auto got = vesk(VeskRun::at(daemon, {"task", "move", TID, "--from-node", NODE, "--to-node", PID, "--working-dir", "/d"}));
    EXPECT_EQ(got.exit_code, 1);
    ASSERT_EQ(got.stdout_text.rfind("Move operation ID: ", 0), 0u) << got.stdout_text;
    std::string id = got.stdout_text.substr(19, 36);
    EXPECT_TRUE(Uuid::parse(id));
    EXPECT_NE(request_sent(daemon).find(R"("operation_id":")" + id + "\""), std::string::npos);
}

TEST(TaskSchedule, ParsesTheThreeForms) {
    using wire::TaskSchedule;
    namespace s = wire::task_schedule;
    const std::string invalid = "use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'";
    const std::string bad_interval = "interval value must be a positive integer of seconds";
    const std::vector<std::pair<std::string, std::variant<TaskSchedule, std::string>>> cases = {
        {"once", TaskSchedule{s::OneShot{}}},
        {"cron:*/5_*_*_*_1-5", TaskSchedule{s::Cron{"*/5 * * * 1-5"}}},
        {"cron:", TaskSchedule{s::Cron{""}}},
        {"interval:0", TaskSchedule{s::Interval{0}}},
        {"interval:+42", TaskSchedule{s::Interval{42}}},
        {"interval:18446744073709551615", TaskSchedule{s::Interval{18446744073709551615ull}}},
        {"interval:18446744073709551616", bad_interval},
        {"interval:", bad_interval},
        {"interval:+", bad_interval},
        {"interval:-1", bad_interval},
        {"interval:10s", bad_interval},
        {"interval:++1", bad_interval},
        {"Once", "invalid schedule 'Once': " + invalid},
        {" once", "invalid schedule ' once': " + invalid},
        {"once ", "invalid schedule 'once ': " + invalid},
        {"interval", "invalid schedule 'interval': " + invalid},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        auto got = parse_task_schedule(text);
        if (const auto* schedule = std::get_if<TaskSchedule>(&want)) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *schedule);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), std::get<std::string>(want));
        }
    }
}

}  // namespace
}  // namespace vesk::cli
