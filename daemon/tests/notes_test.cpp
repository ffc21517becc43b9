// The notes vault and its S3 sync against a real veskd; the sync against a
// real S3-compatible server on loopback (s3rver, started per test with a
// private folder), whose objects a second, independent client (the AWS
// SDK's) reads back.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/projects/file_ops.hpp"
#include "daemon/testing/s3_server.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/notes.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::slurp;
using K = wire::ServerKind;
using testing::Client;
using testing::S3Server;

constexpr const char* token = "notes-test-token";
const fs::path s3_test_dir = VESK_NOTES_S3_TEST_DIR;

void spit(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Every file under `root` (names starting with "." left out) and its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = slurp(it->path());
    }
    return out;
}

struct Daemon {
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::path vault = work / "vault";

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(veskd.port());
        EXPECT_TRUE(c->sign_in(token));
        return c;
    }
};

rq::SetNotesSettings settings_for(const fs::path& vault) {
    return rq::SetNotesSettings{.enabled = false,
                                .local_dir = vault.string(),
                                .user = "",
                                .bucket = "",
                                .endpoint = "",
                                .region = "",
                                .access_key = std::nullopt,
                                .secret_key = std::nullopt,
                                .sync_interval_secs = 300,
                                .node_id = std::nullopt};
}

// The notes' key file named `name` under the daemon's home, when there is one.
std::optional<fs::path> keys_file(const fs::path& home, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
        if (e.path().filename() == name && e.path().parent_path().filename() == "notes") return e.path();
    }
    return std::nullopt;
}

class NotesTest : public ::testing::Test {
protected:
    Daemon d;
    std::unique_ptr<Client> c = d.client();

    void SetUp() override {
        c->send(settings_for(d.vault));
        auto s = c->expect<m::NotesSettings>();
        EXPECT_EQ(s.settings.resolved_dir, fs::canonical(d.vault).string());
    }

    std::string write(const std::string& path, const std::string& content, std::optional<std::string> base = {}) {
        c->send(rq::WriteNote{.path = path, .content = content, .base_sha256 = std::move(base), .node_id = {}});
        return c->expect<m::NoteSaved>().sha256;
    }

    template <class R>
    m::NoteActionResult act(R request) {
        c->send(request);
        return c->expect<m::NoteActionResult>();
    }

    template <class R>
    m::NoteError refused(R request) {
        c->send(request);
        return c->expect<m::NoteError>();
    }
};

TEST_F(NotesTest, NotesAreWrittenReadListedAndChangedAsPlainFiles) {
    auto watcher = d.client();
    auto sha = write("ideas/plan.md", "# Plan\n\nfirst\n");
    EXPECT_EQ(slurp(d.vault / "ideas/plan.md"), "# Plan\n\nfirst\n");
    EXPECT_EQ(sha, files::sha256_hex("# Plan\n\nfirst\n"));
    // Every change reaches the other connections.
    EXPECT_TRUE(watcher->await(K::NotesChanged));

    c->send(rq::ReadNote{.path = "ideas/plan.md", .node_id = {}});
    auto content = c->expect<m::NoteContent>();
    EXPECT_EQ(content.content, "# Plan\n\nfirst\n");
    EXPECT_EQ(content.sha256, sha);

    act(rq::CreateNote{.path = "todo.md", .request_id = "r1", .node_id = {}});
    act(rq::CreateFolder{.path = "archive/2026", .request_id = "r2", .node_id = {}});
    act(rq::CopyNote{.from = "ideas/plan.md", .to = "archive/plan.md", .request_id = "r3", .node_id = {}});
    auto moved = act(rq::RenameNote{.from = "todo.md", .to = "archive/2026/todo.md", .request_id = "r4", .node_id = {}});
    EXPECT_EQ(moved.request_id, "r4");
    EXPECT_EQ(moved.path, "archive/2026/todo.md");
    act(rq::UploadNote{.path = "attachments/a.png", .data = files::as_bytes(std::string("\x89PNG\0\xff", 6)),
                       .request_id = "r5", .node_id = {}});
    act(rq::DeleteNote{.path = "archive/plan.md", .request_id = "r6", .node_id = {}});
    spit(d.vault / ".hidden/secret.md", "not listed");

    c->send(rq::ListNotes{});
    auto list = c->expect<m::NoteList>();
    EXPECT_EQ(list.vault_dir, fs::canonical(d.vault).string());
    std::vector<std::string> paths;
    for (const auto& e : list.entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"archive", "archive/2026", "archive/2026/todo.md", "attachments",
                                               "attachments/a.png", "ideas", "ideas/plan.md"}));

    c->send(rq::ReadNoteBinary{.path = "attachments/a.png", .node_id = {}});
    auto binary = c->expect<m::NoteBinary>();
    EXPECT_EQ(files::as_text(binary.data), std::string_view("\x89PNG\0\xff", 6));
    EXPECT_EQ(binary.mime, "image/png");
    // Bytes that are not text are refused as text, so the page shows them as a file.
    auto not_text = refused(rq::ReadNote{.path = "attachments/a.png", .node_id = {}});
    EXPECT_EQ(not_text.path, "attachments/a.png");
    EXPECT_NE(not_text.message.find("not valid UTF-8"), std::string::npos) << not_text.message;
}

