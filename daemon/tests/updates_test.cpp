// The update domain of a real veskd: its remote update settings (the token
// sealed, never sent back), the app log of one client fetched for another,
// the client programs it hands out over the connection and over HTTP, and
// its self-update from a manifest on a local HTTPS server whose CA the test
// made: replaced and restarted, or, for every refusal, left running as it
// was; and TLS set up on request through a stand-in Tailscale tool: the
// node back on its port speaking only TLS with the certificate the tool
// issued, or, for every failure, serving plain WebSocket with its config.toml
// untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/tests/fake_tailscale.hpp"
#include "cli/tests/machine.hpp"
#include "cli/tests/update_manifest.hpp"
#include "daemon/tests/client.hpp"
#include "update/remote_update.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"
#include "util/version.hpp"
#include "wire/codec.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/cluster.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Client;

constexpr const char* token = "updates-test-token";

std::unique_ptr<Client> signed_in(std::uint16_t port, std::optional<wire::ClientKind> kind = std::nullopt) {
    auto c = std::make_unique<Client>(port);
    auto auth = wire::req::cli_auth(token);
    if (kind) auth.client_kind = kind;
    c->send(auth);
    auto result = c->expect<m::AuthResult>(wire::ServerKind::AuthResult, 30s);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.connection_id);
    return c;
}

std::string connection_of(Client& c, const std::string& name) {
    c.send(rq::ListConnectedClients{});
    auto list = c.expect<m::ClientList>();
    for (const auto& info : list.clients) {
        if (info.name == name) return info.connection_id;
    }
    ADD_FAILURE() << "no client named " << name;
    return {};
}

// ---- settings ----

TEST(RemoteUpdateSettings, TheTokenIsSealedAndOnlyItsPresenceIsShown) {
    vesk::testing::HttpServer server;
    testing::Veskd veskd(token, "", {{"VESK_UPDATE_CA_FILE", server.ca_file().string()}});
    auto c = signed_in(veskd.port());

    c->send(rq::GetRemoteUpdateSettings{});
    EXPECT_EQ(c->expect<m::RemoteUpdateSettings>().settings, wire::RemoteUpdateSettings{});

    const std::string secret = "manifest-secret-4711";
    wire::RemoteUpdateSettings wanted{.manifest_url = server.url("/manifest.json"), .token = secret, .interval_secs = 60};
    c->send(rq::SetRemoteUpdateSettings{wanted});
    auto shown = c->expect<m::RemoteUpdateSettings>().settings;
    EXPECT_EQ(shown.token, "********");
    EXPECT_EQ(shown.manifest_url, wanted.manifest_url);
    EXPECT_EQ(shown.interval_secs, 60u);

    // The page sends the mark back with another change: the token stays.
    shown.auto_check = false;
    c->send(rq::SetRemoteUpdateSettings{shown});
    EXPECT_EQ(c->expect<m::RemoteUpdateSettings>().settings.token, "********");

    // The stored token is what the node's own fetch presents.
    server.serve("/manifest.json", {.body = cli::testing::manifest(version, {})});
    c->send(rq::ClusterSelfUpdateFromUrl{std::nullopt, std::nullopt, false});
    auto ack = c->expect<m::DaemonUpdateAck>();
    EXPECT_FALSE(ack.ok);  // the manifest offers no daemon
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().authorization, "Bearer " + secret);

    // Nowhere on disk in the clear.
    for (const auto& holder : vesk::testing::files_holding(veskd.home(), secret)) ADD_FAILURE() << "the token is in " << holder;

    // An empty token clears it.
    shown.token = "";
    c->send(rq::SetRemoteUpdateSettings{shown});
    EXPECT_EQ(c->expect<m::RemoteUpdateSettings>().settings.token, std::nullopt);
}

// ---- app logs of other clients ----

