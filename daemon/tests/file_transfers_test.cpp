// Project files and the node's file system as a user and a hostile client
// meet them, against a real veskd: limits of the system the daemon runs
// under, listings whose paths must lead back to their entries, and names
// that are not text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/projects/file_ops.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "util/utf8_lossy.hpp"
#include "wire/messages/a_fs.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/projects.hpp"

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

constexpr const char* token = "file-transfers-token";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<Client> signed_in(const testing::Veskd& veskd) {
    auto c = std::make_unique<Client>(veskd.port());
    auto result = c->authenticate(token);
    EXPECT_TRUE(result && result->success);
    return c;
}

wire::Project project_in(Client& c, const fs::path& dir) {
    c.send(rq::CreateProject{.name = "files", .working_dir = dir.string(), .default_shell = "/bin/sh"});
    return c.expect<m::ProjectCreated>().project;
}

// The next reply of one of `kinds` (Unknown when none came); pushes between
// are passed over.
std::optional<wire::ServerMessage> reply_of(Client& c, std::initializer_list<K> kinds) {
    for (;;) {
        auto frame = c.next(60s);
        if (!frame) return std::nullopt;
        auto message = frame->message();
        if (!message) continue;
        if (std::find(kinds.begin(), kinds.end(), message->kind()) != kinds.end()) return message;
    }
}

// Sets a file's modification time `age` before now.
void age_by(const fs::path& path, std::chrono::seconds age) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A daemon whose files may grow to 1 MiB at most (`ulimit -f`): a larger
// write or copy fails, is told as a failure naming the file it could not
// write and the cause, and leaves the user's files as they were; the daemon
// goes on serving.
TEST(FileTransfers, AWriteBeyondTheFileSizeLimitFailsAndKeepsTheOldFile) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit to start the daemon under a limit";
    constexpr std::size_t limit = 1 << 20;
    testing::Veskd veskd{token, "", {}, {"/usr/bin/prlimit", fmt::format("--fsize={}", limit)}};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    const std::string big(2 * limit, 'x');
    spit(root / "kept.bin", "old");
    spit(root / "big.bin", big);
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);
    const auto kept = (root / "kept.bin").string();
    const auto copy = (root / "copy.bin").string();
    const auto too_large = [](const std::string& path) { return fmt::format("cannot write {}: File too large", path); };

    struct Case {
        const char* what;
        wire::ClientMessage request;
        K failure;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"upload_project_file",
         rq::UploadProjectFile{.project_id = p.id, .path = "kept.bin", .data = files::as_bytes(big), .request_id = "u"},
         K::ProjectFsActionError, too_large(kept)},
        {"write_project_file", rq::WriteProjectFile{.project_id = p.id, .path = "kept.bin", .content = big},
         K::ProjectFileError, too_large(kept)},
        {"copy_project_entry", rq::CopyProjectEntry{.project_id = p.id, .from = "big.bin", .to = "copy.bin", .request_id = "c"},
         K::ProjectFsActionError, too_large(copy)},
        {"fs_upload", rq::FsUpload{.path = kept, .data = files::as_bytes(big), .request_id = "f"}, K::FsActionError,
         too_large(kept)},
        {"fs_write_text", rq::FsWriteText{.path = kept, .content = big}, K::FsError, too_large(kept)},
        {"fs_copy", rq::FsCopy{.from = (root / "big.bin").string(), .to = copy, .request_id = "g"}, K::FsActionError,
         too_large(copy)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        c->send(t.request);
        auto reply = c->await(t.failure, 60s);
        ASSERT_TRUE(reply) << "no failure told; the daemon ended with " << veskd.stop();
        EXPECT_NE(reply->diagnostic_text().find(t.cause), std::string::npos) << reply->diagnostic_text();
        EXPECT_EQ(slurp(root / "kept.bin"), "old");
        EXPECT_EQ(names_in(root), (std::vector<std::string>{"big.bin", "kept.bin"})) << "a half-written file stays behind";
    }

    // Within the limit a write goes through, on the same connection.
    c->send(rq::UploadProjectFile{.project_id = p.id, .path = "kept.bin", .data = files::as_bytes("new"), .request_id = "s"});
    EXPECT_EQ(c->expect<m::ProjectFsActionResult>().request_id, "s");
    EXPECT_EQ(slurp(root / "kept.bin"), "new");
}

