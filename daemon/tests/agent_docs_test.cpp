// Agent documents and assets against a real veskd: the user scope is the
// daemon's home, a project scope the project's folder; files are written
// atomically, compared, and never outside their scope.
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include "daemon/agent_docs/agent_files.hpp"
#include "daemon/tests/client.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/requests/sessions.hpp"
#include "util/files.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/b_agent_files.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Client;
using State = wire::AgentDocFileState;

constexpr const char* token = "agent-docs-test-token";
constexpr auto patience = 30s;

std::string read_file(const fs::path& p) { return read_whole_file(p).value_or(""); }
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class AgentDocsTest : public ::testing::Test {
protected:
    void SetUp() override {
        c = std::make_unique<Client>(veskd.port());
        c->send(wire::req::cli_auth(token));
        ASSERT_TRUE(c->expect<m::AuthResult>(wire::ServerKind::AuthResult, patience).success);
    }

    wire::AgentDocScope project_scope() {
        fs::create_directories(project_dir.path());
        c->send(rq::CreateProject{.name = "docs", .working_dir = project_dir.path().string()});
        auto made = c->await_body<m::ProjectCreated>(patience);
        EXPECT_TRUE(made);
        return wire::agent_doc_scope::Project{made ? made->project.id : Uuid{}};
    }

    wire::AgentDocRecord user_doc(std::string claude_text) {
        return {.id = *Uuid::parse(agent_docs::user_doc_id),
                .scope = wire::agent_doc_scope::User{},
                .targets = {{.key = "claude", .rel_path = ".claude/CLAUDE.md", .content = std::move(claude_text), .enabled = true},
                            {.key = "codex", .rel_path = ".codex/AGENTS.md", .content = "codex", .enabled = false}}};
    }

    testing::Veskd veskd{token};
    vesk::testing::TempDir project_dir;
    std::unique_ptr<Client> c;
};

TEST_F(AgentDocsTest, TheUserInstructionFileIsSavedCheckedAppliedAndSeenInSync) {
    c->send(rq::SaveAgentDoc{user_doc("# Be brief\n")});
    auto saved = c->await_body<m::AgentDocSaved>(patience);
    ASSERT_TRUE(saved);
    auto id = saved->doc.id;

    c->send(rq::GetAgentDocStatus{.doc_id = id});
    auto before = c->await_body<m::AgentDocStatus>(patience);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->targets.size(), 2u);
    EXPECT_EQ(before->targets[0].state, State::Missing);

    c->send(rq::ApplyAgentDoc{.doc_id = id});
    auto applied = c->await_body<m::AgentDocApplied>(patience);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->results.size(), 1u) << "the disabled target is not written";
    EXPECT_TRUE(applied->results[0].written) << applied->results[0].error.value_or("");
    EXPECT_EQ(read_file(veskd.home() / ".claude/CLAUDE.md"), "# Be brief\n");
    EXPECT_FALSE(fs::exists(veskd.home() / ".codex/AGENTS.md"));

    // Only line ends differ: still in sync. An edit on disk: changed.
    write_file(veskd.home() / ".claude/CLAUDE.md", "# Be brief\r\n\n");
    c->send(rq::GetAgentDocStatus{.doc_id = id});
    EXPECT_EQ(c->await_body<m::AgentDocStatus>(patience)->targets[0].state, State::InSync);
    write_file(veskd.home() / ".claude/CLAUDE.md", "# Be verbose\n");
    c->send(rq::GetAgentDocStatus{.doc_id = id});
    auto changed = c->await_body<m::AgentDocStatus>(patience);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->targets[0].state, State::Diverged);
    EXPECT_EQ(changed->targets[0].current, "# Be verbose\n");

    c->send(rq::DiscoverAgentDocs{.scope = wire::agent_doc_scope::User{}});
    auto found = c->await_body<m::AgentDocDiscovered>(patience);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->files.size(), 4u);
    EXPECT_EQ(found->files[0].label, "Claude Code");
    EXPECT_TRUE(found->files[0].exists);
    EXPECT_EQ(found->files[0].content, "# Be verbose\n");
    EXPECT_FALSE(found->files[1].exists);

    c->send(rq::ListAgentDocs{});
    auto list = c->await_body<m::AgentDocs>(patience);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->docs.size(), 1u);
    c->send(rq::DeleteAgentDoc{id});
    EXPECT_TRUE(c->await_body<m::AgentDocDeleted>(patience));
}