TEST(ClientReports, AnAppLogIsFetchedForAnotherClientAndRefusalsAreClear) {
    testing::Veskd veskd(token);
    auto app = signed_in(veskd.port(), wire::client_kind::App{"linux-x64", "1.0.0"});
    auto asker = signed_in(veskd.port());
    // Named so that the asker can find the app among the clients.
    auto named = std::make_unique<Client>(veskd.port());
    rq::Auth auth = rq::cli_auth(token);
    auth.client_name = "the-app";
    auth.client_kind = wire::client_kind::App{"linux-x64", "1.0.0"};
    named->send(auth);
    ASSERT_TRUE(named->expect<m::AuthResult>().success);
    auto app_id = connection_of(*asker, "the-app");
    ASSERT_FALSE(app_id.empty());

    asker->send(rq::GetAppLog{app_id, 2});
    auto pushed = named->expect<m::AppLogRequest>();
    EXPECT_EQ(pushed.lines, 2u);
    // Only the client asked may answer.
    app->send(rq::AppLogResponse{pushed.request_id, {"forged"}, std::nullopt});
    named->send(rq::AppLogResponse{pushed.request_id, {"line one", "line two"}, std::nullopt});
    auto log = asker->expect<m::AppLog>();
    EXPECT_EQ(log.client_id, app_id);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(log.error, std::nullopt);

    asker->send(rq::GetFrontendDiagnostics{app_id, std::nullopt});
    auto diag = named->expect<m::FrontendDiagnosticsRequest>();
    named->send(rq::FrontendDiagnosticsResponse{diag.request_id, {}, std::string("page not loaded")});
    EXPECT_EQ(asker->expect<m::FrontendDiagnostics>().error, "page not loaded");

    asker->send(rq::GetAppLog{"no-such-client", std::nullopt});
    EXPECT_EQ(asker->expect<m::AppLog>().error, "client no-such-client is not connected");

    // The app goes away before it answers.
    asker->send(rq::GetAppLog{app_id, std::nullopt});
    ASSERT_TRUE(named->await(wire::ServerKind::AppLogRequest));
    named.reset();
    EXPECT_EQ(asker->expect<m::AppLog>().error, "client disconnected");
}

// A client told it is in shows among the clients to whoever it tells next,
// however soon that one asks: tried on many clients in turn, as the window
// between the two is narrow.
TEST(ClientReports, AClientToldItIsInIsListedAtOnce) {
    testing::Veskd veskd(token);
    auto asker = signed_in(veskd.port());
    for (int i = 0; i < 300; ++i) {
        Client named(veskd.port());
        rq::Auth auth = rq::cli_auth(token);
        auth.client_name = "client-" + std::to_string(i);
        named.send(auth);
        auto result = named.expect<m::AuthResult>();
        ASSERT_TRUE(result.success);
        asker->send(rq::ListConnectedClients{});
        auto list = asker->expect<m::ClientList>();
        bool found = false;
        for (const auto& info : list.clients) found = found || (info.name == auth.client_name && info.connection_id == result.connection_id);
        ASSERT_TRUE(found) << *auth.client_name << " was told it is in and is not listed";
    }
}

// ---- client programs ----