// A listing's `parent` is the folder above, however the path was spelled:
// the window's "up" goes there.
TEST(FileTransfers, TheNodeListingsParentIsTheFolderAboveWhateverTheSpelling) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::create_directories(work / "a/b");
    spit(work / "a/b/f.txt", "x");
    auto c = signed_in(veskd);
    const auto a = (work / "a").string();
    const auto b = (work / "a/b").string();

    struct Case {
        std::string path;
        std::optional<std::string> parent;
        std::string entry;
    };
    const std::vector<Case> cases = {
        {b, a, b + "/f.txt"},
        {b + "/", a, b + "/f.txt"},
        {b + "//", a, b + "/f.txt"},
        {b + "/.", a, b + "/f.txt"},
        {b + "/../b", a, b + "/f.txt"},
        {"/", std::nullopt, ""},
        {"//", std::nullopt, ""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.path);
        c->send(rq::FsList{.path = t.path});
        auto listing = c->expect<m::FsListResult>();
        EXPECT_EQ(listing.path, t.path) << "the reply pairs with its request by the path sent";
        EXPECT_EQ(listing.parent, t.parent);
        if (t.entry.empty()) continue;
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_EQ(listing.entries[0].path, t.entry);
    }
}

// A name that is not UTF-8 is shown with U+FFFD; the path shown leads back
// to the entry, for reading, changing and deleting it, in a project and on
// the node. Two names shown alike are told apart by nothing, so neither is
// taken.
TEST(FileTransfers, ANameThatIsNotTextIsReachedByThePathShownForIt) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root / "d\xff");
    spit(root / "caf\xe9.txt", "latin-1 name");
    spit(root / "d\xff" / "in.txt", "inside");
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);

    c->send(rq::ListProjectFiles{p.id, std::nullopt});
    auto listing = c->expect<m::ProjectFileList>();
    std::vector<std::string> shown;
    for (const auto& e : listing.entries) shown.push_back(e.path);
    const std::string file = utf8_lossy("caf\xe9.txt");
    const std::string dir = utf8_lossy("d\xff");
    EXPECT_EQ(shown, (std::vector<std::string>{dir, file}));

    c->send(rq::ReadProjectFile{p.id, file});
    EXPECT_EQ(c->expect<m::ProjectFileContent>().content, "latin-1 name");
    c->send(rq::ReadProjectFile{p.id, dir + "/in.txt"});
    EXPECT_EQ(c->expect<m::ProjectFileContent>().content, "inside");
    c->send(rq::ListProjectFiles{p.id, dir});
    auto inner = c->expect<m::ProjectFileList>();
    ASSERT_EQ(inner.entries.size(), 1u);
    EXPECT_EQ(inner.entries[0].path, dir + "/in.txt");
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = file, .content = "saved"});
    c->expect<m::ProjectFileSaved>();
    EXPECT_EQ(slurp(root / "caf\xe9.txt"), "saved");
    EXPECT_FALSE(fs::exists(root / file)) << "the save made a second file under the shown name";

    c->send(rq::FsReadText{.path = (root / "d\xff").string() + "/in.txt"});
    EXPECT_EQ(c->expect<m::FsTextContent>().content, "inside");
    c->send(rq::FsReadText{.path = root.string() + "/" + dir + "/in.txt"});
    EXPECT_EQ(c->expect<m::FsTextContent>().content, "inside");

    // Two names shown alike: the shown one is refused, saying why.
    spit(root / "caf\xe8.txt", "other");
    c->send(rq::ReadProjectFile{p.id, file});
    auto error = c->expect<m::ProjectFileError>();
    EXPECT_NE(error.message.find("more than one"), std::string::npos) << error.message;
    c->send(rq::DeleteProjectEntry{p.id, file, "d1"});
    c->expect<m::ProjectFsActionError>();
    EXPECT_TRUE(fs::exists(root / "caf\xe9.txt"));
    EXPECT_TRUE(fs::exists(root / "caf\xe8.txt"));

    fs::remove(root / "caf\xe8.txt");
    c->send(rq::DeleteProjectEntry{p.id, file, "d2"});
    EXPECT_EQ(c->expect<m::ProjectFsActionResult>().request_id, "d2");
    EXPECT_FALSE(fs::exists(root / "caf\xe9.txt"));
}