TEST_F(AgentDocsTest, LinksLeadingOutOfTheScopeAreReportedAndNeverWrittenThrough) {
    vesk::testing::TempDir outside;
    write_file(outside / "CLAUDE.md", "outside\n");
    fs::create_directories(veskd.home() / ".claude");
    fs::create_symlink(outside / "CLAUDE.md", veskd.home() / ".claude/CLAUDE.md");
    // A link that stays inside is written through, the link kept.
    write_file(veskd.home() / "dotfiles/AGENTS.md", "old\n");
    fs::create_directories(veskd.home() / ".codex");
    fs::create_symlink(veskd.home() / "dotfiles/AGENTS.md", veskd.home() / ".codex/AGENTS.md");

    auto doc = user_doc("inside\n");
    doc.targets[1].enabled = true;
    c->send(rq::SaveAgentDoc{doc});
    ASSERT_TRUE(c->await_body<m::AgentDocSaved>(patience));
    c->send(rq::GetAgentDocStatus{.doc_id = doc.id});
    auto status = c->await_body<m::AgentDocStatus>(patience);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->targets[0].apply_blocked_reason);
    EXPECT_EQ(status->targets[0].symlink_target, (outside / "CLAUDE.md").string());
    EXPECT_FALSE(status->targets[1].apply_blocked_reason);

    c->send(rq::ApplyAgentDoc{.doc_id = doc.id});
    auto applied = c->await_body<m::AgentDocApplied>(patience);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->results.size(), 2u);
    EXPECT_FALSE(applied->results[0].written);
    EXPECT_TRUE(applied->results[1].written);
    EXPECT_EQ(read_file(outside / "CLAUDE.md"), "outside\n");
    EXPECT_EQ(read_file(veskd.home() / "dotfiles/AGENTS.md"), "codex");
    EXPECT_TRUE(fs::is_symlink(veskd.home() / ".codex/AGENTS.md"));
}

// A folder on the way swapped for a link out while documents are written:
// every write lands inside the scope or fails, none goes out through it.
TEST_F(AgentDocsTest, AFolderSwappedForALinkOutMeanwhileIsNeverWrittenThrough) {
    vesk::testing::TempDir outside;
    write_file(outside / "CLAUDE.md", "outside\n");
    const auto folder = veskd.home() / ".claude", other = veskd.home() / ".claude-other";
    fs::create_directories(folder);
    fs::create_symlink(outside.path(), other);
    c->send(rq::SaveAgentDoc{user_doc("inside\n")});
    ASSERT_TRUE(c->await_body<m::AgentDocSaved>(patience));

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    constexpr int applies = 400;
    for (int i = 0; i < applies; ++i) {
        c->send(rq::ApplyAgentDoc{.doc_id = *Uuid::parse(agent_docs::user_doc_id)});
        ASSERT_TRUE(c->await_body<m::AgentDocApplied>(patience));
    }
    done = true;
    swapper.join();
    EXPECT_EQ(read_file(outside / "CLAUDE.md"), "outside\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(AgentDocsTest, BadDocumentsAreRefused) {
    struct Case {
        std::function<void(wire::AgentDocRecord&)> change;
        std::string message;
    };
    const Case cases[] = {
        {[](auto& d) { d.id = Uuid::random_v4(); }, "the document of this scope has the id 11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9"},
        {[](auto& d) { d.targets[0].key = "bash"; }, "unknown instruction file \"bash\" for this scope"},
        {[](auto& d) { d.targets[1].key = "claude"; }, "the instruction file \"claude\" is given twice"},
    };
    for (const auto& tc : cases) {
        auto doc = user_doc("x");
        tc.change(doc);
        c->send(rq::SaveAgentDoc{doc});
        auto error = c->await_body<m::AgentDocError>(patience);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, tc.message);
    }
    // A client's path for a known key is not taken: the key's own is.
    auto doc = user_doc("x");
    doc.targets[0].rel_path = "../../etc/owned";
    c->send(rq::SaveAgentDoc{doc});
    auto saved = c->await_body<m::AgentDocSaved>(patience);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->doc.targets[0].rel_path, ".claude/CLAUDE.md");
}