TEST_F(NotesTest, AWriteBasedOnAnOlderVersionIsAConflictAndOverwritesNothing) {
    auto first = write("a.md", "one");
    auto second = write("a.md", "two", first);
    c->send(rq::WriteNote{.path = "a.md", .content = "three", .base_sha256 = first, .node_id = {}});
    auto conflict = c->expect<m::NoteWriteConflict>();
    EXPECT_EQ(conflict.path, "a.md");
    EXPECT_EQ(conflict.current_sha256, second);
    EXPECT_EQ(slurp(d.vault / "a.md"), "two");
    // Without a base the write is the user's choice to overwrite.
    write("a.md", "three");
    EXPECT_EQ(slurp(d.vault / "a.md"), "three");
}

TEST_F(NotesTest, PathsStayInsideTheVault) {
    vesk::testing::TempDir outside;
    spit(outside / "private.md", "outside");
    fs::create_directory_symlink(outside.path(), d.vault / "link");
    for (const auto& bad : {"../escape.md", "/etc/passwd", "link/private.md", "a/../../escape.md"}) {
        SCOPED_TRACE(bad);
        auto e = refused(rq::ReadNote{.path = bad, .node_id = {}});
        EXPECT_EQ(e.path, bad);
        auto w = refused(rq::WriteNote{.path = bad, .content = "x", .base_sha256 = {}, .node_id = {}});
        auto a = refused(rq::CreateNote{.path = bad, .request_id = "q", .node_id = {}});
        EXPECT_EQ(a.request_id, "q");
        refused(rq::RenameNote{.from = "link", .to = bad, .request_id = "q", .node_id = {}});
    }
    EXPECT_EQ(slurp(outside / "private.md"), "outside");
    EXPECT_FALSE(fs::exists(d.work / "escape.md"));
    // The vault's own folder is not the client's to delete.
    auto root = refused(rq::DeleteNote{.path = "", .request_id = "q", .node_id = {}});
    EXPECT_TRUE(fs::exists(d.vault));
    // Another node's notes are not this node's to answer for.
    auto other = refused(rq::ListNotes{.node_id = "some-other-node"});
    EXPECT_EQ(other.node_id, "some-other-node");
}