// The system's own files tell a size of 0 and hold text all the same: the
// node's file browser shows what they hold, not an empty file.
TEST(FileTransfers, AFileThatTellsNoSizeIsReadToItsEnd) {
    testing::Veskd veskd{token};
    auto c = signed_in(veskd);
    const std::string path = fmt::format("/proc/{}/status", veskd.pid());
    ASSERT_EQ(fs::file_size(path), 0u);

    c->send(rq::FsReadText{.path = path});
    auto text = c->expect<m::FsTextContent>();
    EXPECT_TRUE(text.content.starts_with("Name:\tveskd\n")) << text.content;
    EXPECT_EQ(text.sha256, files::sha256_hex(text.content));
    c->send(rq::FsReadBinary{.path = path});
    auto binary = c->expect<m::FsBinaryContent>();
    EXPECT_TRUE(files::as_text(binary.data).starts_with("Name:\tveskd\n"));
    EXPECT_EQ(binary.sha256, files::sha256_hex(files::as_text(binary.data)));

    // An empty file stays an empty file.
    vesk::testing::TempDir work;
    spit(work / "empty", "");
    c->send(rq::FsReadText{.path = (work / "empty").string()});
    auto empty = c->expect<m::FsTextContent>();
    EXPECT_EQ(empty.content, "");
    EXPECT_EQ(empty.sha256, files::sha256_hex(""));
}

