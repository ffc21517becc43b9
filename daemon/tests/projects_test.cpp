// Projects, project files and the node's file system against a real veskd
// in a private folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/projects/file_ops.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/messages/a_fs.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::slurp;
using vesk::testing::spit;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using testing::Client;

constexpr const char* token = "projects-test-token";

class ProjectsTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::path root = work / "proj";

    void SetUp() override { fs::create_directories(root); }

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(veskd.port());
        auto result = c->authenticate(token);
        EXPECT_TRUE(result && result->success);
        return c;
    }

    wire::Project create(Client& c, const std::string& name, const fs::path& dir) {
        c.send(rq::CreateProject{.name = name, .working_dir = dir.string(), .default_shell = "/bin/sh"});
        return c.expect<m::ProjectCreated>().project;
    }

    std::vector<std::string> names(Client& c) {
        c.send(rq::ListProjects{});
        std::vector<std::string> out;
        for (const auto& p : c.expect<m::ProjectList>().projects) out.push_back(p.name);
        return out;
    }
};

TEST_F(ProjectsTest, CreateListUpdateDeleteAndTheListAfterARestart) {
    auto c = client();
    auto watcher = client();
    auto a = create(*c, "alpha", root);
    EXPECT_EQ(a.working_dir, root.string());
    EXPECT_EQ(a.default_shell, "/bin/sh");
    // Other connections get the new list.
    auto pushed = watcher->expect<m::ProjectList>();
    ASSERT_EQ(pushed.projects.size(), 1u);
    EXPECT_EQ(pushed.projects[0].id, a.id);

    auto b = create(*c, "beta", work.path());
    EXPECT_EQ(names(*c), (std::vector<std::string>{"alpha", "beta"}));

    // Left out stays; a value replaces.
    c->send(rq::UpdateProject{.project_id = a.id, .name = "alpha2", .description = "first"});
    auto updated = c->expect<m::ProjectUpdated>().project;
    EXPECT_EQ(updated.name, "alpha2");
    EXPECT_EQ(updated.description, "first");
    EXPECT_EQ(updated.working_dir, root.string());
    EXPECT_EQ(updated.default_shell, "/bin/sh");
    EXPECT_EQ(updated.created_at, a.created_at);

    c->send(rq::DeleteProject{b.id});
    EXPECT_EQ(c->expect<m::ProjectDeleted>().project_id, b.id);
    c->send(rq::DeleteProject{b.id});
    EXPECT_TRUE(c->await(K::Error));

    c.reset();
    watcher.reset();
    veskd.restart();
    auto after = client();
    after->send(rq::ListProjects{});
    auto list = after->expect<m::ProjectList>().projects;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], updated);

    auto mode = fs::status(veskd.home() / "data/vesk/veskd.db").permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProjectsTest, ProjectsWithoutANameOrAnExistingAbsoluteFolderAreRefused) {
    auto c = client();
    struct Case {
        const char* name;
        std::string project_name, dir;
    };
    const Case cases[] = {
        {"no name", "", root.string()},
        {"relative folder", "x", "proj"},
        {"missing folder", "x", (work / "missing").string()},
        {"a file", "x", (work / "file").string()},
    };
    spit(work / "file", "x");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c->send(rq::CreateProject{.name = k.project_name, .working_dir = k.dir});
        auto reply = c->await(K::ProjectCreated);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind(), K::Error);
    }
    EXPECT_TRUE(names(*c).empty());
}

