// The wire protocol as a client meets it: a real veskd on loopback and a
// WebSocket client that speaks JSON requests and reads replies and output.
#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/sessions/output.hpp"
#include "daemon/testing/ws_client.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;
using K = wire::ServerKind;

constexpr const char* node_token = "node-token-for-tests";
constexpr const char* cluster_token = "cluster-token-for-tests";

using testing::Frame;

using testing::Client;

class ProtocolTest : public ::testing::Test {
protected:
    testing::Veskd veskd{node_token, fmt::format("display_name = \"box\"\ndefault_pty_shell = \"/bin/sh\"\n"
                                                "[cluster]\ncluster_token = \"{}\"\n",
                                                cluster_token)};
    std::uint16_t port = veskd.port();
    const std::filesystem::path& home = veskd.home();

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(port);
        auto result = c->authenticate(node_token);
        EXPECT_TRUE(result && result->success);
        return c;
    }

    // A session running `script` under /bin/sh.
    wire::SessionInfo start(Client& c, const std::string& script) {
        rq::NewSession r;
        r.working_dir = home.string();
        r.mode = wire::SessionMode::Pty;
        r.command = "/bin/sh";
        r.arguments = std::vector<std::string>{"-c", script};
        c.send(r);
        return c.expect<m::SessionCreated>().session;
    }
};

std::string session_bytes(const Uuid& id) { return std::string(reinterpret_cast<const char*>(id.bytes.data()), 16); }

// One frame as a client sends it: the first byte (FIN, RSV bits and opcode),
// the payload, masked unless `masked` is false.
std::string client_frame(unsigned char first, std::string_view payload, bool masked = true) {
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string out(1, static_cast<char>(first));
    out.push_back(static_cast<char>((masked ? 0x80 : 0) | payload.size()));
    if (masked) out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out.push_back(static_cast<char>(payload[i] ^ (masked ? key[i % 4] : 0)));
    }
    return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
    std::string out{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    out.append(reason);
    return out;
}

// Upgrades a plain TCP connection by hand, sends `frames` as they are and
// gives the code of the close frame the daemon answers with (0: none came).
int close_code_answering(std::uint16_t port, const std::string& frames) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                 "Sec-WebSocket-Version: 13\r\n\r\n")));
    asio::streambuf in;
    boost::system::error_code ec;
    std::size_t head = asio::read_until(socket, in, "\r\n\r\n", ec);
    if (ec) return 0;
    in.consume(head);
    asio::write(socket, asio::buffer(frames));
    // The daemon sends nothing before authentication: the next frame is its close.
    asio::read(socket, in, asio::transfer_at_least(4 > in.size() ? 4 - in.size() : 0), ec);
    if (in.size() < 4) return 0;
    const auto* bytes = static_cast<const unsigned char*>(in.data().data());
    if ((bytes[0] & 0x0f) != 0x8 || (bytes[1] & 0x7f) < 2) return 0;
    return (bytes[2] << 8) | bytes[3];
}