TEST_F(NotesTest, SearchFindsEveryMatchWithItsLinesAround) {
    write("a.md", "alpha\nbeta\nthe Needle here\ngamma\ndelta\nepsilon\n");
    write("sub/b.md", "needle first\nsecond\n");
    c->send(rq::SearchNotes{.query = "needle", .request_id = "s1", .node_id = {}});
    auto results = c->expect<m::NoteSearchResults>();
    EXPECT_EQ(results.request_id, "s1");
    ASSERT_EQ(results.hits.size(), 2u);
    const auto& hit = results.hits[0].path == "a.md" ? results.hits[0] : results.hits[1];
    EXPECT_EQ(hit.line, 3u);
    EXPECT_EQ(hit.column, 5u);
    EXPECT_EQ(hit.line_text, "the Needle here");
    EXPECT_EQ(hit.before, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(hit.after, (std::vector<std::string>{"gamma", "delta"}));
    auto empty = refused(rq::SearchNotes{.query = "  ", .request_id = "s2", .node_id = {}});
    EXPECT_EQ(empty.request_id, "s2");
}

TEST_F(NotesTest, TheSecretKeyIsStoredPrivatelyAndNeverSentBack) {
    auto change = settings_for(d.vault);
    change.bucket = "notes";
    change.endpoint = "http://127.0.0.1:1";
    change.access_key = "AKIDEXAMPLE";
    change.secret_key = "very-secret-key-text";
    c->send(change);
    auto m1 = c->await(K::NotesSettings);
    ASSERT_TRUE(m1);
    auto s = m1->get<m::NotesSettings>()->settings;
    EXPECT_TRUE(s.access_key_set);
    EXPECT_TRUE(s.secret_key_set);
    EXPECT_EQ(s.bucket, "notes");
    // None leaves the keys as they were; an empty one removes it.
    change.access_key = std::nullopt;
    change.secret_key = std::nullopt;
    c->send(change);
    EXPECT_TRUE(c->expect<m::NotesSettings>().settings.secret_key_set);
    c->send(rq::GetNotesSettings{});
    auto raw = c->next();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->data.find("very-secret-key-text"), std::string::npos);
    EXPECT_EQ(raw->data.find("AKIDEXAMPLE"), std::string::npos);
    // On disk only sealed, in a file that nobody else may read.
    EXPECT_TRUE(vesk::testing::files_holding(d.veskd.home(), "very-secret-key-text").empty());
    auto sealed = keys_file(d.veskd.home(), "s3_keys.sealed");
    ASSERT_TRUE(sealed);
    struct stat st{};
    ASSERT_EQ(::stat(sealed->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << *sealed;
    change.secret_key = "";
    c->send(change);
    EXPECT_FALSE(c->expect<m::NotesSettings>().settings.secret_key_set);
    // A user that does not exist is refused, the settings stay.
    change.user = "no-such-user-of-this-machine";
    c->send(change);
    c->expect<m::NotesSettingsError>(K::NotesSettingsError);
}

TEST_F(NotesTest, KeysAnOlderDaemonStoredInTheClearAreReadAndSealed) {
    auto change = settings_for(d.vault);
    change.bucket = "notes";
    change.access_key = "AKIDSEALED";
    change.secret_key = "sealed-secret";
    c->send(change);
    ASSERT_TRUE(c->expect<m::NotesSettings>().settings.secret_key_set);
    auto sealed = keys_file(d.veskd.home(), "s3_keys.sealed");
    ASSERT_TRUE(sealed);
    d.veskd.stop();
    // What an older daemon wrote.
    fs::remove(*sealed);
    auto plain = sealed->parent_path() / "s3_keys.json";
    spit(plain, R"({"access_key":"AKIDOLD","secret_key":"old-plain-secret"})");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    d.veskd.restart();
    c = d.client();
    c->send(rq::GetNotesSettings{});
    auto s = c->expect<m::NotesSettings>().settings;
    EXPECT_TRUE(s.access_key_set);
    EXPECT_TRUE(s.secret_key_set);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(*sealed));
    EXPECT_TRUE(vesk::testing::files_holding(d.veskd.home(), "old-plain-secret").empty());
}

// Key to the SHA-256 of its bytes, as the AWS SDK reads them.
std::map<std::string, std::string> objects_of(const S3Server& s3, const std::string& prefix = "") {
    auto out = s3.read_objects(prefix, std::chrono::minutes(5));
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    std::map<std::string, std::string> result;
    auto parsed = json::parse(out.stdout_text);
    EXPECT_TRUE(parsed) << out.stdout_text;
    auto* members = parsed ? parsed->get<json::Object>() : nullptr;
    if (!members) return result;
    for (const auto& [k, v] : *members) {
        if (auto* text = v.get<std::string>()) result[k] = *text;
    }
    return result;
}

bool s3_tools_installed() {
    return fs::exists(s3_test_dir / "node_modules" / "s3rver") &&
           fs::exists(s3_test_dir / "node_modules" / "@aws-sdk" / "client-s3");
}

class NotesSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!s3_tools_installed()) GTEST_SKIP() << "s3rver and the AWS SDK are not installed in " << s3_test_dir;
        s3 = std::make_unique<S3Server>(s3_test_dir);
        ASSERT_NE(s3->port(), 0);
    }

    void configure(Client& c, const fs::path& vault, const std::string& secret = "S3RVER",
                   const std::string& bucket = "notes/team", std::uint64_t interval_secs = 300) {
        auto change = settings_for(vault);
        change.sync_interval_secs = interval_secs;
        change.enabled = true;
        change.bucket = bucket;
        change.endpoint = s3->endpoint();
        change.region = "us-east-1";
        change.access_key = "S3RVER";
        change.secret_key = secret;
        c.send(change);
        EXPECT_TRUE(c.expect<m::NotesSettings>().settings.sync_enabled);
    }

    m::NotesSyncResult sync(Client& c, wire::NotesSyncDirection direction) {
        c.send(rq::SyncNotes{.direction = direction, .node_id = {}});
        return c.expect<m::NotesSyncResult>(K::NotesSyncResult, std::chrono::minutes(5));
    }

    std::unique_ptr<S3Server> s3;
};