TEST_F(AgentDocsTest, AProjectAssetIsDiscoveredSavedSeenChangedAndAppliedBack) {
    auto scope = project_scope();
    auto skill = project_dir / ".claude/skills/review/SKILL.md";
    write_file(skill, "Review carefully.\n");
    write_file(project_dir / ".claude/commands/ship.md", "Ship it.\n");
    write_file(project_dir / "notes.md", "not an asset\n");

    c->send(rq::DiscoverAgentAssets{.scope = scope});
    auto found = c->await_body<m::AgentAssetsDiscovered>(patience);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->assets.size(), 2u);
    std::map<std::string, wire::DiscoveredAgentAsset> by_path;
    for (const auto& a : found->assets) by_path[a.rel_path] = a;
    ASSERT_TRUE(by_path.count(".claude/skills/review/SKILL.md"));
    EXPECT_EQ(by_path[".claude/skills/review/SKILL.md"].kind, wire::AgentAssetKind::Skill);
    EXPECT_EQ(by_path[".claude/skills/review/SKILL.md"].provider_label, "Claude Code");
    EXPECT_EQ(by_path[".claude/commands/ship.md"].kind, wire::AgentAssetKind::Command);

    c->send(rq::SaveAgentAsset{.scope = scope, .kind = wire::AgentAssetKind::Skill,
                               .rel_path = ".claude/skills/review/SKILL.md", .content = "Review carefully.\n"});
    auto saved = c->await_body<m::AgentAssetSaved>(patience);
    ASSERT_TRUE(saved);
    // Saving the same path again keeps the record's id.
    c->send(rq::SaveAgentAsset{.scope = scope, .kind = wire::AgentAssetKind::Skill,
                               .rel_path = ".claude/skills/review/SKILL.md", .content = "Review carefully.\n"});
    EXPECT_EQ(c->await_body<m::AgentAssetSaved>(patience)->asset.id, saved->asset.id);

    c->send(rq::GetAgentAssetStatus{.scope = scope});
    auto status = c->await_body<m::AgentAssetStatus>(patience);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->items.size(), 1u);
    EXPECT_EQ(status->items[0].state, State::InSync);

    write_file(skill, "Review quickly.\n");
    c->send(rq::GetAgentAssetStatus{.scope = scope});
    status = c->await_body<m::AgentAssetStatus>(patience);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->items[0].state, State::Diverged);

    c->send(rq::ApplyAgentAssets{.ids = {saved->asset.id}});
    auto applied = c->await_body<m::AgentAssetsApplied>(patience);
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->results.size(), 1u);
    EXPECT_TRUE(applied->results[0].written) << applied->results[0].error.value_or("");
    EXPECT_EQ(read_file(skill), "Review carefully.\n");

    c->send(rq::ListAgentAssets{});
    EXPECT_EQ(c->await_body<m::AgentAssets>(patience)->assets.size(), 1u);
    c->send(rq::DeleteAgentAsset{saved->asset.id});
    EXPECT_TRUE(c->await_body<m::AgentAssetDeleted>(patience));
}

TEST_F(AgentDocsTest, AssetPathsOutsideTheAgentFoldersAreRefused) {
    auto scope = project_scope();
    for (const std::string path : {"../escape.md", "/etc/passwd", "notes.md", ".claude/skills", ""}) {
        c->send(rq::SaveAgentAsset{.scope = scope, .kind = wire::AgentAssetKind::Skill, .rel_path = path, .content = "x"});
        auto error = c->await_body<m::AgentAssetError>(patience);
        EXPECT_TRUE(error) << path;
    }
    c->send(rq::DiscoverAgentAssets{.scope = wire::agent_doc_scope::Project{Uuid::random_v4()}});
    auto unknown = c->await_body<m::AgentAssetError>(patience);
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->message.find("unknown project"), std::string::npos);
}

TEST(AgentDocsText, NormalisedComparisonIgnoresLineEndsAndTrailingBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\r\n\r\n", "a\nb\n"}, {"", ""}, {"\n\n", ""}, {"x", "x\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(agent_docs::normalised(in), out) << in;
}

}  // namespace
}  // namespace vesk::daemon