// RFC 6455 7.4.1: 1007 for text or a close reason that is not UTF-8, 1002
// for a frame that breaks the protocol; a well-formed close is echoed.
TEST_F(ProtocolTest, AFaultyFrameIsAnsweredWithTheCloseCodeItsFaultNames) {
    const unsigned char text = 0x81, text_first = 0x01, continuation_last = 0x80, close = 0x88;
    const struct {
        const char* name;
        std::string frames;
        int code;
    } cases[] = {
        {"a close reason that is not UTF-8", client_frame(close, close_payload(1000, "bye \xff")), 1007},
        {"a close reason cut inside a character", client_frame(close, close_payload(1001, "caf\xc3")), 1007},
        {"a close reason that is an encoded surrogate", client_frame(close, close_payload(1000, "\xed\xa0\x80")), 1007},
        {"text that is not UTF-8", client_frame(text, "\xc3\x28"), 1007},
        {"text whose fragments break a character",
         client_frame(text_first, "\xe2\x82") + client_frame(continuation_last, "\x28"), 1007},
        {"a well-formed close is echoed", client_frame(close, close_payload(1001, "caf\xc3\xa9")), 1001},
        {"a close payload of one byte", client_frame(close, "\x03"), 1002},
        {"a reserved close code, with a bad reason too", client_frame(close, close_payload(1005, "\xff")), 1002},
        {"a fragmented close", client_frame(0x08, close_payload(1000, "\xff")), 1002},
        {"a reserved bit set", client_frame(0xc1, "hi"), 1002},
        {"an unmasked frame", client_frame(text, "hi", false), 1002},
        {"an unknown opcode", client_frame(0x83, "hi"), 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(close_code_answering(port, c.frames), c.code);
    }
    // The daemon is still there for the next client.
    client();
}

TEST_F(ProtocolTest, HandshakeTable) {
    struct Case {
        const char* name;
        std::optional<std::string> token;  // none: the first message is not auth
        bool accepted;
    };
    const Case cases[] = {
        {"node token", node_token, true},
        {"cluster token", cluster_token, true},
        {"wrong token", "nope", false},
        {"empty token", "", false},
        {"not auth first", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        if (c.token) client.send(rq::cli_auth(*c.token));
        else client.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto f = client.next();
        ASSERT_TRUE(f);
        auto m = f->message();
        ASSERT_TRUE(m && m->get<m::AuthResult>()) << f->data;
        const auto& r = *m->get<m::AuthResult>();
        EXPECT_EQ(r.success, c.accepted);
        // Discovery probes learn who answered even when refused.
        EXPECT_EQ(r.node_name, "box");
        EXPECT_EQ(r.daemon_version, "1.14.2");
        if (c.accepted) {
            EXPECT_TRUE(r.connection_id && !r.connection_id->empty());
            client.send(wire::ClientMessage(wire::RequestKind::Keepalive));
            EXPECT_EQ(client.next()->kind(), K::KeepaliveAck);
        } else {
            EXPECT_TRUE(r.message && !r.message->empty());
            EXPECT_FALSE(client.next(2s)) << "a refused connection is closed";
        }
    }
}

TEST_F(ProtocolTest, NothingComesBeforeAuthentication) {
    auto a = client();
    start(*a, "echo hi; sleep 5");
    // A fresh connection hears nothing, although another one is busy.
    Client quiet(port);
    EXPECT_FALSE(quiet.next(500ms));
}

TEST_F(ProtocolTest, MalformedJsonAndUnknownKindsGetAnErrorAndTheConnectionStays) {
    auto c = client();
    for (std::string bad : {"{not json", R"({"type":"no_such_request"})", R"({"type":"attach"})"}) {
        SCOPED_TRACE(bad);
        c->send_raw(bad);
        auto m = c->await(K::Error);
        ASSERT_TRUE(m && m->get<m::Error>());
    }
    c->send(rq::ListProjects{});
    EXPECT_EQ(c->await(K::ProjectList)->kind(), K::ProjectList);
}

TEST_F(ProtocolTest, OutputFramesCarryTheSessionInSeqOrderWithSplitCharactersWhole) {
    auto c = client();
    auto s = start(*c, "sleep 0.3; printf 'A\\342\\202'; sleep 0.3; printf '\\254B'; sleep 0.3; printf END; sleep 5");
    c->send(rq::SubscribeOutput{s.id, 0});
    std::string text;
    std::uint64_t expected_seq = 1;
    while (text.find("END") == std::string::npos) {
        auto f = c->next();
        ASSERT_TRUE(f);
        if (!f->binary) continue;
        ASSERT_GE(f->data.size(), output_frame_header_bytes);
        EXPECT_EQ(f->data[0], 1);
        EXPECT_EQ(f->data.substr(1, 16), session_bytes(s.id));
        EXPECT_EQ(output_frame_seq(f->data), expected_seq++);
        text.append(output_frame_text(f->data));
    }
    EXPECT_EQ(text, "A\xE2\x82\xAC" "BEND");

    // Another client replays after a seq, and one past the stream must resync.
    auto other = client();
    other->send(rq::SubscribeOutput{s.id, 1});
    std::string replayed;
    std::uint64_t seq = 1;
    while (replayed.find("END") == std::string::npos) {
        auto f = other->next();
        ASSERT_TRUE(f);
        if (!f->binary) continue;
        EXPECT_EQ(output_frame_seq(f->data), ++seq);
        replayed.append(output_frame_text(f->data));
    }
    EXPECT_EQ("A" + replayed, text) << "frame 1 held 'A' alone";
    other->send(rq::SubscribeOutput{s.id, 1000000});
    auto resync = other->expect<m::ResyncRequired>();
    EXPECT_EQ(resync.session_id, s.id);
    EXPECT_EQ(resync.last_seq, seq);
}

TEST_F(ProtocolTest, HistorySnapshotJoinsTheLiveStreamUnderRunningOutput) {
    auto c = client();
    // The second half waits for the file "go", made once the snapshot is
    // taken: live output follows it however slowly the test runs.
    auto s = start(*c, "j=0; while [ $j -lt 40 ]; do i=0; while [ $i -lt 50 ]; do echo line$j.$i; i=$((i+1)); done; "
                       "sleep 0.02; j=$((j+1)); if [ $j -eq 20 ]; then while [ ! -e go ]; do sleep 0.02; done; fi; done; "
                       "echo END; sleep 5");
    m::SessionHistory history;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        c->send(rq::GetSessionHistory{s.id, std::nullopt, std::nullopt, 100000});
        history = c->expect<m::SessionHistory>();
        if (history.last_seq > 0) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(history.last_seq, 0u);
    c->send(rq::SubscribeOutput{s.id, history.last_seq});
    std::ofstream(home / "go").close();

    // The snapshot is exactly frames 1..last_seq, and the subscription goes
    // on from the next one while the program keeps writing.
    auto replay = client();
    replay->send(rq::SubscribeOutput{s.id, 0});
    std::string upto;
    for (std::uint64_t seq = 0; seq < history.last_seq;) {
        auto f = replay->next();
        ASSERT_TRUE(f);
        if (!f->binary) continue;
        seq = output_frame_seq(f->data);
        upto.append(output_frame_text(f->data));
    }
    EXPECT_EQ(terminal_tail_lines(upto, 100000), history.lines);

    std::optional<std::uint64_t> first;
    std::string live;
    while (live.find("END") == std::string::npos) {
        auto f = c->next();
        ASSERT_TRUE(f);
        if (!f->binary) continue;
        if (!first) first = output_frame_seq(f->data);
        live.append(output_frame_text(f->data));
    }
    ASSERT_TRUE(first) << "the program was still writing when the snapshot was taken";
    EXPECT_EQ(*first, history.last_seq + 1);
    auto all = upto + live;
    for (int j = 0; j < 40; ++j) {
        EXPECT_NE(all.find(fmt::format("line{}.49\r\n", j)), std::string::npos) << j;
    }
}

TEST_F(ProtocolTest, ClaimAndResizeMatrix) {
    auto a = client();
    auto b = client();
    auto s = start(*a, "sleep 30");
    auto resize = [&](Client& c, std::uint16_t cols, std::uint16_t rows, Uuid session) {
        rq::ResizePty r{.session_id = session, .request_id = Uuid::random_v4(), .rows = rows, .cols = cols};
        c.send(r);
        auto result = c.expect<m::PtyResizeResult>();
        EXPECT_EQ(result.request_id, r.request_id);
        return result.status;
    };
    auto claim = [&](Client& c, std::vector<std::string> reclaim, bool force, Uuid session) {
        c.send(rq::ClaimSession{.session_id = session,
                                .client_name = "tester",
                                .reclaim_connection_ids = std::move(reclaim),
                                .force = force});
        return c.await(K::SessionClaimed);
    };
    using S = wire::PtyResizeStatus;

    auto first = claim(*a, {}, false, s.id);
    ASSERT_TRUE(first && first->get<m::SessionClaimed>());
    auto a_id = *first->get<m::SessionClaimed>()->claim_id;
    EXPECT_EQ(resize(*a, 100, 30, s.id), S::Applied);
    EXPECT_EQ(a->expect<m::PtyResizeBoundary>().cols, 100);
    EXPECT_EQ(resize(*a, 100, 30, s.id), S::Unchanged);
    EXPECT_EQ(resize(*b, 90, 30, s.id), S::NotOwner);
    b->send(rq::ResizePty{
        .session_id = s.id, .request_id = Uuid::random_v4(), .rows = 30, .cols = 90, .connection_id = a_id});
    EXPECT_EQ(b->expect<m::PtyResizeResult>().status, S::NotOwner) << "the owner's id does not make one the owner";

    auto refused = claim(*b, {}, false, s.id);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get<m::SessionClaimed>()->claim_id, a_id) << "the owner keeps it";
    auto forced = claim(*b, {}, true, s.id);
    ASSERT_TRUE(forced);
    auto b_id = *forced->get<m::SessionClaimed>()->claim_id;
    EXPECT_NE(b_id, a_id);
    EXPECT_EQ(resize(*a, 90, 30, s.id), S::NotOwner);
    EXPECT_EQ(resize(*b, 90, 30, s.id), S::Applied);

    // A client back on a new connection reclaims with its old id.
    auto a2 = client();
    auto reclaimed = claim(*a2, {b_id}, false, s.id);
    ASSERT_TRUE(reclaimed);
    EXPECT_NE(reclaimed->get<m::SessionClaimed>()->claim_id, b_id);
    EXPECT_EQ(resize(*a2, 80, 24, s.id), S::Applied);

    auto unknown = Uuid::random_v4();
    EXPECT_EQ(resize(*a, 80, 24, unknown), S::NotFound);
    a->send(rq::ClaimSession{.session_id = unknown, .client_name = std::nullopt, .reclaim_connection_ids = {}, .force = true});
    auto none = a->await(K::SessionUnknown);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind(), K::SessionUnknown) << "no claim on a session that does not exist";
}