TEST_F(NotesSyncTest, AThousandNotesPushedArePulledIntoAnEmptyVaultByteForByte) {
    Daemon a;
    auto ca = a.client();
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        auto path = fmt::format("folder {}/note-{:04}.md", i % 10, i);
        auto text = fmt::format("# Note {}\n\nsome text ünïcode {}\n", i, std::string(static_cast<std::size_t>(i % 50), 'x'));
        spit(a.vault / path, text);
        expected[path] = text;
    }
    spit(a.vault / "attachments/blob.bin", std::string("\0\x01\x02\xff binary", 11));
    expected["attachments/blob.bin"] = std::string("\0\x01\x02\xff binary", 11);
    configure(*ca, a.vault);
    auto pushed = sync(*ca, wire::NotesSyncDirection::Push);
    EXPECT_FALSE(pushed.error) << *pushed.error;
    EXPECT_EQ(pushed.pushed, 1001u);
    EXPECT_EQ(pushed.pulled, 0u);
    ASSERT_TRUE(pushed.last_sync_unix);

    // The stored objects, as another client reads them.
    auto objects = objects_of(*s3, "team/");
    ASSERT_EQ(objects.size(), expected.size());
    for (const auto& [path, text] : expected) {
        EXPECT_EQ(objects["team/" + path], files::sha256_hex(text)) << path;
    }
    // Nothing changed: nothing to send.
    EXPECT_EQ(sync(*ca, wire::NotesSyncDirection::Both).pushed, 0u);

    Daemon b;
    auto cb = b.client();
    configure(*cb, b.vault);
    auto pulled = sync(*cb, wire::NotesSyncDirection::Pull);
    EXPECT_FALSE(pulled.error) << *pulled.error;
    EXPECT_EQ(pulled.pulled, 1001u);
    EXPECT_EQ(pulled.pushed, 0u);
    EXPECT_EQ(tree(b.vault), expected);
}

TEST_F(NotesSyncTest, ANoteChangedOnBothSidesKeepsBothVersions) {
    Daemon a, b;
    auto ca = a.client();
    auto cb = b.client();
    spit(a.vault / "shared.md", "base\n");
    spit(a.vault / "only-a.md", "a\n");
    configure(*ca, a.vault);
    configure(*cb, b.vault);
    EXPECT_FALSE(sync(*ca, wire::NotesSyncDirection::Both).error);
    EXPECT_FALSE(sync(*cb, wire::NotesSyncDirection::Both).error);
    ASSERT_EQ(slurp(b.vault / "shared.md"), "base\n");

    spit(a.vault / "shared.md", "edited on a\n");
    spit(b.vault / "shared.md", "edited on b\n");
    spit(b.vault / "new-on-b.md", "b\n");
    fs::remove(a.vault / "only-a.md");
    auto first = sync(*ca, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(first.error) << *first.error;
    auto second = sync(*cb, wire::NotesSyncDirection::Both);
    // The result says so, naming the note.
    ASSERT_TRUE(second.error);
    EXPECT_NE(second.error->find("shared.md"), std::string::npos) << *second.error;
    EXPECT_NE(second.error->find("both"), std::string::npos) << *second.error;
    EXPECT_FALSE(sync(*ca, wire::NotesSyncDirection::Both).error);

    for (auto* vault : {&a.vault, &b.vault}) {
        auto files = tree(*vault);
        SCOPED_TRACE(vault->string());
        std::vector<std::string> versions;
        for (const auto& [path, text] : files) {
            if (path.starts_with("shared")) versions.push_back(text);
        }
        std::sort(versions.begin(), versions.end());
        EXPECT_EQ(versions, (std::vector<std::string>{"edited on a\n", "edited on b\n"}));
        EXPECT_EQ(files["new-on-b.md"], "b\n");
        EXPECT_FALSE(files.contains("only-a.md"));
    }
    EXPECT_EQ(slurp(b.vault / "shared.md"), "edited on b\n");
    // The storage holds both as well.
    auto objects = objects_of(*s3, "team/");
    int shared = 0;
    for (const auto& [key, sha] : objects) shared += key.starts_with("team/shared") ? 1 : 0;
    EXPECT_EQ(shared, 2);
}

TEST_F(NotesSyncTest, ANoteTooLargeToReadIsNeitherPulledOverNorDeletedFromTheStorage) {
    Daemon a, b;
    auto ca = a.client();
    auto cb = b.client();
    const std::string big(files::max_upload_bytes + 1, 'x');
    spit(a.vault / "big.bin", "small\n");
    configure(*ca, a.vault);
    ASSERT_EQ(sync(*ca, wire::NotesSyncDirection::Push).pushed, 1u);

    // b holds its own, larger version under the same name: not pulled over.
    spit(b.vault / "big.bin", big);
    configure(*cb, b.vault);
    auto on_b = sync(*cb, wire::NotesSyncDirection::Both);
    EXPECT_EQ(on_b.pulled, 0u);
    ASSERT_TRUE(on_b.error);
    EXPECT_NE(on_b.error->find("big.bin"), std::string::npos) << *on_b.error;
    EXPECT_EQ(fs::file_size(b.vault / "big.bin"), big.size());

    // On a it grows past what a sync reads: it is not taken for deleted.
    spit(a.vault / "big.bin", big);
    auto on_a = sync(*ca, wire::NotesSyncDirection::Both);
    EXPECT_EQ(on_a.pushed, 0u);
    EXPECT_EQ(objects_of(*s3, "team/")["team/big.bin"], files::sha256_hex("small\n"));
}

TEST_F(NotesSyncTest, AVaultTooLargeToListWholeIsNotSyncedAtAll) {
    Daemon a;
    auto c = a.client();
    // One more than a folder's listing holds: the notes left out of it
    // would count as deleted.
    for (std::size_t i = 0; i <= files::max_listing_entries; ++i) spit(a.vault / fmt::format("many/{:05}.md", i), "n\n");
    configure(*c, a.vault);
    auto result = sync(*c, wire::NotesSyncDirection::Both);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("many"), std::string::npos) << *result.error;
    EXPECT_EQ(result.pushed, 0u);
    EXPECT_FALSE(result.last_sync_unix);
    EXPECT_TRUE(objects_of(*s3).empty());
}

