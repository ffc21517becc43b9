// One pushed message of each shape → the exact event name and payload.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/core_internal.hpp"
#include "app/core/event_loop.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "wire/messages/a_sessions.hpp"

namespace vesk::app {
namespace {

using testing::Harness;

constexpr const char* sid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string frame(std::uint8_t kind, std::uint64_t seq, std::string data) {
    std::string out(1, static_cast<char>(kind));
    auto id = *Uuid::parse(sid);
    for (auto b : id.bytes) out += static_cast<char>(b);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((seq >> (8 * i)) & 0xFF);
    return out + data;
}

void route(Harness& h, const std::string& text) {
    auto m = wire::parse_server_message(text);
    ASSERT_TRUE(m) << text << ": " << m.error().text;
    std::promise<void> done;
    run_on_core(h.core(), [&](AppState& s) {
        spawn_task(s.executor, [](AppState& s, wire::ServerMessage m, std::promise<void>& done) -> Task<> {
            co_await handle_server_message(s, std::move(m));
            done.set_value();
        }(s, std::move(*m), done));
    });
    done.get_future().wait();
}

TEST(Router, OneMessageOfEachShape) {
    struct Case {
        std::string message;
        std::vector<std::pair<std::string, std::string>> events;  // name, payload
    } cases[] = {
        {R"({"type":"attached","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:attached", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_unknown","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:session-killed", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"redirect","leader_address":"10.0.0.7:9178"})",
         {{"vesk:redirect", R"({"leader_address":"10.0.0.7:9178"})"}}},
        {R"({"type":"error","message":"boom"})", {{"vesk:error", R"({"message":"boom"})"}}},
        {R"({"type":"error","message":"not in cluster mode"})", {}},
        // The notice record is the whole payload, as the page reads it.
        {R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"m","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})",
         {{"vesk:client-notice", R"({"code":"output_lagged","level":"warning","message":"m","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"tunnel_setup_ack","ok":true,"message":"m"})",
         {{"vesk:tunnel-setup-ack", R"({"message":"m","ok":true})"},
          {"vesk:cluster-action-ack", R"({"action":"enable_tunnel_cluster","message":"m","ok":true})"}}},
        {R"({"type":"frontend_diagnostics_request","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:frontend-log-request", R"({"lines":null,"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_claimed","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","claimed_by":"alpha"})",
         {{"vesk:session-claimed", R"({"claim_id":null,"claimed_by":"alpha","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_tags_updated","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":["a","b"]})",
         {{"vesk:session-tags-updated", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":["a","b"]})"}}},
        {R"({"type":"session_file_saved","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":"r1","path":"/p"})",
         {{"vesk:session-file-saved", R"({"path":"/p","request_id":"r1","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_file_error","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":"r1","message":"full"})",
         {{"vesk:session-file-error", R"({"message":"full","request_id":"r1","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"client_artifact","kind":"cli","platform":"linux-x64","version":"1.0","sha256":"ab","filename":"vesk","data":"aGk="})",
         {{"vesk:client-artifact", R"({"data_b64":"aGk=","filename":"vesk","kind":"cli","platform":"linux-x64","sha256":"ab","version":"1.0"})"}}},
        {R"({"type":"client_artifact_error","kind":"android_apk","platform":"android","message":"none"})",
         {{"vesk:client-artifact-error", R"({"kind":"android_apk","message":"none","platform":"android"})"}}},
        {R"({"type":"client_artifact_list","entries":[]})", {{"vesk:client-artifact-list", R"({"entries":[]})"}}},
        {R"({"type":"directory_listing","path":"/","entries":[]})", {}},
        {R"({"type":"keepalive_ack"})", {}},
        {R"({"type":"no_such_kind","x":1})", {}},
        {R"({"type":"auth_result","success":true})", {}},
    };
    for (const auto& c : cases) {
        Harness h;
        route(h, c.message);
        auto events = h.host.events();
        ASSERT_EQ(events.size(), c.events.size()) << c.message;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, c.events[i].first) << c.message;
            EXPECT_EQ(events[i].payload, c.events[i].second) << c.message;
        }
    }
}

// Project, git, file system, notes, SSH and team kinds: the wire text the
// daemon sends and the event the page gets.
TEST(Router, ProjectGitFsNotesSshAndTeamKinds) {
    using Events = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string message;
        Events events;
    };
    // P: a project, team or record id; S: a session id.
    const std::string P = "11111111-2222-4333-8444-555555555555";
    const std::string S = sid;
    auto sub = [&](std::string text) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"$P", P}, {"$S", S}}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
        return text;
    };
    std::vector<Case> cases = {
        // project files
        {R"({"type":"project_file_list","project_id":"$P","path":"src","entries":[{"name":"a.txt","path":"src/a.txt","kind":"file","size":3}]})",
         {{"vesk:project-file-list", R"({"entries":[{"name":"a.txt","path":"src/a.txt","kind":"file","size":3,"modified":null,"is_symlink_dir":false}],"path":"src","project_id":"$P"})"}}},
        {R"({"type":"project_file_content","project_id":"$P","path":"a","content":"hi","sha256":"ab"})",
         {{"vesk:project-file-content", R"({"content":"hi","path":"a","project_id":"$P","sha256":"ab"})"}}},
        {R"({"type":"project_file_binary","project_id":"$P","path":"i.png","data":"aGk=","mime":"image/png","sha256":"e3"})",
         {{"vesk:project-file-binary", R"({"data_base64":"aGk=","mime":"image/png","path":"i.png","project_id":"$P","sha256":"e3"})"}}},
        {R"({"type":"project_file_binary","project_id":"$P","path":"e","data":"","mime":"m","sha256":"s"})",
         {{"vesk:project-file-binary", R"({"data_base64":"","mime":"m","path":"e","project_id":"$P","sha256":"s"})"}}},
        {R"({"type":"project_file_error","project_id":"$P","path":"a","message":"gone"})",
         {{"vesk:project-file-error", R"({"message":"gone","path":"a","project_id":"$P"})"}}},
        {R"({"type":"project_file_saved","project_id":"$P","path":"a","sha256":"ab"})",
         {{"vesk:project-file-saved", R"({"path":"a","project_id":"$P","sha256":"ab"})"}}},
        {R"({"type":"project_file_write_conflict","project_id":"$P","path":"a","current_sha256":"cd"})",
         {{"vesk:project-file-write-conflict", R"({"current_sha256":"cd","path":"a","project_id":"$P"})"}}},
        {R"({"type":"project_fs_action_result","project_id":"$P","request_id":"r1","path":"a"})",
         {{"vesk:project-fs-action-result", R"({"path":"a","project_id":"$P","request_id":"r1"})"}}},
        {R"({"type":"project_fs_action_error","project_id":"$P","request_id":"r1","message":"no"})",
         {{"vesk:project-fs-action-error", R"({"message":"no","project_id":"$P","request_id":"r1"})"}}},
        {R"({"type":"project_files_changed","project_id":"$P"})", {{"vesk:project-files-changed", R"({"project_id":"$P"})"}}},
        {R"({"type":"project_deleted","project_id":"$P"})", {{"vesk:project-deleted", R"({"project_id":"$P"})"}}},
        {R"({"type":"project_file_chunk","request_id":"r1","data":"aGk=","offset":0,"total_size":2,"eof":true})", {}},
        {R"({"type":"project_file_chunk_error","request_id":"r1","message":"no"})", {}},
        // git and worktrees
        {R"({"type":"git_status_result","project_id":"$P","is_repo":true,"staged":[{"path":"a","status":"M"}],"unstaged":[],"untracked":["n"]})",
         {{"vesk:git-status", R"({"ahead":0,"behind":0,"branch":null,"is_repo":true,"project_id":"$P","staged":[{"path":"a","status":"M","old_path":null}],"unstaged":[],"untracked":["n"],"upstream":null})"}}},
        {R"({"type":"git_diff_result","project_id":"$P","path":"a","staged":true,"patch":"@@"})",
         {{"vesk:git-diff", R"({"patch":"@@","path":"a","project_id":"$P","staged":true})"}}},
        {R"({"type":"git_error","project_id":"$P","message":"not a repo"})",
         {{"vesk:git-error", R"({"message":"not a repo","project_id":"$P"})"}}},
        {R"({"type":"git_action_result","project_id":"$P","action":"commit","message":"done"})",
         {{"vesk:git-action-result", R"({"action":"commit","message":"done","project_id":"$P"})"}}},
        {R"({"type":"git_action_error","project_id":"$P","action":"push","message":"rejected"})",
         {{"vesk:git-action-error", R"({"action":"push","message":"rejected","project_id":"$P"})"}}},
        {R"({"type":"worktree_list","project_id":"$P","worktrees":[{"path":"/w","project_id":"$P","branch":"b","base_sha":"1","head_sha":"2","dirty":false,"created_at":"2026-01-02T03:04:05Z"}]})",
         {{"vesk:worktree-list", R"({"project_id":"$P","worktrees":[{"path":"/w","project_id":"$P","branch":"b","base_sha":"1","head_sha":"2","dirty":false,"team_id":null,"created_at":"2026-01-02T03:04:05Z"}]})"}}},
        {R"({"type":"worktree_removed","project_id":"$P","path":"/w"})", {{"vesk:worktree-removed", R"({"path":"/w","project_id":"$P"})"}}},
        {R"({"type":"worktree_error","project_id":"$P","message":"dirty"})", {{"vesk:worktree-error", R"({"message":"dirty","project_id":"$P"})"}}},
        // a node's file system
        {R"({"type":"fs_list_result","node_id":"n1","path":"/","entries":[]})",
         {{"vesk:fs-list", R"({"entries":[],"node_id":"n1","parent":null,"path":"/","truncated":false})"}}},
        {R"({"type":"fs_text_content","node_id":"n1","path":"/a","content":"hi","sha256":"ab"})",
         {{"vesk:fs-text", R"({"content":"hi","node_id":"n1","path":"/a","sha256":"ab"})"}}},
        {R"({"type":"fs_binary_content","node_id":"n1","path":"/b","data":"aGk=","mime":"m","sha256":"ab"})",
         {{"vesk:fs-binary", R"({"data_base64":"aGk=","mime":"m","node_id":"n1","path":"/b","sha256":"ab"})"}}},
        {R"({"type":"fs_error","node_id":"n1","path":"/a","message":"denied"})",
         {{"vesk:fs-error", R"({"message":"denied","node_id":"n1","path":"/a"})"}}},
        {R"({"type":"fs_saved","node_id":"n1","path":"/a","sha256":"ab"})", {{"vesk:fs-saved", R"({"node_id":"n1","path":"/a","sha256":"ab"})"}}},
        {R"({"type":"fs_write_conflict","node_id":"n1","path":"/a","current_sha256":"cd"})",
         {{"vesk:fs-write-conflict", R"({"current_sha256":"cd","node_id":"n1","path":"/a"})"}}},
        {R"({"type":"fs_action_result","node_id":"n1","request_id":"r1","path":"/a"})",
         {{"vesk:fs-action-result", R"({"node_id":"n1","path":"/a","request_id":"r1"})"}}},
        {R"({"type":"fs_action_error","node_id":"n1","request_id":"r1","message":"no"})",
         {{"vesk:fs-action-error", R"({"message":"no","node_id":"n1","request_id":"r1"})"}}},
        {R"({"type":"fs_chunk","request_id":"r1","node_id":"n1","data":"aGk=","offset":0,"total_size":2,"eof":true})", {}},
        {R"({"type":"fs_chunk_error","request_id":"r1","node_id":"n1","message":"no"})", {}},
        {R"({"type":"fs_tree_result","node_id":"n1","path":"/","files":[]})", {}},
        // notes
        {R"({"type":"note_list","vault_dir":"/v","entries":[]})",
         {{"vesk:note-list", R"({"entries":[],"last_sync_unix":null,"node_id":null,"vault_dir":"/v"})"}}},
        {R"({"type":"note_list","node_id":"n1","vault_dir":"/v","entries":[],"last_sync_unix":-5})",
         {{"vesk:note-list", R"({"entries":[],"last_sync_unix":-5,"node_id":"n1","vault_dir":"/v"})"}}},
        {R"({"type":"note_content","node_id":"n1","path":"a.md","content":"# a","sha256":"ab"})",
         {{"vesk:note-content", R"({"content":"# a","node_id":"n1","path":"a.md","sha256":"ab"})"}}},
        {R"({"type":"note_binary","path":"p.png","data":"aGk=","mime":"image/png","sha256":"ab"})",
         {{"vesk:note-binary", R"({"data_base64":"aGk=","mime":"image/png","node_id":null,"path":"p.png","sha256":"ab"})"}}},
        {R"({"type":"note_saved","path":"a.md","sha256":"ab"})", {{"vesk:note-saved", R"({"node_id":null,"path":"a.md","sha256":"ab"})"}}},
        {R"({"type":"note_write_conflict","path":"a.md","current_sha256":"cd"})",
         {{"vesk:note-write-conflict", R"({"current_sha256":"cd","node_id":null,"path":"a.md"})"}}},
        {R"({"type":"note_action_result","request_id":"r1","path":"a.md"})",
         {{"vesk:note-action-result", R"({"node_id":null,"path":"a.md","request_id":"r1"})"}}},
        {R"({"type":"note_search_results","request_id":"r1","hits":[{"path":"a.md","line":3,"column":1,"line_text":"x","before":["w"],"after":[]}]})",
         {{"vesk:note-search-results", R"({"hits":[{"path":"a.md","line":3,"column":1,"line_text":"x","before":["w"],"after":[]}],"node_id":null,"request_id":"r1"})"}}},
        {R"({"type":"note_error","message":"m"})",
         {{"vesk:note-error", R"({"message":"m","node_id":null,"path":null,"request_id":null})"}}},
        {R"({"type":"notes_changed"})", {{"vesk:notes-changed", "{}"}}},
        {R"({"type":"notes_settings","node_id":"n1","settings":{"configured":true,"enabled":false,"resolved_dir":"/v","access_key_set":true,"secret_key_set":false,"sync_interval_secs":60,"sync_enabled":true}})",
         {{"vesk:notes-settings", R"({"access_key_set":true,"bucket":null,"configured":true,"enabled":false,"endpoint":null,"local_dir":null,"node_id":"n1","region":null,"resolved_dir":"/v","secret_key_set":false,"sync_enabled":true,"sync_interval_secs":60,"user":null})"}}},
        {R"({"type":"notes_settings_error","message":"bad bucket"})",
         {{"vesk:notes-settings-error", R"({"message":"bad bucket","node_id":null})"}}},
        {R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"environment"}})",
         {{"vesk:openrouter-settings", R"({"api_key_set":true,"api_key_source":"environment"})"}}},
        {R"({"type":"notes_sync_result","direction":"both","pulled":1,"pushed":2})",
         {{"vesk:notes-sync-result", R"({"direction":"both","error":null,"last_sync_unix":null,"node_id":null,"pulled":1,"pushed":2})"}}},
        {R"({"type":"notes_s3_test_result","ok":false,"message":"403"})",
         {{"vesk:notes-s3-test-result", R"({"message":"403","node_id":null,"ok":false})"}}},
        // SSH
        {R"({"type":"ssh_connections","node_id":"n1","connections":[{"id":"$P","name":"box","host":"h","username":"u","auth":{"method":"agent"},"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}]})",
         {{"vesk:ssh-connections", R"({"connections":[{"id":"$P","node_id":null,"name":"box","host":"h","port":22,"username":"u","auth":{"method":"agent"},"extra_args":[],"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}],"node_id":"n1"})"}}},
        {R"({"type":"ssh_connection_deleted","node_id":"n1","id":"$P"})", {{"vesk:ssh-connection-deleted", R"({"id":"$P","node_id":"n1"})"}}},
        {R"({"type":"ssh_connected","node_id":"n1","connection_id":"$P","session_id":"$S"})",
         {{"vesk:ssh-connected", R"({"connection_id":"$P","node_id":"n1","session_id":"$S"})"}}},
        {R"({"type":"ssh_credentials","node_id":"n1","credentials":[{"id":"$P","name":"k","kind":"key","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}]})",
         {{"vesk:ssh-credentials", R"({"credentials":[{"id":"$P","node_id":null,"name":"k","kind":"key","passphrase_set":false,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}],"node_id":"n1"})"}}},
        {R"({"type":"ssh_credential_deleted","node_id":"n1","id":"$P"})", {{"vesk:ssh-credential-deleted", R"({"id":"$P","node_id":"n1"})"}}},
        {R"({"type":"ssh_error","node_id":"n1","message":"refused"})", {{"vesk:ssh-error", R"({"message":"refused","node_id":"n1"})"}}},
        // teams
        {R"({"type":"team_message","team_id":"$P","message":{"id":"$P","from_session_id":"$S","payload":"hi","sent_at":"2026-01-02T03:04:05Z"}})",
         {{"vesk:team-message", R"({"message":{"id":"$P","from_session_id":"$S","to_session_id":null,"payload":"hi","sent_at":"2026-01-02T03:04:05Z"},"team_id":"$P"})"}}},
        {R"({"type":"team_message_history","team_id":"$P","messages":[]})", {{"vesk:team-message-history", R"({"messages":[],"team_id":"$P"})"}}},
        {R"({"type":"team_deleted","team_id":"$P"})", {{"vesk:team-deleted", R"({"team_id":"$P"})"}}},
        {R"({"type":"worker_result_received","team_id":"$P","worker_session_id":"$S","reported_count":1,"total_workers":2})",
         {{"vesk:team-worker-result-received", R"({"reported_count":1,"reported_via":"explicit","result":null,"success":null,"team_id":"$P","total_workers":2,"worker_session_id":"$S"})"}}},
        {R"({"type":"team_message_delivery","team_id":"$P","message_id":"$P","delivered":["$S"],"undelivered":[]})",
         {{"vesk:team-message-delivery", R"({"delivered":["$S"],"message_id":"$P","team_id":"$P","undelivered":[]})"}}},
        {R"({"type":"team_roster","team_id":"$P","members":[]})", {}},
        {R"({"type":"team_inbox","team_id":"$P","session_id":"$S","messages":[],"next_seq":0})", {}},
    };
    Harness h;
    for (const auto& c : cases) {
        auto seen = h.host.events().size();
        route(h, sub(c.message));
        auto events = h.host.events();
        ASSERT_EQ(events.size() - seen, c.events.size()) << c.message;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(events[seen + i].name, c.events[i].first) << c.message;
            EXPECT_EQ(events[seen + i].payload, sub(c.events[i].second)) << c.message;
        }
    }
}