// The whole list goes only to who asks; a client that keeps a session cache
// is told each change, a new session as terminal_opened (session_created
// would be taken by an app for the answer to a new_session of its own).
TEST_F(ProtocolTest, RepliesGoToTheRequesterAndOthersSeeEachChange) {
    auto a = client();
    auto oneshot = client();  // asks nothing: is pushed nothing of the sessions
    auto watcher = client();  // keeps a session cache
    watcher->send(wire::ClientMessage(wire::RequestKind::ListSessions));
    ASSERT_TRUE(watcher->await(K::SessionList));
    auto s = start(*a, "sleep 30");
    a->send_raw(R"({"type":"attach","session_id":"00000000-0000-4000-8000-000000000000"})");
    ASSERT_EQ(a->await(K::Error)->kind(), K::Error);
    a->send(rq::RenameSession{s.id, "renamed"});
    ASSERT_TRUE(a->await(K::SessionUpdated));
    a->send(rq::KillSession{s.id});
    EXPECT_EQ(a->expect<m::SessionKilled>().session_id, s.id);

    for (auto* other : {oneshot.get(), watcher.get()}) {
        other->send(wire::ClientMessage(wire::RequestKind::Keepalive));
        ASSERT_TRUE(other->await(K::KeepaliveAck));
    }
    for (const auto& f : oneshot->skipped) ADD_FAILURE() << "pushed to a client that asked nothing: " << f.data;
    bool opened = false, renamed = false, killed = false;
    for (const auto& f : watcher->skipped) {
        EXPECT_NE(f.kind(), K::Error) << f.data;
        EXPECT_NE(f.kind(), K::SessionCreated) << f.data;
        EXPECT_NE(f.kind(), K::SessionList) << f.data;
        auto m = f.message();
        if (!m) continue;
        if (auto* o = m->get<m::TerminalOpened>()) opened = opened || o->session.id == s.id;
        if (auto* u = m->get<m::SessionUpdated>()) renamed = renamed || u->session.name == "renamed";
        if (auto* k = m->get<m::SessionKilled>()) {
            EXPECT_FALSE(killed) << "told twice";
            killed = k->session_id == s.id;
        }
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(killed);
}

TEST_F(ProtocolTest, KillingAnUnknownSessionIsAnErrorForTheCliAndUnknownForTheApp) {
    auto unknown = Uuid::random_v4();
    auto cli = client();
    cli->send(rq::KillSession{unknown});
    auto error = cli->await(K::SessionKilled);
    ASSERT_TRUE(error && error->get<m::Error>());
    EXPECT_EQ(error->get<m::Error>()->message, "session " + unknown.to_string() + " not found");

    Client app(port);
    app.send(rq::Auth{node_token, "desk", false, wire::client_kind::App{"linux-x64", "1.14.2"}});
    ASSERT_TRUE(app.await(K::AuthResult));
    app.send(rq::KillSession{unknown});
    EXPECT_EQ(app.expect<m::SessionUnknown>().session_id, unknown);
}

TEST_F(ProtocolTest, CreateDirectoryMakesOneFolderOrSaysWhyNot) {
    auto c = client();
    auto link = home / "link";
    std::filesystem::create_directory_symlink(home, link);
    c->send(rq::CreateDirectory{(link / "via").string()});
    auto made = c->expect<m::DirectoryCreated>();
    // The answer names the folder with the link resolved.
    EXPECT_EQ(made.path, (std::filesystem::canonical(home) / "via").string());
    EXPECT_TRUE(std::filesystem::is_directory(home / "via"));
    struct Case {
        std::string path;
        std::string error_start;
    } cases[] = {
        {"relative/dir", "path must be absolute: relative/dir"},
        {(home / "via").string(), "cannot create directory " + (home / "via").string() + ": "},
        {(home / "no/such/dir").string(), "cannot create directory " + (home / "no/such/dir").string() + ": "},
    };
    for (const auto& k : cases) {
        c->send(rq::CreateDirectory{k.path});
        auto e = c->expect<m::Error>();
        EXPECT_TRUE(e.message.starts_with(k.error_start)) << e.message;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "no"));
}