TEST_F(NotesSyncTest, SyncRunsOnItsOwnEveryIntervalAndOthersHearOfWhatCameIn) {
    Daemon a, b;
    auto ca = a.client();
    auto cb = b.client();
    spit(a.vault / "from-a.md", "written on a\n");
    configure(*ca, a.vault, "S3RVER", "notes/team", 1);
    configure(*cb, b.vault, "S3RVER", "notes/team", 1);
    // Nobody asks for a sync: a's note reaches b's vault, and b's client
    // hears that the vault changed.
    auto changed = cb->await(K::NotesChanged, std::chrono::minutes(2));
    ASSERT_TRUE(changed) << "no notes_changed came";
    EXPECT_EQ(slurp(b.vault / "from-a.md"), "written on a\n");
}

TEST_F(NotesSyncTest, AWrongSecretGivesTheServersErrorNotSuccess) {
    Daemon a;
    auto c = a.client();
    spit(a.vault / "a.md", "a\n");
    configure(*c, a.vault, "not-the-secret");
    auto result = sync(*c, wire::NotesSyncDirection::Both);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("SignatureDoesNotMatch"), std::string::npos) << *result.error;
    EXPECT_EQ(result.pushed, 0u);
    EXPECT_FALSE(result.last_sync_unix);
    c->send(rq::TestNotesS3{});
    auto test = c->expect<m::NotesS3TestResult>();
    EXPECT_FALSE(test.ok);
    EXPECT_NE(test.message.find("SignatureDoesNotMatch"), std::string::npos) << test.message;
    EXPECT_TRUE(objects_of(*s3).empty());

    configure(*c, a.vault, "S3RVER");
    c->send(rq::TestNotesS3{});
    EXPECT_TRUE(c->expect<m::NotesS3TestResult>().ok);
}

// Another device writes the note after a sync listed the storage and
// before it stores its own version there: that write is not overwritten.
TEST_F(NotesSyncTest, ANoteAnotherDeviceStoresBetweenListingAndWritingIsNotOverwritten) {
    s3 = std::make_unique<S3Server>(s3_test_dir, S3Server::Options{.hold = "PUT /notes/team/shared.md"});
    ASSERT_NE(s3->port(), 0);
    Daemon a, b;
    auto ca = a.client();
    auto cb = b.client();
    spit(b.vault / "shared.md", "base\n");
    configure(*ca, a.vault);
    configure(*cb, b.vault);
    // b's first write of it is held until a has written its own over the base.
    cb->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Both, .node_id = {}});
    ASSERT_TRUE(s3->held(std::chrono::minutes(2)));
    spit(a.vault / "shared.md", "written on a\n");
    EXPECT_FALSE(sync(*ca, wire::NotesSyncDirection::Both).error);
    s3->release();
    auto held = cb->expect<m::NotesSyncResult>(K::NotesSyncResult, std::chrono::minutes(5));
    ASSERT_TRUE(held.error) << "b's write went over a's";
    EXPECT_NE(held.error->find("shared.md changed in the storage"), std::string::npos) << *held.error;
    EXPECT_FALSE(held.last_sync_unix);

    // The next sync meets both versions, and both are kept everywhere.
    auto next = sync(*cb, wire::NotesSyncDirection::Both);
    ASSERT_TRUE(next.error);
    EXPECT_NE(next.error->find("both"), std::string::npos) << *next.error;
    EXPECT_FALSE(sync(*ca, wire::NotesSyncDirection::Both).error);
    std::vector<std::string> stored;
    for (const auto& [key, sha] : objects_of(*s3, "team/")) stored.push_back(sha);
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> both{files::sha256_hex("base\n"), files::sha256_hex("written on a\n")};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(stored, both);
    for (auto* vault : {&a.vault, &b.vault}) {
        std::vector<std::string> versions;
        for (const auto& [path, text] : tree(*vault)) versions.push_back(text);
        std::sort(versions.begin(), versions.end());
        EXPECT_EQ(versions, (std::vector<std::string>{"base\n", "written on a\n"})) << vault->string();
    }
}