// A plain HTTP/1.1 GET on loopback; the whole answer (head and body).
std::string http_get(std::uint16_t port, const std::string& path, const std::vector<std::string>& headers) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) request += h + "\r\n";
    request += "\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string answer;
    char block[65536];
    for (;;) {
        auto got = ::read(fd, block, sizeof block);
        if (got <= 0) break;
        answer.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

std::string body_of(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

TEST(ClientArtifacts, AFiledProgramIsListedAndSentInChunksAndOverHttpWithRanges) {
    testing::Veskd veskd(token);
    // Larger than one chunk, so it comes in pieces.
    auto program = testing::file_client_artifact(veskd, 2 * 1024 * 1024 + 12345);
    auto c = signed_in(veskd.port());

    c->send(rq::ListClientArtifacts{});
    auto list = c->expect<m::ClientArtifactList>().entries;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].version, "2.0.0");
    EXPECT_EQ(list[0].size, program.size());

    c->send(rq::DownloadClientArtifact{wire::ClientArtifactKind::Cli, "linux-x64"});
    std::string assembled;
    for (;;) {
        auto chunk = c->expect<m::ClientArtifactChunk>(wire::ServerKind::ClientArtifactChunk);
        ASSERT_EQ(chunk.offset, assembled.size());
        EXPECT_EQ(chunk.total_size, program.size());
        assembled.append(chunk.data.data.begin(), chunk.data.data.end());
        if (chunk.last || chunk.data.data.empty()) break;
    }
    EXPECT_EQ(assembled, program);

    c->send(rq::DownloadClientArtifact{wire::ClientArtifactKind::AppInstaller, "linux-x64"});
    auto error = c->expect<m::ClientArtifactError>(wire::ServerKind::ClientArtifactError);
    EXPECT_EQ(error.message, "no app_installer artifact for platform linux-x64 on this node");

    std::string bearer = std::string("Authorization: Bearer ") + token;
    auto whole = http_get(veskd.port(), "/clients/cli/linux-x64", {bearer});
    EXPECT_TRUE(whole.starts_with("HTTP/1.1 200")) << whole.substr(0, 200);
    EXPECT_EQ(body_of(whole), program);

    auto rest = http_get(veskd.port(), "/clients/cli/linux-x64", {bearer, "Range: bytes=1000000-"});
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 206")) << rest.substr(0, 200);
    EXPECT_EQ(body_of(rest), program.substr(1000000));
    // A suffix range: the last bytes, however many the file has.
    auto tail = http_get(veskd.port(), "/clients/cli/linux-x64", {bearer, "Range: bytes=-5"});
    EXPECT_TRUE(tail.starts_with("HTTP/1.1 206")) << tail.substr(0, 200);
    EXPECT_NE(tail.find(fmt::format("bytes {}-{}/{}", program.size() - 5, program.size() - 1, program.size())),
              std::string::npos)
        << tail.substr(0, 300);
    EXPECT_EQ(body_of(tail), program.substr(program.size() - 5));
    auto longer = http_get(veskd.port(), "/clients/cli/linux-x64", {bearer, "Range: bytes=-99999999"});
    EXPECT_TRUE(longer.starts_with("HTTP/1.1 206")) << longer.substr(0, 200);
    EXPECT_EQ(body_of(longer), program);

    struct Refused {
        const char* name;
        std::string path;
        std::vector<std::string> headers;
        const char* status;
    };
    for (const auto& r : std::vector<Refused>{
             {"no token", "/clients/cli/linux-x64", {}, "HTTP/1.1 401"},
             {"a wrong token", "/clients/cli/linux-x64", {"Authorization: Bearer nope"}, "HTTP/1.1 401"},
             {"an unknown platform", "/clients/cli/windows-x64", {bearer}, "HTTP/1.1 404"},
             {"a climbing platform", "/clients/cli/..", {bearer}, "HTTP/1.1 404"},
             {"an unknown kind", "/clients/daemon/linux-x64", {bearer}, "HTTP/1.1 404"},
             {"a range past the end", "/clients/cli/linux-x64", {bearer, "Range: bytes=99999999-"}, "HTTP/1.1 416"},
             {"an empty suffix", "/clients/cli/linux-x64", {bearer, "Range: bytes=-0"}, "HTTP/1.1 416"},
         }) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(http_get(veskd.port(), r.path, r.headers).starts_with(r.status));
    }
}

// Wrong bearer tokens are slowed as wrong auth tokens are, by the same
// throttle: from an address that failed before, a wrong one is answered 429
// with the wait, and the right token is still served at once.
TEST(ClientArtifacts, WrongBearerTokensShareTheWebSocketPathsThrottle) {
    testing::Veskd veskd(token);
    auto program = testing::file_client_artifact(veskd, 1000);
    // Four failures checked over the WebSocket path (a try before the
    // address's turn is refused unchecked, and tried again): its next turn
    // is seconds off.
    for (int checked = 0, tries = 0; checked < 4 && tries < 100; ++tries) {
        testing::WsClient guess(veskd.port());
        auto r = guess.authenticate("nope");
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->success);
        if (r->message == "invalid token") ++checked;
        else std::this_thread::sleep_for(100ms);
    }
    auto wrong = http_get(veskd.port(), "/clients/cli/linux-x64", {"Authorization: Bearer still-nope"});
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 429")) << wrong.substr(0, 200);
    EXPECT_NE(wrong.find("Retry-After: "), std::string::npos) << wrong.substr(0, 300);

    auto right = http_get(veskd.port(), "/clients/cli/linux-x64", {std::string("Authorization: Bearer ") + token});
    EXPECT_TRUE(right.starts_with("HTTP/1.1 200")) << right.substr(0, 200);
    EXPECT_EQ(body_of(right), program);
}

// ---- self-update ----