// A save replaces the file by a rename, which the folder's rights allow
// even where the file's own forbid a write: a file the daemon may not write
// is refused as a write to it would be, and stays as it was. Run as root,
// the daemon is started without the right to pass over file modes.
TEST(FileTransfers, AFileTheDaemonMayNotWriteIsNotReplacedByASave) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping the override of file modes needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop it with";
    testing::Veskd veskd{token, "", {}, {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"}};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    spit(root / "readonly.txt", "keep");
    fs::permissions(root / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);
    const auto file = (root / "readonly.txt").string();
    const auto denied = fmt::format("cannot write {}: Permission denied", file);

    struct Case {
        const char* what;
        wire::ClientMessage request;
        K failure;
    };
    const std::vector<Case> cases = {
        {"write_project_file", rq::WriteProjectFile{.project_id = p.id, .path = "readonly.txt", .content = "w"},
         K::ProjectFileError},
        {"upload_project_file",
         rq::UploadProjectFile{.project_id = p.id, .path = "readonly.txt", .data = files::as_bytes("u"), .request_id = "u"},
         K::ProjectFsActionError},
        {"fs_write_text", rq::FsWriteText{.path = file, .content = "w"}, K::FsError},
        {"fs_upload", rq::FsUpload{.path = file, .data = files::as_bytes("u"), .request_id = "f"}, K::FsActionError},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        c->send(t.request);
        auto reply = c->await(t.failure);
        ASSERT_TRUE(reply) << "the save was told as done";
        EXPECT_NE(reply->diagnostic_text().find(denied), std::string::npos) << reply->diagnostic_text();
        EXPECT_EQ(slurp(root / "readonly.txt"), "keep");
        EXPECT_EQ(names_in(root), std::vector<std::string>{"readonly.txt"});
    }
}

// A daemon run as root that saves a user's file leaves it theirs, with its
// mode, rather than making it root's.
TEST(FileTransfers, ASaveKeepsTheFilesOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);

    struct Case {
        const char* what;
        std::string name;
        wire::ClientMessage request;
        K done;
    };
    const std::vector<Case> cases = {
        {"write_project_file", "a.txt", rq::WriteProjectFile{.project_id = p.id, .path = "a.txt", .content = "w"},
         K::ProjectFileSaved},
        {"upload_project_file", "b.txt",
         rq::UploadProjectFile{.project_id = p.id, .path = "b.txt", .data = files::as_bytes("u"), .request_id = "u"},
         K::ProjectFsActionResult},
        {"fs_write_text", "c.txt", rq::FsWriteText{.path = (root / "c.txt").string(), .content = "w"}, K::FsSaved},
        {"fs_upload", "d.txt", rq::FsUpload{.path = (root / "d.txt").string(), .data = files::as_bytes("u"), .request_id = "f"},
         K::FsActionResult},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        spit(root / t.name, "theirs");
        ASSERT_EQ(::chown((root / t.name).c_str(), user, group), 0);
        ASSERT_EQ(::chmod((root / t.name).c_str(), 0640), 0);
        c->send(t.request);
        ASSERT_TRUE(c->await(t.done));
        struct stat st{};
        ASSERT_EQ(::stat((root / t.name).c_str(), &st), 0);
        EXPECT_NE(slurp(root / t.name), "theirs");
        EXPECT_EQ(st.st_uid, user);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// A link in the project is an entry of the project, wherever it leads: it
// can be renamed, copied as a link and deleted; what it leads to outside is
// never read, written or touched through it.
TEST(FileTransfers, ALinkLeadingOutOrNowhereIsMovedAndDeletedAsItself) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    fs::create_directories(work / "outside");
    spit(work / "outside/secret.txt", "secret");
    fs::create_symlink(work / "outside", root / "out");
    fs::create_symlink(work / "gone", root / "broken");
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);

    struct Case {
        wire::ClientMessage request;
        std::string path;
    };
    const std::vector<Case> cases = {
        {rq::MoveProjectEntry{p.id, "out", "moved", "1"}, "moved"},
        {rq::CopyProjectEntry{p.id, "moved", "copied", "2"}, "copied"},
        {rq::MoveProjectEntry{p.id, "broken", "still-broken", "3"}, "still-broken"},
        {rq::DeleteProjectEntry{p.id, "still-broken", "4"}, "still-broken"},
        {rq::DeleteProjectEntry{p.id, "copied", "5"}, "copied"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.path);
        c->send(t.request);
        auto done = c->await_body<m::ProjectFsActionResult>();
        ASSERT_TRUE(done) << (c->skipped.empty() ? "" : c->skipped.back().data);
        EXPECT_EQ(done->path, t.path);
    }
    EXPECT_EQ(names_in(root), std::vector<std::string>{"moved"});
    EXPECT_TRUE(fs::is_symlink(root / "moved"));
    EXPECT_EQ(fs::read_symlink(root / "moved"), work / "outside");
    EXPECT_EQ(names_in(work / "outside"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(slurp(work / "outside/secret.txt"), "secret");

    // Through it, nothing outside is reached.
    c->send(rq::ReadProjectFile{p.id, "moved/secret.txt"});
    c->expect<m::ProjectFileError>();
    c->send(rq::DeleteProjectEntry{p.id, "moved/secret.txt", "6"});
    c->expect<m::ProjectFsActionError>();
    c->send(rq::UploadProjectFile{.project_id = p.id, .path = "moved", .data = files::as_bytes("x"), .request_id = "7"});
    c->expect<m::ProjectFsActionError>();
    EXPECT_EQ(slurp(work / "outside/secret.txt"), "secret");
    EXPECT_TRUE(fs::is_symlink(root / "moved"));
}

// Every writer of a file takes its turn, whichever request it came by: of
// two saves based on one version (a project save and a node save) one is
// saved and the other told a conflict, and an upload never lands between a
// save's check and its rename, so it is never overwritten unnoticed.
TEST(FileTransfers, SavesBasedOnOneVersionLandOnceWhicheverRequestTheyCameBy) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    spit(root / "f.txt", "v0");
    auto project_client = signed_in(veskd);
    auto node_client = signed_in(veskd);
    auto upload_client = signed_in(veskd);
    auto p = project_in(*project_client, root);
    const auto file = (root / "f.txt").string();

    // Enough rounds for the three to meet inside one another's check and
    // rename on a loaded machine.
    constexpr int rounds = 60;
    std::string base = files::sha256_hex("v0");
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(fmt::format("round {}", i));
        const auto uploaded = fmt::format("upload {}", i);
        project_client->send(rq::WriteProjectFile{
            .project_id = p.id, .path = "f.txt", .content = fmt::format("project {}", i), .base_sha256 = base});
        node_client->send(rq::FsWriteText{.path = file, .content = fmt::format("node {}", i), .base_sha256 = base});
        upload_client->send(rq::UploadProjectFile{
            .project_id = p.id, .path = "f.txt", .data = files::as_bytes(uploaded), .request_id = std::to_string(i)});
        auto project = reply_of(*project_client, {K::ProjectFileSaved, K::ProjectFileWriteConflict, K::ProjectFileError});
        auto node = reply_of(*node_client, {K::FsSaved, K::FsWriteConflict, K::FsError});
        auto upload = reply_of(*upload_client, {K::ProjectFsActionResult, K::ProjectFsActionError});
        ASSERT_TRUE(project && node && upload);
        ASSERT_NE(project->kind(), K::ProjectFileError) << project->diagnostic_text();
        ASSERT_NE(node->kind(), K::FsError) << node->diagnostic_text();
        ASSERT_EQ(upload->kind(), K::ProjectFsActionResult) << upload->diagnostic_text();
        int saved = (project->kind() == K::ProjectFileSaved) + (node->kind() == K::FsSaved);
        EXPECT_LE(saved, 1) << "two saves based on one version both landed";
        // A save that landed checked the file before the upload replaced
        // it; one that came after the upload saw a conflict.
        ASSERT_EQ(slurp(root / "f.txt"), uploaded) << "a save overwrote the upload unnoticed";
        base = files::sha256_hex(uploaded);
    }
    EXPECT_EQ(names_in(root), std::vector<std::string>{"f.txt"});
}