// A note deleted here that another device changes after the sync listed
// the storage and before it deletes the note there: that change is not
// deleted, and the next sync brings it back into this vault.
TEST_F(NotesSyncTest, ANoteAnotherDeviceChangesBetweenListingAndDeletingIsNotDeleted) {
    s3 = std::make_unique<S3Server>(s3_test_dir, S3Server::Options{.hold = "DELETE /notes/team/shared.md"});
    ASSERT_NE(s3->port(), 0);
    Daemon a, b;
    auto ca = a.client();
    auto cb = b.client();
    spit(a.vault / "shared.md", "base\n");
    configure(*ca, a.vault);
    configure(*cb, b.vault);
    auto synced = sync(*ca, wire::NotesSyncDirection::Both);
    ASSERT_FALSE(synced.error);
    ASSERT_FALSE(sync(*cb, wire::NotesSyncDirection::Both).error);
    ASSERT_EQ(slurp(b.vault / "shared.md"), "base\n");

    // a's delete of it is held until b has stored its edit over the base.
    fs::remove(a.vault / "shared.md");
    ca->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Both, .node_id = {}});
    ASSERT_TRUE(s3->held(std::chrono::minutes(2)));
    spit(b.vault / "shared.md", "edited on b\n");
    auto edited = sync(*cb, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(edited.error) << *edited.error;
    EXPECT_EQ(edited.pushed, 1u);
    s3->release();
    auto held = ca->expect<m::NotesSyncResult>(K::NotesSyncResult, std::chrono::minutes(5));
    ASSERT_TRUE(held.error) << "a's delete took b's edit with it";
    EXPECT_NE(held.error->find("shared.md changed in the storage"), std::string::npos) << *held.error;
    EXPECT_EQ(held.last_sync_unix, synced.last_sync_unix);
    EXPECT_EQ(objects_of(*s3, "team/"),
              (std::map<std::string, std::string>{{"team/shared.md", files::sha256_hex("edited on b\n")}}));

    // Deleted here, edited there: the next sync keeps the edit.
    auto next = sync(*ca, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(next.error) << *next.error;
    EXPECT_EQ(next.pulled, 1u);
    EXPECT_EQ(tree(a.vault), (std::map<std::string, std::string>{{"shared.md", "edited on b\n"}}));
}

// A store that knows no conditional deletes (it answers them 501) still
// has a note deleted here deleted there.
TEST_F(NotesSyncTest, AStoreWithoutConditionalDeletesStillDeletes) {
    s3 = std::make_unique<S3Server>(s3_test_dir, S3Server::Options{.no_conditional_delete = true});
    ASSERT_NE(s3->port(), 0);
    Daemon a;
    auto c = a.client();
    spit(a.vault / "gone.md", "gone\n");
    spit(a.vault / "kept.md", "kept\n");
    configure(*c, a.vault);
    ASSERT_FALSE(sync(*c, wire::NotesSyncDirection::Both).error);
    fs::remove(a.vault / "gone.md");
    auto deleted = sync(*c, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(deleted.error) << *deleted.error;
    EXPECT_EQ(deleted.pushed, 1u);
    EXPECT_EQ(objects_of(*s3, "team/"),
              (std::map<std::string, std::string>{{"team/kept.md", files::sha256_hex("kept\n")}}));
}

// A server that has stalled is said to have, before the client gives up
// waiting for the sync's answer; the note is not taken as synced.
TEST_F(NotesSyncTest, AStalledServerIsSaidToBeStalledAndNothingCountsAsSynced) {
    Daemon a;
    auto c = a.client();
    spit(a.vault / "a.md", "a\n");
    configure(*c, a.vault);
    s3->pause();
    auto result = sync(*c, wire::NotesSyncDirection::Both);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("sent nothing for 30 s"), std::string::npos) << *result.error;
    EXPECT_EQ(result.pushed, 0u);
    EXPECT_FALSE(result.last_sync_unix);

    s3->resume();
    auto next = sync(*c, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(next.error) << *next.error;
    EXPECT_EQ(next.pushed, 1u);
    EXPECT_EQ(objects_of(*s3, "team/"), (std::map<std::string, std::string>{{"team/a.md", files::sha256_hex("a\n")}}));
}

// A periodic sync waiting on a server that has stalled does not hold the
// daemon's stop; started again, the daemon carries what that sync did not.
TEST_F(NotesSyncTest, ThePeriodicSyncOfAStalledServerDoesNotHoldTheDaemonsStop) {
    Daemon a;
    auto c = a.client();
    spit(a.vault / "a.md", "a\n");
    s3->pause();
    configure(*c, a.vault, "S3RVER", "notes/team", 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (s3->open_connections() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(s3->open_connections(), 0u) << "the periodic sync never reached the server";
    configure(*c, a.vault);  // started again, the daemon syncs when asked only
    // Well inside the minutes a request to the storage may take.
    EXPECT_EQ(a.veskd.stop(SIGTERM, std::chrono::seconds(60)), 0);

    s3->resume();
    a.veskd.restart();
    c = a.client();
    auto result = sync(*c, wire::NotesSyncDirection::Both);
    EXPECT_FALSE(result.error) << *result.error;
    EXPECT_EQ(objects_of(*s3, "team/"), (std::map<std::string, std::string>{{"team/a.md", files::sha256_hex("a\n")}}));
}

// A storage of the test's own on loopback, answering as a broken or hostile
// S3 server would: the listing and the objects it is told to.
class HostileStorageTest : public ::testing::Test {
protected:
    vesk::testing::HttpServer s3{false};
    Daemon d;
    std::unique_ptr<Client> c = d.client();
    static constexpr const char* listing_path = "/notes?max-keys=1000&prefix=team%2F";

    void configure(std::uint64_t interval_secs = 300, const vesk::testing::HttpServer* storage = nullptr) {
        auto change = settings_for(d.vault);
        change.enabled = true;
        change.bucket = "notes/team";
        change.endpoint = (storage ? storage : &s3)->url("");
        change.access_key = "key";
        change.secret_key = "secret";
        change.sync_interval_secs = interval_secs;
        c->send(change);
        EXPECT_TRUE(c->expect<m::NotesSettings>().settings.sync_enabled);
    }

    // One page of S3's listing holding `keys` (written as the XML has them).
    void list(const std::vector<std::string>& keys) {
        std::string xml = "<?xml version=\"1.0\"?><ListBucketResult><Name>notes</Name>";
        for (const auto& key : keys) xml += fmt::format("<Contents><Key>{}</Key><ETag>\"e\"</ETag><Size>5</Size></Contents>", key);
        s3.serve(listing_path, {.body = xml + "<IsTruncated>false</IsTruncated></ListBucketResult>"});
    }

    std::size_t listings_served() const {
        std::size_t n = 0;
        for (const auto& r : s3.requests()) n += r.path == listing_path ? 1 : 0;
        return n;
    }

    m::NotesSyncResult sync() {
        c->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Both, .node_id = {}});
        return c->expect<m::NotesSyncResult>(K::NotesSyncResult, std::chrono::minutes(2));
    }
};

TEST_F(HostileStorageTest, KeysThatNameNoPlainFileAreSkippedAndSaidAndTheRestIsSynced) {
    list({"x",                      // shorter than the prefix
          "other/a.md",             // outside it
          "team/nul&#0;.md",        // unescapes to a NUL
          "team/esc&#x1b;[31m.md",  // a control character
          "team/a//b.md", "team/../up.md",
          "team/folder/", "team/.hidden.md",  // no notes, nothing wrong
          "team/good.md"});
    s3.serve("/notes/team/good.md", {.body = "good\n"});
    configure();
    auto result = sync();
    EXPECT_EQ(result.pulled, 1u);
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("6 keys of the storage were skipped"), std::string::npos) << *result.error;
    for (const auto* said : {"the key x is outside the prefix team/", "team/nul\\x00.md", "team/esc\\x1b[31m.md",
                             "team/a//b.md", "team/../up.md"}) {
        EXPECT_NE(result.error->find(said), std::string::npos) << said << " in " << *result.error;
    }
    EXPECT_EQ(tree(d.vault), (std::map<std::string, std::string>{{"good.md", "good\n"}}));
}

TEST_F(HostileStorageTest, APeriodicSyncOfAKeyOutsideThePrefixLeavesTheDaemonRunning) {
    list({"x", "team/good.md"});
    s3.serve("/notes/team/good.md", {.body = "good\n"});
    configure(1);
    // The periodic sync lists again after one that met the key.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (listings_served() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(listings_served(), 2u);
    c->send(rq::GetNotesSettings{});
    EXPECT_TRUE(c->expect<m::NotesSettings>().settings.sync_enabled);
    EXPECT_EQ(slurp(d.vault / "good.md"), "good\n");
}

// A listing page of `count` keys from key number `first` on, said to go on.
std::string endless_page(std::size_t first, std::size_t count) {
    std::string xml = "<?xml version=\"1.0\"?><ListBucketResult><Name>notes</Name>";
    for (auto i = first; i < first + count; ++i) {
        xml += fmt::format("<Contents><Key>team/n-{:09}.md</Key><ETag>\"e\"</ETag><Size>5</Size></Contents>", i);
    }
    return xml + "<IsTruncated>true</IsTruncated></ListBucketResult>";
}

TEST_F(HostileStorageTest, AListingThatNeverEndsIsRefusedAtItsBoundAndNothingIsSynced) {
    struct Case {
        const char* name;
        std::size_t keys_per_page;
        std::size_t padding;  // bytes of blanks in each page
        const char* said;
    };
    for (const auto& k : {Case{"keys", 1000, 0, "holds more than 100000 keys"},
                          Case{"pages", 1, 0, "runs past 1000 pages"},
                          Case{"bytes", 1, 65 * 1024 * 1024, "longer than the"}}) {
        SCOPED_TRACE(k.name);
        s3.serve_rest([k, served = std::size_t{0}](const vesk::testing::ServedRequest& r) mutable {
            if (!r.path.starts_with("/notes?")) return vesk::testing::ServedAnswer{.status = 404};
            auto page = endless_page(served, k.keys_per_page);
            served += k.keys_per_page;
            return vesk::testing::ServedAnswer{.body = page.insert(page.size() - 19, k.padding, ' ')};
        });
        configure();
        auto result = sync();
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error->find(k.said), std::string::npos) << *result.error;
        EXPECT_EQ(result.pulled, 0u);
        EXPECT_TRUE(tree(d.vault).empty());
    }
}