// Which file a path names, with its size and last change. An update links
// and renames and never writes a program in place, so the same identity
// means a program left (or kept) as it was, without reading the debug
// daemon's 500 MB again and again on a loaded machine.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct SelfUpdateFixture {
    vesk::testing::HttpServer server;
    vesk::testing::TempDir programs;
    fs::path program = programs / "veskd";
    std::string new_daemon = cli::testing::version_wrapper("veskd", "9.9.9", vesk::testing::built_program("veskd"));
    std::string new_cli = "#!/bin/sh\necho vesk 9.9.9\n";
    std::unique_ptr<testing::Veskd> veskd;

    SelfUpdateFixture() {
        // A link, not a copy: an update renames over it and leaves the build alone.
        std::error_code ec;
        fs::create_hard_link(vesk::testing::built_program("veskd"), program, ec);
        if (ec) fs::copy_file(vesk::testing::built_program("veskd"), program);
        server.serve("/daemon-new", {.body = new_daemon});
        server.serve("/cli-new", {.body = new_cli});
        veskd = std::make_unique<testing::Veskd>(
            token, "", testing::Veskd::Environment{{"VESK_UPDATE_CA_FILE", server.ca_file().string()}},
            std::vector<std::string>{}, program);
    }

    std::vector<cli::testing::Artifact> good() const {
        return {{"daemon", new_daemon, update::sha256_hex(new_daemon)}, {"cli", new_cli, update::sha256_hex(new_cli)}};
    }
};

TEST(SelfUpdate, TheNewProgramRunsOnceThenTakesThePlaceAndTheDaemonComesBack) {
    SelfUpdateFixture f;
    f.server.serve("/manifest.json", {.body = cli::testing::manifest("9.9.9", f.good())});
    auto old_program = identity_of(f.program);
    auto c = signed_in(f.veskd->port());
    c->send(rq::DaemonSelfUpdateFromUrl{f.server.url("/manifest.json"), std::nullopt, true});
    auto ack = c->expect<m::DaemonUpdateAck>(wire::ServerKind::DaemonUpdateAck, 120s);
    EXPECT_TRUE(ack.ok) << ack.message;
    EXPECT_EQ(ack.message, "updated to v9.9.9; restarting");
    // The old daemon closes the connection as it stops; the new one listens.
    while (c->next(60s)) {
    }
    ASSERT_TRUE(vesk::testing::wait_for_port(f.veskd->port()));
    auto again = signed_in(f.veskd->port());
    EXPECT_EQ(cli::testing::file_text(f.program), f.new_daemon);
    EXPECT_EQ(identity_of(fs::path(f.program.string() + ".old")), old_program);
    // The client programs of the manifest are handed out now.
    again->send(rq::ListClientArtifacts{});
    auto list = again->expect<m::ClientArtifactList>().entries;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].version, "9.9.9");
    EXPECT_EQ(list[0].sha256, update::sha256_hex(f.new_cli));
}

// The asker may be gone before the answer is out (a node of the cluster
// restarting itself): the update still ends in the new program running.
TEST(SelfUpdate, AnAskerThatGoesBeforeTheAnswerDoesNotKeepTheOldProgramRunning) {
    SelfUpdateFixture f;
    f.server.serve("/manifest.json", {.body = cli::testing::manifest("9.9.9", f.good())});
    const auto exe = fs::path("/proc") / std::to_string(f.veskd->pid()) / "exe";
    auto c = signed_in(f.veskd->port());
    c->send(rq::DaemonSelfUpdateFromUrl{f.server.url("/manifest.json"), std::nullopt, false});
    c.reset();  // gone at once
    // The program in place is the new one once the update ran; the process
    // runs the new one once it restarted (the wrapper starts the build's).
    const auto built = fs::canonical(vesk::testing::built_program("veskd"));
    std::error_code ec;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         fs::read_symlink(exe, ec) != built && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(cli::testing::file_text(f.program), f.new_daemon);
    EXPECT_EQ(fs::read_symlink(exe, ec), built);
    ASSERT_TRUE(vesk::testing::wait_for_port(f.veskd->port()));
    EXPECT_TRUE(signed_in(f.veskd->port()));
}

struct Refusal {
    const char* name;
    std::function<std::string(SelfUpdateFixture&)> set_up;  // the manifest URL
    std::optional<std::string> token;
    std::string message;
};