// A daemon killed while it wrote leaves its temporary file beside the one
// it wrote. Such leftovers (our own name pattern, a plain file of ours from
// before this daemon started) are never listed and are removed when their
// folder is next listed or written in; everything else, lookalikes and a
// temporary file still being written included, is left alone.
TEST(FileTransfers, TemporaryFilesLeftByAKilledDaemonAreRemovedAndNeverListed) {
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root / "sub");
    spit(root / "f.txt", "kept");
    const std::vector<std::string> leftovers = {".f.txt.vesk-1a2b3c4d", ".a b.vesk-00000000", "..x.vesk-deadbeef"};
    const std::vector<std::string> lookalikes = {
        ".f.txt.vesk-1a2b3c4",  ".f.txt.vesk-1A2B3C4D", "f.txt.vesk-1a2b3c4d", ".vesk-1a2b3c4d",
        ".f.txt.vesk-1a2b3c4dx", ".f.txt.vesk-1a2b3c4g", ".f.txt.vesk_1a2b3c4d",
    };
    for (const auto& dir : {root, root / "sub"}) {
        for (const auto& name : leftovers) spit(dir / name, "half");
        for (const auto& name : lookalikes) spit(dir / name, "user");
        fs::create_directory(dir / ".d.vesk-abcdef01");
        fs::create_symlink("f.txt", dir / ".l.vesk-abcdef02");
        for (const auto& e : fs::directory_iterator(dir)) age_by(e.path(), std::chrono::hours(1));
    }
    testing::Veskd veskd{token};
    // Made after the daemon started: a write of another daemon, in progress.
    for (const auto& dir : {root, root / "sub"}) spit(dir / ".g.txt.vesk-0badc0de", "being written");
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);

    auto expected = lookalikes;
    for (const auto* name : {".d.vesk-abcdef01", ".l.vesk-abcdef02"}) expected.emplace_back(name);
    auto left = [&](std::vector<std::string> more) {
        auto out = expected;
        out.insert(out.end(), more.begin(), more.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    c->send(rq::ListProjectFiles{p.id, std::nullopt});
    auto listing = c->expect<m::ProjectFileList>();
    std::vector<std::string> shown;
    for (const auto& e : listing.entries) shown.push_back(e.name);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, left({"f.txt", "sub"})) << "a temporary file is listed";
    EXPECT_EQ(names_in(root), left({".g.txt.vesk-0badc0de", "f.txt", "sub"}));

    // A write in the folder clears it too; the node's requests alike.
    c->send(rq::FsWriteText{.path = (root / "sub/new.txt").string(), .content = "new"});
    c->expect<m::FsSaved>();
    EXPECT_EQ(names_in(root / "sub"), left({".g.txt.vesk-0badc0de", "new.txt"}));
    EXPECT_EQ(slurp(root / "f.txt"), "kept");
    for (const auto& name : lookalikes) EXPECT_EQ(slurp(root / "sub" / name), "user") << name;
}