TEST_F(ProjectsTest, FilesAreWrittenReadListedAndChangedInTheTree) {
    auto c = client();
    auto p = create(*c, "files", root);

    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "notes.txt", .content = "one\n"});
    auto saved = c->expect<m::ProjectFileSaved>();
    EXPECT_EQ(saved.path, "notes.txt");
    EXPECT_EQ(saved.sha256, files::sha256_hex("one\n"));
    EXPECT_EQ(slurp(root / "notes.txt"), "one\n");

    c->send(rq::ReadProjectFile{p.id, "notes.txt"});
    auto content = c->expect<m::ProjectFileContent>();
    EXPECT_EQ(content.content, "one\n");
    EXPECT_EQ(content.sha256, saved.sha256);

    // A save based on the version read goes through; one based on an older
    // version is a conflict and writes nothing.
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "notes.txt", .content = "two\n", .base_sha256 = saved.sha256});
    auto second = c->expect<m::ProjectFileSaved>();
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "notes.txt", .content = "three\n", .base_sha256 = saved.sha256});
    EXPECT_EQ(c->expect<m::ProjectFileWriteConflict>().current_sha256, second.sha256);
    EXPECT_EQ(slurp(root / "notes.txt"), "two\n");

    struct Step {
        wire::ClientMessage request;
        std::string path;  // what the answer names
    };
    const Step steps[] = {
        {rq::CreateProjectDirectory{p.id, "src", "1"}, "src"},
        {rq::CreateProjectFile{p.id, "src/main.c", "2"}, "src/main.c"},
        {rq::CopyProjectEntry{p.id, "notes.txt", "src/copy.txt", "3"}, "src/copy.txt"},
        {rq::MoveProjectEntry{p.id, "src/copy.txt", "moved.txt", "4"}, "moved.txt"},
        {rq::DeleteProjectEntry{p.id, "src/main.c", "5"}, "src/main.c"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.path);
        c->send(s.request);
        EXPECT_EQ(c->expect<m::ProjectFsActionResult>().path, s.path);
    }
    EXPECT_TRUE(fs::is_directory(root / "src"));
    EXPECT_FALSE(fs::exists(root / "src/main.c"));
    EXPECT_EQ(slurp(root / "moved.txt"), "two\n");

    // Actions that would overwrite or that name nothing fail.
    for (const auto& bad : {wire::ClientMessage(rq::CreateProjectFile{p.id, "notes.txt", "6"}),
                            wire::ClientMessage(rq::MoveProjectEntry{p.id, "moved.txt", "notes.txt", "7"}),
                            wire::ClientMessage(rq::DeleteProjectEntry{p.id, "nothing", "8"}),
                            wire::ClientMessage(rq::DeleteProjectEntry{p.id, "", "9"})}) {
        c->send(bad);
        EXPECT_FALSE(c->expect<m::ProjectFsActionError>().message.empty());
    }
    EXPECT_EQ(slurp(root / "notes.txt"), "two\n");

    c->send(rq::ListProjectFiles{p.id, std::nullopt});
    auto listing = c->expect<m::ProjectFileList>();
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0].name, "src");
    EXPECT_EQ(listing.entries[0].kind, wire::FsEntryKind::Dir);
    EXPECT_EQ(listing.entries[1].path, "moved.txt");
    EXPECT_EQ(listing.entries[2].size, 4u);
    c->send(rq::ListProjectFiles{p.id, "src"});
    EXPECT_EQ(c->expect<m::ProjectFileList>().entries.size(), 0u);

    // No temporary file stays behind.
    for (const auto& e : fs::directory_iterator(root)) EXPECT_NE(e.path().filename().string().front(), '.');
}

TEST_F(ProjectsTest, ATwentyMegabyteFileUploadedComesBackByteIdenticalInChunks) {
    auto c = client();
    auto p = create(*c, "big", root);
    std::string data(20 * 1000 * 1000, '\0');
    std::mt19937 random(18);
    for (auto& b : data) b = static_cast<char>(random());
    c->send(rq::UploadProjectFile{.project_id = p.id, .path = "blob.bin", .data = files::as_bytes(data), .request_id = "up"});
    auto done = c->expect<m::ProjectFsActionResult>(K::ProjectFsActionResult, 60s);
    EXPECT_EQ(done.request_id, "up");
    EXPECT_EQ(done.path, "blob.bin");

    std::string back;
    std::uint64_t offset = 0;
    for (int i = 0; i < 100; ++i) {
        // Asks for more than a chunk holds: the daemon caps it.
        c->send(rq::ReadProjectFileChunk{.request_id = fmt::format("c{}", i), .project_id = p.id, .path = "blob.bin", .offset = offset, .len = 64u << 20});
        auto chunk = c->expect<m::ProjectFileChunk>(K::ProjectFileChunk, 30s);
        ASSERT_EQ(chunk.request_id, fmt::format("c{}", i));
        ASSERT_EQ(chunk.offset, offset);
        ASSERT_EQ(chunk.total_size, data.size());
        ASSERT_LE(chunk.data.data.size(), files::max_chunk_bytes);
        back += files::as_text(chunk.data);
        offset += chunk.data.data.size();
        if (chunk.eof) break;
    }
    EXPECT_TRUE(back == data) << "the download differs from the upload";

    // At the end: an empty last chunk; past it: an error.
    c->send(rq::ReadProjectFileChunk{.request_id = "end", .project_id = p.id, .path = "blob.bin", .offset = data.size(), .len = 10});
    auto end = c->expect<m::ProjectFileChunk>();
    EXPECT_TRUE(end.eof);
    EXPECT_TRUE(end.data.data.empty());
    c->send(rq::ReadProjectFileChunk{.request_id = "past", .project_id = p.id, .path = "blob.bin", .offset = data.size() + 1, .len = 10});
    EXPECT_EQ(c->expect<m::ProjectFileChunkError>().request_id, "past");

    c->send(rq::ReadProjectFileBinary{p.id, "blob.bin"});
    auto binary = c->expect<m::ProjectFileBinary>(K::ProjectFileBinary, 60s);
    EXPECT_EQ(binary.sha256, files::sha256_hex(data));
    EXPECT_EQ(binary.mime, "application/octet-stream");
}