// A manifest of `version` beside good artifacts, changed by `change`.
std::function<std::string(SelfUpdateFixture&)> serving(
    const std::string& version, std::function<void(SelfUpdateFixture&, std::vector<cli::testing::Artifact>&)> change) {
    return [version, change](SelfUpdateFixture& f) {
        f.server.serve("/daemon-new", {.body = f.new_daemon});
        auto artifacts = f.good();
        if (change) change(f, artifacts);
        f.server.serve("/manifest.json", {.body = cli::testing::manifest(version, artifacts)});
        return f.server.url("/manifest.json");
    };
}

// One daemon lives through every refusal, each leaving it as it was.
void expect_refusals(const std::vector<Refusal>& cases) {
    SelfUpdateFixture f;
    auto old_program = identity_of(f.program);
    ASSERT_NE(old_program.size, -1);
    int pid = f.veskd->pid();
    auto c = signed_in(f.veskd->port());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto url = k.set_up(f);
        c->send(rq::DaemonSelfUpdateFromUrl{url, k.token, false});
        auto ack = c->expect<m::DaemonUpdateAck>(wire::ServerKind::DaemonUpdateAck, 120s);
        EXPECT_FALSE(ack.ok);
        EXPECT_NE(ack.message.find(k.message), std::string::npos) << ack.message;
        EXPECT_EQ(identity_of(f.program), old_program);
        EXPECT_FALSE(fs::exists(f.program.string() + ".new"));
        EXPECT_EQ(f.veskd->pid(), pid);
        // Still the same daemon, still answering.
        c->send(rq::ListClientArtifacts{});
        EXPECT_TRUE(c->expect<m::ClientArtifactList>().entries.empty());
    }
}

TEST(SelfUpdate, RefusedSourcesLeaveTheRunningDaemonAsItWas) {
    using cli::testing::Artifact;
    expect_refusals({
        {"plain http manifest", [](SelfUpdateFixture&) { return std::string("http://updates.example/manifest.json"); },
         std::nullopt, "refusing to fetch update from non-https URL http://updates.example/manifest.json"},
        {"plain http to a name that only starts like a loopback address",
         [](SelfUpdateFixture&) { return std::string("http://127.attacker.example/manifest.json"); }, std::nullopt,
         "refusing to fetch update from non-https URL http://127.attacker.example/manifest.json"},
        {"downgrade", serving("1.0.0", {}), std::nullopt, "not newer than this v1.14.2; refusing to downgrade"},
        {"redirect to another host with the token", [](SelfUpdateFixture& f) {
             f.server.serve("/manifest.json", {.status = 302, .location = "https://localhost:1/manifest.json"});
             return f.server.url("/manifest.json");
         }, std::string("secret"), "refusing redirect to another host"},
    });
}

// The client programs an older manifest offers are not handed out either.
TEST(SelfUpdate, ARefusedDowngradeLeavesTheClientProgramsAsTheyWere) {
    SelfUpdateFixture f;
    auto url = serving("1.0.0", {})(f);
    auto c = signed_in(f.veskd->port());
    c->send(rq::DaemonSelfUpdateFromUrl{url, std::nullopt, true});
    auto ack = c->expect<m::DaemonUpdateAck>(wire::ServerKind::DaemonUpdateAck, 120s);
    EXPECT_FALSE(ack.ok);
    EXPECT_NE(ack.message.find("refusing to downgrade"), std::string::npos) << ack.message;
    c->send(rq::ListClientArtifacts{});
    EXPECT_TRUE(c->expect<m::ClientArtifactList>().entries.empty());
}

TEST(SelfUpdate, RefusedDownloadsLeaveTheRunningDaemonAsItWas) {
    using cli::testing::Artifact;
    expect_refusals({
        {"wrong checksum", serving("9.9.9", [](SelfUpdateFixture&, std::vector<Artifact>& a) { a[0].sha256 = std::string(64, '0'); }),
         std::nullopt, "sha256 mismatch for daemon-new"},
        {"truncated download", serving("9.9.9", [](SelfUpdateFixture& f, std::vector<Artifact>&) {
             f.server.serve("/daemon-new", {.body = f.new_daemon, .truncated = true});
         }), std::nullopt, "reading artifact chunk from"},
        {"a program that does not run", serving("9.9.9", [](SelfUpdateFixture& f, std::vector<Artifact>& a) {
             std::string broken = "#!/bin/sh\nexit 3\n";
             f.server.serve("/daemon-new", {.body = broken});
             a[0] = {"daemon", broken, update::sha256_hex(broken)};
         }), std::nullopt, "does not run"},

    });
}