// A copy refused because its target appeared meanwhile leaves that target
// alone: of a copy and a create of one new name, one wins, and the winner's
// file stays.
TEST(FileTransfers, ACopyThatLosesTheRaceForItsTargetLeavesTheWinnersFile) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    spit(work / "src.txt", "copied");
    auto copier = signed_in(veskd);
    auto creator = signed_in(veskd);
    constexpr int rounds = 300;
    int copies = 0;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(fmt::format("round {}", i));
        const auto target = work / fmt::format("t{}", i);
        copier->send(rq::FsCopy{.from = (work / "src.txt").string(), .to = target.string(), .request_id = "c"});
        creator->send(rq::FsCreateFile{.path = target.string(), .request_id = "n"});
        auto copy = reply_of(*copier, {K::FsActionResult, K::FsActionError});
        auto create = reply_of(*creator, {K::FsActionResult, K::FsActionError});
        ASSERT_TRUE(copy && create);
        EXPECT_NE(copy->kind() == K::FsActionResult, create->kind() == K::FsActionResult) << "one of the two wins";
        ASSERT_TRUE(fs::exists(target)) << "the losing copy removed the file the other client made";
        EXPECT_EQ(slurp(target), copy->kind() == K::FsActionResult ? "copied" : "");
        copies += copy->kind() == K::FsActionResult;
    }
    RecordProperty("copies_won", copies);
}