TEST_F(ProjectsTest, PathsThatLeaveTheProjectAreRefusedAndNeverFollowed) {
    auto c = client();
    auto p = create(*c, "jail", root);
    spit(work / "secret.txt", "secret");
    fs::create_directories(root / "inner");
    spit(root / "inner/ok.txt", "fine");
    fs::create_symlink(work.path(), root / "out");            // a folder outside
    fs::create_symlink(work / "secret.txt", root / "leak");  // a file outside
    fs::create_symlink("inner", root / "alias");             // inside: allowed

    for (std::string path : {"../secret.txt", "/etc/passwd", "out/secret.txt", "leak", "inner/../../secret.txt"}) {
        SCOPED_TRACE(path);
        c->send(rq::ReadProjectFile{p.id, path});
        auto error = c->expect<m::ProjectFileError>();
        EXPECT_EQ(error.path, path);
        EXPECT_FALSE(error.message.empty());
        c->send(rq::WriteProjectFile{.project_id = p.id, .path = path, .content = "overwritten"});
        EXPECT_EQ(c->expect<m::ProjectFileError>().path, path);
        c->send(rq::UploadProjectFile{.project_id = p.id, .path = path, .data = files::as_bytes("x"), .request_id = "u"});
        c->expect<m::ProjectFsActionError>();
    }
    c->send(rq::ListProjectFiles{p.id, "out"});
    c->expect<m::ProjectFileError>();
    c->send(rq::DeleteProjectEntry{p.id, "out/secret.txt", "d"});
    c->expect<m::ProjectFsActionError>();
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "out/new.txt", .content = "x"});
    c->expect<m::ProjectFileError>();
    EXPECT_EQ(slurp(work / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(work / "new.txt"));

    c->send(rq::ReadProjectFile{p.id, "alias/ok.txt"});
    EXPECT_EQ(c->expect<m::ProjectFileContent>().content, "fine");
}

TEST_F(ProjectsTest, AWatchReportsAnEditMadeOutsideTheDaemon) {
    auto c = client();
    auto p = create(*c, "watched", root);
    fs::create_directories(root / "deep/er");
    c->send(rq::WatchProjectFiles{p.id});
    // The watch is in place once a later request on the same lane is answered.
    c->send(rq::ListProjectFiles{p.id, std::nullopt});
    c->expect<m::ProjectFileList>();
    spit(root / "deep/er/edited.txt", "changed outside");
    EXPECT_EQ(c->expect<m::ProjectFilesChanged>().project_id, p.id);

    c->send(rq::UnwatchProjectFiles{p.id});
    c->send(rq::ListProjectFiles{p.id, std::nullopt});
    c->expect<m::ProjectFileList>();
    c->skipped.clear();
    spit(root / "after.txt", "x");
    // Nothing more comes: a keepalive answered a while later finds no notice before it.
    std::this_thread::sleep_for(1500ms);
    c->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    ASSERT_TRUE(c->await(K::KeepaliveAck));
    for (const auto& f : c->skipped) EXPECT_NE(f.kind(), K::ProjectFilesChanged);
}