// A node command's session reaches the page as a created session would, in
// the same {session} payload, before the command's own event.
TEST(Router, NodeCommandStartedEmitsTheSessionFirst) {
    wire::msg::NodeCommandStarted started;
    started.node_id = "node-a";
    started.command_name = "build";
    started.session.id = *Uuid::parse(sid);
    Harness h;
    route(h, wire::write_server_message(wire::ServerMessage(started)));
    auto events = h.host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "vesk:session-created");
    auto first = json::parse(events[0].payload);
    ASSERT_TRUE(first);
    auto* record = json::find_member(*first, "session");
    ASSERT_TRUE(record) << events[0].payload;
    auto* id = json::find_member(*record, "id");
    ASSERT_TRUE(id && id->get<std::string>());
    EXPECT_EQ(*id->get<std::string>(), sid);
    EXPECT_EQ(events[1].name, "vesk:node-command-started");
    EXPECT_EQ(events[1].payload,
              fmt::format(R"({{"command_name":"build","node_id":"node-a","session_id":"{}","session_name":null}})", sid));
}

TEST(Router, BinaryOutputFrames) {
    struct Case {
        std::string bytes;
        std::optional<std::string> payload;
    } cases[] = {
        {frame(1, 7, "hi"), R"({"data":"hi","seq":7,"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
        {frame(1, 0, ""), R"({"data":"","seq":0,"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
        {frame(2, 1, "x"), std::nullopt},
        {frame(1, 1, "\xFF"), std::nullopt},
        {frame(1, 1, "").substr(0, 24), std::nullopt},
        {frame(3, 1, "x"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Harness h;
        run_on_core(h.core(), [&](AppState& s) { handle_binary_frame(s, c.bytes); });
        auto events = h.host.events();
        if (!c.payload) {
            EXPECT_TRUE(events.empty()) << c.bytes.size();
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "vesk:output");
        EXPECT_EQ(events[0].payload, *c.payload);
    }
}

}  // namespace
}  // namespace vesk::app