TEST(SelfUpdate, RelaysReachThisNodeAndNameOthersUnreachable) {
    testing::Veskd veskd(token);
    auto c = signed_in(veskd.port());
    c->send(rq::RelayDaemonRestart{"not-a-node"});
    auto restart = c->expect<m::DaemonRestartAck>();
    EXPECT_FALSE(restart.ok);
    EXPECT_EQ(restart.node_id, "not-a-node");
    c->send(rq::RelayDaemonSelfUpdateFromUrl{"not-a-node", "https://127.0.0.1:1/m.json", std::nullopt, false});
    EXPECT_FALSE(c->expect<m::DaemonUpdateAck>().ok);
    c->send(rq::UploadDaemon{"AAAA", std::string(64, '0')});
    auto upload = c->expect<m::DaemonUpdateAck>();
    EXPECT_FALSE(upload.ok);
    EXPECT_NE(upload.message.find("sha256 mismatch"), std::string::npos) << upload.message;
}

// ---- TLS set up on request ----

// Signs in over TLS, trusting `cert` alone and checking the name on it;
// the daemon's verdict, or nothing when the handshake or the upgrade failed.
std::optional<m::AuthResult> sign_in_over_tls(std::uint16_t port, const fs::path& cert, const std::string& name) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace ssl = asio::ssl;
    asio::io_context io;
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(cert.string());
    ctx.set_verify_mode(ssl::verify_peer);
    beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>> ws(io, ctx);
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws);
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return std::nullopt;
    // A hang guard for the blocking calls below.
    timeval guard{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    ws.next_layer().set_verify_callback(ssl::host_name_verification(name));
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return std::nullopt;
    ws.handshake(name, "/ws", ec);
    if (ec) return std::nullopt;
    ws.write(asio::buffer(wire::serialize_client_message(wire::req::cli_auth(token))), ec);
    beast::flat_buffer buffer;
    if (!ec) ws.read(buffer, ec);
    if (ec) return std::nullopt;
    auto reply = wire::parse_server_message(beast::buffers_to_string(buffer.data()));
    if (!reply || !reply->get<m::AuthResult>()) return std::nullopt;
    return *reply->get<m::AuthResult>();
}

std::string node_id_of(Client& c) {
    c.send(rq::GetClusterConfig{});
    return c.expect<m::ClusterConfig>().node_id;
}

// A daemon whose Tailscale tool is the stand-in.
struct TlsFixture {
    platform::testing::FakeTailscale tailscale;
    testing::Veskd veskd{token, "", testing::Veskd::Environment{{"VESK_TAILSCALE_BIN", tailscale.program().string()},
                                                               {"TORMIL_TAILSCALE_BIN", std::nullopt}}};
    fs::path tls_dir = veskd.config_path().parent_path() / "tls";
};