// A path that ends in "/" names a folder: a file named so is refused as the
// system refuses it, for reading and for every change, and stays as it was.
TEST(FileTransfers, AFileNamedWithATrailingSlashIsNotADirectory) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root / "dir");
    spit(root / "f.txt", "kept");
    spit(root / "dir/in.txt", "inside");
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);
    const auto file = (root / "f.txt").string();

    struct Case {
        std::string what;
        wire::ClientMessage request;
        K failure;
    };
    std::vector<Case> cases;
    for (const std::string spelling : {"f.txt/", "f.txt//", "f.txt/.", "./f.txt/"}) {
        auto add = [&](std::string what, wire::ClientMessage request, K failure) {
            cases.push_back({what + " " + spelling, std::move(request), failure});
        };
        add("read_project_file", rq::ReadProjectFile{p.id, spelling}, K::ProjectFileError);
        add("read_project_file_binary", rq::ReadProjectFileBinary{p.id, spelling}, K::ProjectFileError);
        add("read_project_file_chunk",
            rq::ReadProjectFileChunk{.request_id = "r", .project_id = p.id, .path = spelling, .offset = 0, .len = 4},
            K::ProjectFileChunkError);
        add("write_project_file", rq::WriteProjectFile{.project_id = p.id, .path = spelling, .content = "w"},
            K::ProjectFileError);
        add("upload_project_file",
            rq::UploadProjectFile{.project_id = p.id, .path = spelling, .data = files::as_bytes("u"), .request_id = "u"},
            K::ProjectFsActionError);
        add("delete_project_entry", rq::DeleteProjectEntry{p.id, spelling, "d"}, K::ProjectFsActionError);
        add("copy_project_entry", rq::CopyProjectEntry{p.id, spelling, "copy.txt", "c"}, K::ProjectFsActionError);
        add("move_project_entry", rq::MoveProjectEntry{p.id, spelling, "moved.txt", "m"}, K::ProjectFsActionError);
        add("fs_read_text", rq::FsReadText{.path = root.string() + "/" + spelling}, K::FsError);
        add("fs_read_binary", rq::FsReadBinary{.path = root.string() + "/" + spelling}, K::FsError);
        add("fs_write_text", rq::FsWriteText{.path = root.string() + "/" + spelling, .content = "w"}, K::FsError);
        add("fs_upload",
            rq::FsUpload{.path = root.string() + "/" + spelling, .data = files::as_bytes("u"), .request_id = "f"},
            K::FsActionError);
        add("fs_delete", rq::FsDelete{.path = root.string() + "/" + spelling, .request_id = "g"}, K::FsActionError);
    }
    // A name that is not there yet, with a "/", may only become a folder.
    cases.push_back({"write_project_file new/", rq::WriteProjectFile{.project_id = p.id, .path = "new/", .content = "w"},
                     K::ProjectFileError});
    cases.push_back({"copy_project_entry to new/", rq::CopyProjectEntry{p.id, "f.txt", "new/", "c"}, K::ProjectFsActionError});
    cases.push_back({"fs_create_file new/", rq::FsCreateFile{.path = root.string() + "/new/", .request_id = "n"},
                     K::FsActionError});
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        c->send(t.request);
        auto reply = c->await(t.failure);
        ASSERT_TRUE(reply) << "taken as the file";
        const auto text = reply->diagnostic_text();
        EXPECT_TRUE(text.find("Not a directory") != std::string::npos || text.find("Is a directory") != std::string::npos)
            << text;
        EXPECT_EQ(slurp(root / "f.txt"), "kept");
        EXPECT_EQ(names_in(root), (std::vector<std::string>{"dir", "f.txt"}));
    }

    // A folder may be named with a "/".
    c->send(rq::ReadProjectFile{p.id, "dir/in.txt"});
    EXPECT_EQ(c->expect<m::ProjectFileContent>().content, "inside");
    c->send(rq::ListProjectFiles{p.id, "dir/"});
    EXPECT_EQ(c->expect<m::ProjectFileList>().entries.size(), 1u);
    c->send(rq::CreateProjectDirectory{p.id, "made/", "md"});
    EXPECT_EQ(c->expect<m::ProjectFsActionResult>().request_id, "md");
    EXPECT_TRUE(fs::is_directory(root / "made"));
}

// The system's files tell a size that is not what they hold: under /sys a
// page, under /proc nothing. They are read to their end, whole and in
// chunks, and a chunk tells the size they really have.
TEST(FileTransfers, AFileWhoseToldSizeIsWrongIsReadWholeAndInChunks) {
    testing::Veskd veskd{token};
    auto c = signed_in(veskd);
    std::vector<std::string> paths = {fmt::format("/proc/{}/status", veskd.pid())};
    const std::string sys_file = "/sys/devices/system/cpu/online";
    if (::access(sys_file.c_str(), R_OK) == 0) paths.push_back(sys_file);
    else ADD_FAILURE() << "no " << sys_file << " here; only /proc is tried";
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        c->send(rq::FsReadText{.path = path});
        auto whole = c->expect<m::FsTextContent>();
        ASSERT_FALSE(whole.content.empty());
        ASSERT_NE(whole.content.size(), fs::file_size(path)) << "the file tells its true size; nothing is shown";
        const auto size = whole.content.size();

        struct Range {
            std::uint64_t offset;
            std::uint32_t len;
        };
        // /proc/<pid>/status moves on between two reads; its first lines
        // (name, state, ids) stay. The /sys file stays as it is.
        const bool steady = path == sys_file;
        std::vector<Range> ranges = {{0, 4}, {1, 3}, {0, 1 << 20}};
        if (steady) ranges.insert(ranges.end(), {Range{size - 1, 8}, Range{size, 8}});
        for (auto [offset, len] : ranges) {
            SCOPED_TRACE(fmt::format("offset {} length {}", offset, len));
            c->send(rq::FsReadChunk{.request_id = "r", .path = path, .offset = offset, .len = len});
            auto chunk = c->expect<m::FsChunk>();
            auto data = std::string(files::as_text(chunk.data));
            if (steady || len < 1024) {
                EXPECT_EQ(data, whole.content.substr(offset, len));
            } else {
                EXPECT_TRUE(data.starts_with(whole.content.substr(0, 64))) << data;
            }
            EXPECT_EQ(chunk.offset, offset);
            EXPECT_EQ(chunk.eof, offset + data.size() >= chunk.total_size);
            EXPECT_GE(chunk.total_size, offset + data.size());
            if (steady) {
                EXPECT_EQ(chunk.total_size, size);
            }
        }
    }
}