TEST_F(HostileStorageTest, ASyncRunsOffTheRequestWorkersAndASecondIsRefusedNotKeptWaiting) {
    s3.serve(listing_path, {.hold = true});  // the listing never comes
    configure();
    c->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Both, .node_id = {}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (listings_served() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(listings_served(), 1u);
    // The same connection's next request is answered while its sync waits.
    c->send(rq::ListNotes{});
    c->expect<m::NoteList>();
    auto other = d.client();
    other->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Pull, .node_id = {}});
    auto refused = other->expect<m::NotesSyncResult>();
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, "a sync is already running");
}

// The files a pull writes before its note takes their place.
std::size_t temporaries_in(const fs::path& vault, std::uintmax_t at_least = 0) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(vault)) {
        if (entry.path().filename().string().find(".vesk-") != std::string::npos && entry.is_regular_file() &&
            entry.file_size() >= at_least) {
            ++n;
        }
    }
    return n;
}

// A pulled object goes to disk as it comes, not whole into memory: half of
// it sent, that half is there already, in a temporary file beside its note;
// the rest sent, the note takes the temporary's place.
TEST_F(HostileStorageTest, APulledObjectIsReceivedIntoATemporaryFileBesideItsNote) {
    const std::size_t size = 20 * 1024 * 1024;
    auto storage = std::make_unique<vesk::testing::HttpServer>(false);
    storage->serve(listing_path,
                   {.body = fmt::format("<ListBucketResult><Contents><Key>team/big.md</Key><ETag>\"e\"</ETag><Size>{}</Size>"
                                        "</Contents><IsTruncated>false</IsTruncated></ListBucketResult>",
                                        size)});
    storage->serve("/notes/team/big.md", {.body = std::string(size, 'x'), .pause_midway = true});
    configure(300, storage.get());
    c->send(rq::SyncNotes{.direction = wire::NotesSyncDirection::Both, .node_id = {}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (temporaries_in(d.vault, size / 2) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(temporaries_in(d.vault, size / 2), 1u) << "half the object sent, none of it is on disk";
    EXPECT_FALSE(fs::exists(d.vault / "big.md"));

    storage.reset();  // sends the rest
    auto result = c->expect<m::NotesSyncResult>(K::NotesSyncResult, std::chrono::minutes(2));
    EXPECT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.pulled, 1u);
    EXPECT_EQ(fs::file_size(d.vault / "big.md"), size);
    EXPECT_EQ(slurp(d.vault / "big.md"), std::string(size, 'x'));
    EXPECT_EQ(temporaries_in(d.vault), 0u);
}

TEST_F(HostileStorageTest, AnObjectLargerThanANoteIsRefusedAtItsListedSizeAndInTheTransfer) {
    const auto cap = files::max_upload_bytes;
    struct Case {
        const char* name;
        std::uint64_t listed;
        std::size_t sent;
        const char* said;
    };
    for (const auto& k : {Case{"listed", cap + 1, 5, "the key team/big.md is larger than the"},
                          Case{"sent", 10, cap + 1024 * 1024, "longer than the"}}) {
        SCOPED_TRACE(k.name);
        s3.serve(listing_path,
                 {.body = fmt::format("<ListBucketResult><Contents><Key>team/big.md</Key><ETag>\"{}\"</ETag><Size>{}</Size>"
                                      "</Contents><IsTruncated>false</IsTruncated></ListBucketResult>",
                                      k.name, k.listed)});
        s3.serve("/notes/team/big.md", {.body = std::string(k.sent, 'x')});
        configure();
        auto before = s3.requests().size();
        auto result = sync();
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error->find(k.said), std::string::npos) << *result.error;
        EXPECT_EQ(result.pulled, 0u);
        EXPECT_FALSE(fs::exists(d.vault / "big.md"));
        EXPECT_EQ(temporaries_in(d.vault), 0u) << "what was received of the refused object stays behind";
        auto requests = s3.requests();
        bool fetched = std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                   [](const auto& r) { return r.path == "/notes/team/big.md"; });
        EXPECT_EQ(fetched, k.listed <= cap);  // a size past the bound is not even asked for
    }
}

}  // namespace
}  // namespace vesk::daemon