TEST(EnableTls, TheNodeComesBackServingWssWithTheCertificateTailscaleIssuedForItsName) {
    TlsFixture f;
    f.tailscale.set_status(R"({"Self":{"DNSName":"localhost."}})");
    const auto before = cli::testing::file_text(f.veskd.config_path());
    auto c = signed_in(f.veskd.port());
    const auto node = node_id_of(*c);
    // No name given: the one Tailscale reports for the machine.
    c->send(rq::RelayEnableTls{node, std::nullopt});
    auto ack = c->expect<m::TlsSetupAck>(wire::ServerKind::TlsSetupAck, 120s);
    EXPECT_TRUE(ack.ok) << ack.message;
    EXPECT_EQ(ack.node_id, node);
    EXPECT_EQ(ack.message, "certificate for localhost in place; restarting to serve wss");
    // The old daemon closes the connection as it stops; the new one listens.
    while (c->next(60s)) {
    }
    ASSERT_TRUE(vesk::testing::wait_for_port(f.veskd.port()));

    const auto cert = f.tls_dir / "localhost.crt";
    const auto key = f.tls_dir / "localhost.key";
    EXPECT_NE(f.tailscale.calls().find(fmt::format("status --json\ncert --cert-file {}.tmp-", cert.string())),
              std::string::npos)
        << f.tailscale.calls();
    struct stat key_stat{}, config_stat{};
    ASSERT_EQ(::stat(key.c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.veskd.config_path().c_str(), &config_stat), 0);
    EXPECT_EQ(config_stat.st_mode & 0777, 0600u);
    // What the file held stays as it was, the two keys added to it.
    auto after = cli::testing::file_text(f.veskd.config_path());
    const auto keys = fmt::format("tls_cert = \"{}\"\ntls_key = \"{}\"\n", cert.string(), key.string());
    auto at = after.find(keys);
    ASSERT_NE(at, std::string::npos) << after;
    EXPECT_EQ(after.erase(at, keys.size()), before);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(f.tls_dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"localhost.crt", "localhost.key"}));

    auto over_tls = sign_in_over_tls(f.veskd.port(), cert, "localhost");
    ASSERT_TRUE(over_tls);
    EXPECT_TRUE(over_tls->success) << over_tls->message.value_or("");
    // The port speaks only TLS now.
    testing::WsClient plain(f.veskd.port());
    EXPECT_FALSE(plain.connected());
}

struct TlsFailure {
    const char* name;
    std::function<void(TlsFixture&)> set_up;
    std::optional<std::string> tailscale_name;
    std::string message;  // the start of the answer
};

TEST(EnableTls, AFailedSetupLeavesTheNodeServingAsItWasWithItsConfigUntouched) {
    using Cert = platform::testing::FakeTailscale::Cert;
    const TlsFailure cases[] = {
        {"Tailscale refuses the certificate", [](TlsFixture& f) { f.tailscale.set_cert(Cert::refuses); }, "  localhost ",
         "`tailscale cert localhost` failed.\nCommon causes:\n"
         "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin console: DNS -> HTTPS "
         "Certificates)\n"
         "  - the command needs elevated privileges (try: sudo vesk cert)\n"
         "  - the name is not this machine's MagicDNS name"},
        {"a key that is not the certificate's",
         [](TlsFixture& f) { f.tailscale.set_cert(Cert::issues_a_key_of_another_certificate); }, "localhost",
         "the certificate Tailscale issued does not load"},
        {"no MagicDNS name and none given", [](TlsFixture& f) { f.tailscale.set_status(R"({"Self":{"HostName":"x"}})"); },
         std::nullopt,
         "tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale admin console, or "
         "pass --name"},
        {"a blank name", [](TlsFixture&) {}, "  ", "could not determine a domain name - pass one with --name <name>"},
        {"a name that is a path", [](TlsFixture&) {}, "../../escaped",
         "`../../escaped` is not a host name: a certificate is for a name of letters, digits, hyphens and dots"},
        {"Tailscale is not installed", [](TlsFixture& f) { fs::remove(f.tailscale.program()); }, "localhost",
         "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"},
    };
    // One daemon lives through every failure, each leaving it as it was.
    TlsFixture f;
    const auto before = cli::testing::file_text(f.veskd.config_path());
    const int pid = f.veskd.pid();
    auto c = signed_in(f.veskd.port());
    const auto node = node_id_of(*c);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.tailscale.set_cert(Cert::issues);
        k.set_up(f);
        c->send(rq::RelayEnableTls{node, k.tailscale_name});
        auto ack = c->expect<m::TlsSetupAck>(wire::ServerKind::TlsSetupAck, 120s);
        EXPECT_FALSE(ack.ok);
        EXPECT_EQ(ack.node_id, node);
        EXPECT_EQ(ack.message.rfind(k.message, 0), 0u) << ack.message;
        EXPECT_EQ(cli::testing::file_text(f.veskd.config_path()), before);
        EXPECT_TRUE(!fs::exists(f.tls_dir) || fs::is_empty(f.tls_dir));
        EXPECT_EQ(f.veskd.pid(), pid);
        // Still the same daemon on plain WebSocket, to this client and a new one.
        EXPECT_EQ(node_id_of(*c), node);
        EXPECT_TRUE(signed_in(f.veskd.port()));
    }
}

}  // namespace
}  // namespace vesk::daemon