// A folder's name is bytes, and not every one is UTF-8 (a name from an old
// archive in Latin-1): the listing shows it with U+FFFD and the connection,
// whose text frames must be UTF-8, goes on.
TEST_F(ProtocolTest, ANameThatIsNotUtf8IsListedAsTextAndTheConnectionStays) {
    auto folder = home / "listed";
    std::filesystem::create_directories(folder / "caf\xe9");
    auto c = client();
    c->send(rq::ListDirectory{folder.string()});
    auto listing = c->expect<m::DirectoryListing>();
    EXPECT_NE(std::find(listing.entries.begin(), listing.entries.end(), "caf\xEF\xBF\xBD"), listing.entries.end());
    c->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    c->expect<m::KeepaliveAck>();
}

TEST_F(ProtocolTest, EveryRequestGetsItsAwaitedReply) {
    auto c = client();
    auto s = start(*c, "echo ready; sleep 30");
    struct Case {
        wire::ClientMessage request;
        K reply;
    };
    std::vector<Case> cases = {
        {wire::ClientMessage(wire::RequestKind::ListSessions), K::SessionList},
        {rq::Attach{s.id}, K::Attached},
        {rq::Detach{s.id}, K::Detached},
        {rq::TagSession{s.id, {"x"}}, K::SessionTagsUpdated},
        {rq::RenameSession{s.id, "renamed"}, K::SessionUpdated},
        {rq::ExportSession{s.id}, K::SessionExport},
        {rq::SaveSessionFile{s.id, "r1", "../note.txt", wire::Bytes{{'h', 'i'}}}, K::SessionFileSaved},
        {rq::GetSessionHistory{s.id, 10, std::nullopt, std::nullopt}, K::SessionHistory},
        {rq::GetSessionHistoryPage{s.id, std::nullopt, 1, 10, 10}, K::SessionHistoryPage},
        {rq::OpenTerminal{home.string(), "/bin/sh", std::nullopt, std::nullopt}, K::TerminalOpened},
        {wire::ClientMessage(wire::RequestKind::ListProcesses), K::ProcessList},
        {wire::ClientMessage(wire::RequestKind::Keepalive), K::KeepaliveAck},
        {wire::ClientMessage(wire::RequestKind::ClusterStatus), K::ClusterStatus},
        {wire::ClientMessage(wire::RequestKind::GetClusterConfig), K::ClusterConfig},
        {rq::ListDirectory{home.string()}, K::DirectoryListing},
        {rq::CreateDirectory{(home / "made").string()}, K::DirectoryCreated},
        {wire::ClientMessage(wire::RequestKind::GetLocalAddresses), K::LocalAddresses},
        {rq::ListOsUsers{}, K::OsUserList},
        {wire::ClientMessage(wire::RequestKind::ListConnectedClients), K::ClientList},
        {rq::GetNotifications{}, K::Notifications},
        {wire::ClientMessage(wire::RequestKind::ListProjects), K::ProjectList},
        {wire::ClientMessage(wire::RequestKind::ListTasks), K::TaskList},
        {wire::ClientMessage(wire::RequestKind::ListTeams), K::TeamList},
        {wire::ClientMessage(wire::RequestKind::ListChats), K::ChatList},
        {wire::ClientMessage(wire::RequestKind::GetClusterPreferences), K::ClusterPreferences},
        {wire::ClientMessage(wire::RequestKind::GetRemoteUpdateSettings), K::RemoteUpdateSettings},
        {wire::ClientMessage(wire::RequestKind::ListClientArtifacts), K::ClientArtifactList},
        {wire::ClientMessage(wire::RequestKind::ListSshConnections), K::SshConnections},
        {wire::ClientMessage(wire::RequestKind::ListAgentDocs), K::AgentDocs},
        {wire::ClientMessage(wire::RequestKind::ListAgentAssets), K::AgentAssets},
        {wire::ClientMessage(wire::RequestKind::GetOpenRouterSettings), K::OpenRouterSettings},
        {wire::ClientMessage(wire::RequestKind::GetDaemonLog), K::DaemonLog},
        {rq::KillSession{s.id}, K::SessionKilled},
    };
    for (const auto& c2 : cases) {
        SCOPED_TRACE(std::string(wire::wire_name(c2.request.kind())));
        c->send(c2.request);
        // How fast is for the benchmarks; here only that it comes.
        auto reply = c->await(c2.reply, 30s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind(), c2.reply) << reply->diagnostic_text();
    }
    // The attachment landed inside the daemon's folder, under the session.
    auto saved = home / "data/vesk/attachments" / s.id.to_string() / "note.txt";
    std::ifstream in(saved);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "hi") << saved;
}