// A file moves to and from the node whole: an empty one as nothing (not as
// a failure), a large one byte for byte in chunks.
TEST_F(ProjectsTest, AnEmptyOrALargeFileGoesBothWaysWhole) {
    auto c = client();
    std::string large(files::max_chunk_bytes * 2 + 12345, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) % 251);
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"empty.bin", ""}, {"large.bin", large}}) {
        SCOPED_TRACE(name);
        auto path = (work / name).string();
        c->send(rq::FsUpload{.path = path, .data = files::as_bytes(data), .request_id = name});
        EXPECT_EQ(c->expect<m::FsActionResult>().request_id, name);
        EXPECT_EQ(slurp(work / name), data);

        std::string back;
        for (bool eof = false; !eof;) {
            c->send(rq::FsReadChunk{.request_id = name, .path = path, .offset = back.size(),
                                    .len = static_cast<std::uint32_t>(files::max_chunk_bytes)});
            auto chunk = c->expect<m::FsChunk>();
            ASSERT_EQ(chunk.offset, back.size());
            EXPECT_EQ(chunk.total_size, data.size());
            back += files::as_text(chunk.data);
            eof = chunk.eof;
            ASSERT_TRUE(eof || !chunk.data.data.empty()) << "no progress at " << back.size();
        }
        EXPECT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
        c->send(rq::FsReadBinary{.path = path});
        EXPECT_TRUE(files::as_text(c->expect<m::FsBinaryContent>().data) == data);
    }
    spit(work / "empty.txt", "");
    c->send(rq::FsReadText{.path = (work / "empty.txt").string()});
    auto text = c->expect<m::FsTextContent>();
    EXPECT_EQ(text.content, "");
    EXPECT_EQ(text.sha256, files::sha256_hex(""));
}

TEST_F(ProjectsTest, TheNodesFileSystemTakesAbsolutePathsOnly) {
    auto c = client();
    spit(work / "a.txt", "node file");
    c->send(rq::FsReadText{.path = (work / "a.txt").string()});
    auto text = c->expect<m::FsTextContent>();
    EXPECT_EQ(text.content, "node file");
    EXPECT_EQ(text.sha256, files::sha256_hex("node file"));

    c->send(rq::FsList{.path = work.path().string()});
    auto listing = c->expect<m::FsListResult>();
    EXPECT_EQ(listing.parent, work.path().parent_path().string());
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].path, (work / "proj").string());
    EXPECT_EQ(listing.entries[1].path, (work / "a.txt").string());

    c->send(rq::FsReadText{.path = "a.txt"});
    EXPECT_EQ(c->expect<m::FsError>().path, "a.txt");

    c->send(rq::FsWriteText{.path = (work / "b.txt").string(), .content = "written"});
    EXPECT_EQ(c->expect<m::FsSaved>().sha256, files::sha256_hex("written"));
    EXPECT_EQ(slurp(work / "b.txt"), "written");

    c->send(rq::FsUpload{.path = (work / "c.bin").string(), .data = files::as_bytes("abc"), .request_id = "r1"});
    EXPECT_EQ(c->expect<m::FsActionResult>().request_id, "r1");

    c->send(rq::FsReadChunk{.request_id = "k", .path = (work / "c.bin").string(), .offset = 1, .len = 1});
    auto chunk = c->expect<m::FsChunk>();
    EXPECT_EQ(files::as_text(chunk.data), "b");
    EXPECT_FALSE(chunk.eof);
    EXPECT_EQ(chunk.total_size, 3u);
}

TEST_F(ProjectsTest, ASessionStartedInAProjectRunsInItsFolderUnderItsShell) {
    auto c = client();
    c->send(rq::CreateProject{.name = "shell", .working_dir = root.string(), .default_shell = "/bin/dash"});
    auto p = c->expect<m::ProjectCreated>().project;
    c->send(rq::NewSession{.mode = wire::SessionMode::Pty, .project_id = p.id});
    auto session = c->expect<m::SessionCreated>().session;
    EXPECT_EQ(session.working_dir, root.string());
    // It carries its project, so clients can drop it with the project.
    EXPECT_EQ(session.project_id, p.id);
    c->send(rq::ListSessions{});
    auto listed = c->expect<m::SessionList>().sessions;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].project_id, p.id);
    auto* shell = std::get_if<wire::terminal_kind::Shell>(&session.kind);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->command, "/bin/dash");
    c->send(rq::KillSession{session.id});
    c->await(K::SessionKilled);

    c->send(rq::NewSession{.mode = wire::SessionMode::Pty, .project_id = Uuid::random_v4()});
    EXPECT_TRUE(c->await(K::SessionCreated)->get<m::Error>());
}

}  // namespace
}  // namespace vesk::daemon