// A project folder holds more entries than one listing carries: the client
// is told the listing was cut, rather than shown part of the folder as if
// it were all.
TEST(FileTransfers, AProjectListingCutShortSaysSo) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root / "full");
    fs::create_directories(root / "over");
    for (std::size_t i = 0; i < files::max_listing_entries; ++i) {
        spit(root / "full" / fmt::format("f{}", i), "");
        spit(root / "over" / fmt::format("f{}", i), "");
    }
    spit(root / "over/one-more", "");
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);

    struct Case {
        std::string dir;
        bool cut;
    };
    for (const auto& t : {Case{"full", false}, Case{"over", true}}) {
        SCOPED_TRACE(t.dir);
        c->skipped.clear();
        c->send(rq::ListProjectFiles{p.id, t.dir});
        EXPECT_EQ(c->expect<m::ProjectFileList>().entries.size(), files::max_listing_entries);
        std::vector<wire::ClientNotice> notices;
        for (const auto& frame : c->skipped) {
            auto message = frame.message();
            if (message && message->get<m::ClientNotice>()) notices.push_back(message->get<m::ClientNotice>()->notice);
        }
        ASSERT_EQ(notices.size(), t.cut ? 1u : 0u);
        if (!t.cut) continue;
        EXPECT_EQ(notices[0].level, wire::ClientNoticeLevel::Warning);
        EXPECT_NE(notices[0].message.find("over"), std::string::npos) << notices[0].message;
        EXPECT_NE(notices[0].message.find("10000"), std::string::npos) << notices[0].message;
    }
}

// A save based on the version of a file larger than a whole read compares
// the whole file: the right base saves, a wrong one is told the file's real
// digest.
TEST(FileTransfers, ASaveOverAFileLargerThanAWholeReadComparesItsRealDigest) {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    auto root = work / "proj";
    fs::create_directories(root);
    const std::string big(files::max_whole_read_bytes + 1, 'b');
    const auto big_digest = files::sha256_hex(big);
    auto c = signed_in(veskd);
    auto p = project_in(*c, root);
    const auto file = (root / "big.txt").string();

    spit(root / "big.txt", big);
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "big.txt", .content = "x", .base_sha256 = "stale"});
    EXPECT_EQ(c->expect<m::ProjectFileWriteConflict>().current_sha256, big_digest);
    c->send(rq::FsWriteText{.path = file, .content = "x", .base_sha256 = "stale"});
    EXPECT_EQ(c->expect<m::FsWriteConflict>().current_sha256, big_digest);
    EXPECT_EQ(fs::file_size(root / "big.txt"), big.size());

    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "big.txt", .content = "small", .base_sha256 = big_digest});
    EXPECT_EQ(c->expect<m::ProjectFileSaved>().sha256, files::sha256_hex("small"));
    spit(root / "big.txt", big);
    c->send(rq::FsWriteText{.path = file, .content = "small", .base_sha256 = big_digest});
    EXPECT_EQ(c->expect<m::FsSaved>().sha256, files::sha256_hex("small"));
    EXPECT_EQ(fs::file_size(root / "big.txt"), 5u) << "the large file is still there";
}

}  // namespace
}  // namespace vesk::daemon