TEST_F(ProtocolTest, SlowClientIsCutOffWhileAFastOneKeepsUp) {
    auto slow = client();
    auto fast = client();
    // The program writes a megabyte, then waits for the fast client to ask
    // for the next: the fast one never holds a backlog, however loaded the
    // machine, while the slow one, reading nothing, gets all 40.
    constexpr int chunks = 40;
    auto s = start(*fast, fmt::format("stty -echo; read go; i=0; while [ $i -lt {} ]; do head -c 1000000 /dev/zero | "
                                      "tr '\\0' x; echo; echo mark$i.; read next; i=$((i+1)); done; echo END; sleep 30",
                                      chunks));
    slow->send(rq::SubscribeOutput{s.id, std::nullopt});
    slow->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    ASSERT_TRUE(slow->await(K::KeepaliveAck));
    fast->send(rq::SubscribeOutput{s.id, std::nullopt});
    fast->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    ASSERT_TRUE(fast->await(K::KeepaliveAck));
    fast->send(rq::SendPtyInput{s.id, "go\r", std::nullopt});

    std::size_t fast_bytes = 0;
    std::uint64_t last_seq = 0;
    std::string tail;
    int next_mark = 0;
    while (tail.find("END") == std::string::npos) {
        auto f = fast->next(30s);
        ASSERT_TRUE(f) << "after " << fast_bytes << " bytes";
        if (!f->binary) {
            ASSERT_NE(f->kind(), K::ResyncRequired) << "the fast client was cut off";
            continue;
        }
        auto seq = output_frame_seq(f->data);
        if (last_seq) {
            ASSERT_EQ(seq, last_seq + 1);
        }
        last_seq = seq;
        auto t = output_frame_text(f->data);
        fast_bytes += t.size();
        tail = (tail + std::string(t)).substr(tail.size() + t.size() > 32 ? tail.size() + t.size() - 32 : 0);
        if (tail.find(fmt::format("mark{}.", next_mark)) != std::string::npos) {
            ++next_mark;
            fast->send(rq::SendPtyInput{s.id, "\r", std::nullopt});
        }
    }
    EXPECT_GE(fast_bytes, std::size_t{chunks} * 1000000);

    // The slow one finds a bounded backlog, then the notice and the resync.
    std::size_t slow_bytes = 0;
    bool noticed = false;
    for (;;) {
        auto f = slow->next(10s);
        ASSERT_TRUE(f);
        if (f->binary) {
            slow_bytes += f->data.size();
            continue;
        }
        if (f->kind() == K::ClientNotice) {
            noticed = true;
            EXPECT_EQ(f->message()->get<m::ClientNotice>()->notice.session_id, s.id);
        }
        if (f->kind() == K::ResyncRequired) break;
    }
    EXPECT_TRUE(noticed);
    EXPECT_LT(slow_bytes, std::size_t{chunks} * 1000000 / 2);
}

}  // namespace
}  // namespace vesk::daemon
