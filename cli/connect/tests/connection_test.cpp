#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/connect/protocol.hpp"
#include "cli/connect/tests/log_capture.hpp"
#include "cli/connect/tests/raw_protocol.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::connect {
namespace {

using testing::LogCapture;
using testing::RawProtocol;
using vesk::testing::FakeDaemon;
using vesk::testing::FakeDaemonOptions;
using vesk::testing::FakeScript;
namespace fake = vesk::testing;

constexpr const char* tls_hint =
    "speaks TLS but the wss retry failed (hint: connect via the hostname on the node's certificate, e.g. its "
    "Tailscale MagicDNS name, not a bare IP)";

// SSL_CERT_FILE names the trust roots OpenSSL loads for each new TLS context.
class TrustedCa {
public:
    explicit TrustedCa(const std::filesystem::path& file) {
        if (!file.empty()) setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustedCa() { unsetenv("SSL_CERT_FILE"); }
};

FakeScript accept_auth() { return {fake::expect_frame(), fake::send_text(fake::auth_ok)}; }

std::string output_frame(std::uint8_t kind, std::uint64_t seq, std::string_view data, std::size_t cut = 0) {
    std::string out(1, static_cast<char>(kind));
    out.append(16, '\x11');
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((seq >> shift) & 0xFF));
    out.append(data);
    out.resize(out.size() - cut);
    return out;
}

struct FallbackCase {
    const char* name;
    FakeDaemonOptions options;
    bool trust_ca;
    bool tls;
    const char* host;
    // What comes out; "{url}" stands for the first URL, "{port}" for the port.
    const char* error;  // nullptr: connects
    int info_events;
    int accepted;
    int refused_plain;
};

FakeDaemonOptions tls_only(bool alert = true, std::vector<std::string> names = {"127.0.0.1", "localhost"}) {
    return {FakeDaemonOptions::Transport::tls_only, alert, std::move(names)};
}

TEST(DaemonSocket, FallsBackToWssOnlyWhenAPlainAttemptIsAnsweredInTls) {
    const FallbackCase cases[] = {
        {"tls-only daemon, plain asked", tls_only(), true, false, "127.0.0.1", nullptr, 1, 2, 1},
        {"tls-only daemon by name, plain asked", tls_only(), true, false, "localhost", nullptr, 1, 2, 1},
        {"tls-only daemon, tls asked", tls_only(), true, true, "127.0.0.1", nullptr, 0, 1, 0},
        {"silent close is no tls answer", tls_only(false), true, false, "127.0.0.1",
         "failed to connect to daemon at {url}", 0, 1, 1},
        {"retry fails on an untrusted certificate", tls_only(), false, false, "127.0.0.1",
         "daemon at 127.0.0.1:{port} {hint}", 1, 2, 1},
        {"tls asked, certificate for another name: no retry", tls_only(true, {"daemon.invalid"}), true, true,
         "127.0.0.1", "failed to connect to daemon at {url}", 0, 1, 0},
        {"tls asked of a plain daemon: no retry", {}, true, true, "127.0.0.1", "failed to connect to daemon at {url}", 0,
         1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({accept_auth()}, c.options);
        TrustedCa trust(c.trust_ca ? daemon.ca_file() : std::filesystem::path());
        LogCapture log("vesk::connect");
        auto connected = connect<RawProtocol>(c.host, daemon.port(), c.tls, "tok");
        std::string url = Endpoint{c.host, daemon.port(), c.tls}.url();
        if (!c.error) {
            ASSERT_TRUE(connected) << connected.error().report();
            EXPECT_EQ(daemon.upgrades(), 1);
        } else {
            ASSERT_FALSE(connected);
            std::string expected = c.error;
            expected = fmt::format(fmt::runtime(expected), fmt::arg("url", url), fmt::arg("port", daemon.port()),
                                   fmt::arg("hint", tls_hint));
            EXPECT_EQ(connected.error().message(), expected);
            EXPECT_FALSE(connected.error().causes().empty());
            EXPECT_EQ(daemon.upgrades(), 0);
        }
        auto infos = log.lines_at("info");
        ASSERT_EQ(infos.size(), static_cast<std::size_t>(c.info_events));
        if (c.info_events) {
            EXPECT_EQ(infos[0], fmt::format("info: daemon appears to be TLS-only, retrying over wss url=wss://{}:{}/ws",
                                            c.host, daemon.port()));
        }
        EXPECT_EQ(daemon.accepted(), c.accepted);
        EXPECT_EQ(daemon.refused_plain(), c.refused_plain);
    }
}

TEST(DaemonSocket, RefusedPortNamesTheFirstUrlOverTheCause) {
    auto port = vesk::testing::free_loopback_port();
    auto connected = connect<RawProtocol>("127.0.0.1", port, false, "tok");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().report(),
              fmt::format("failed to connect to daemon at ws://127.0.0.1:{}/ws\n\nCaused by:\n    Connection refused", port));
}

TEST(Authenticate, SendsAuthFirstAndKeepsTheResultFields) {
    FakeDaemon daemon({{fake::expect_frame(),
                        fake::send_text(R"({"type":"auth_result","success":true,"daemon_version":"1.14.2",)"
                                        R"("platform":"linux-x64","peer_token":"pt","adoption_mode":true})")}});
    auto connected = connect<RawProtocol>("127.0.0.1", daemon.port(), false, "s3cret");
    ASSERT_TRUE(connected) << connected.error().report();
    EXPECT_EQ(connected->daemon_version, "1.14.2");
    EXPECT_EQ(connected->platform, "linux-x64");
    EXPECT_EQ(connected->peer_token, "pt");
    EXPECT_TRUE(connected->adoption_mode);
    auto frames = daemon.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].binary);
    EXPECT_EQ(frames[0].payload, RawProtocol::auth("s3cret"));
}

TEST(Authenticate, EveryOtherFirstAnswerIsAnError) {
    struct Case {
        const char* name;
        fake::FakeStep answer;
        bool follow_redirects;
        std::string message;
        std::vector<std::string> causes;
    };
    const std::string redirect = R"({"type":"redirect","leader_address":"10.0.0.9:9178"})";
    const Case cases[] = {
        {"refused without message", fake::send_text(R"({"type":"auth_result","success":false})"), false,
         "authentication failed: unknown", {}},
        {"refused with message", fake::send_text(R"({"type":"auth_result","success":false,"message":"bad token"})"),
         false, "authentication failed: bad token", {}},
        {"redirect when not following", fake::send_text(redirect), false, "unexpected server response: redirect " + redirect,
         {}},
        {"redirect when following", fake::send_text(redirect), true, "redirected to leader at 10.0.0.9:9178", {}},
        {"error reply", fake::send_text(R"({"type":"error","message":"no"})"), false,
         R"(unexpected server response: error {"type":"error","message":"no"})", {}},
        {"close frame", fake::send_close(), false, "connection closed by server", {}},
        {"socket dropped", fake::drop(), false, "connection closed by server", {}},
        {"not a message", fake::send_text("garbage"), false, "invalid server message", {"missing field `type`"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon({{fake::expect_frame(), c.answer}});
        auto connected = connect_and_authenticate<RawProtocol>("127.0.0.1", daemon.port(), false, "tok",
                                                               c.follow_redirects);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().redirect() != nullptr, c.follow_redirects);
        EXPECT_EQ(connected.error().error().message(), c.message);
        EXPECT_EQ(connected.error().error().causes(), c.causes);
    }
}

TEST(ReadMessages, OutputFramesOfKindOneWithTheFullHeaderBecomeOutput) {
    FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok),
                        fake::send_binary(output_frame(1, 5, "", 1)),      // 24 bytes: skipped
                        fake::send_binary(output_frame(2, 6, "other")),    // kind 2: skipped
                        fake::send_binary(output_frame(9, 6, "unknown")),  // other kind: skipped
                        fake::send_binary(""),
                        fake::send_binary(output_frame(1, 7, "")),  // exactly 25 bytes
                        fake::send_binary(output_frame(1, 8, "ok \xFF"))}});
    auto connected = connect<RawProtocol>("127.0.0.1", daemon.port(), false, "tok");
    ASSERT_TRUE(connected) << connected.error().report();
    auto first = recv_server_message<RawProtocol>(*connected->socket);
    ASSERT_TRUE(first) << first.error().report();
    ASSERT_TRUE(first->output);
    EXPECT_EQ(first->output->seq, 7u);
    EXPECT_EQ(first->output->data, "");
    auto second = recv_server_message<RawProtocol>(*connected->socket);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->output->seq, 8u);
    EXPECT_EQ(second->output->data, "ok \xEF\xBF\xBD");
    EXPECT_EQ(second->output->session_id.to_string(), "11111111-1111-1111-1111-111111111111");
}

TEST(AwaitReply, PrintsNoticesDropsPushesAndReturnsTheAwaitedKind) {
    FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok), fake::expect_frame(),
                        fake::send_binary(output_frame(1, 1, "a")), fake::send_binary(output_frame(1, 2, "b")),
                        fake::send_text(R"({"type":"client_notice","level":"warning","message":"disk almost full","detail":"3% left"})"),
                        fake::send_text(R"({"type":"session_updated"})"),
                        fake::send_text(R"({"type":"session_list","sessions":[]})")}});
    auto connected = connect<RawProtocol>("127.0.0.1", daemon.port(), false, "tok");
    ASSERT_TRUE(connected) << connected.error().report();
    ASSERT_TRUE(send_client_message<RawProtocol>(*connected->socket, R"({"type":"list_sessions"})"));
    LogCapture log("vesk::connect");
    ::testing::internal::CaptureStderr();
    auto reply = recv_response<RawProtocol>(*connected->socket, {"session_list"});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << reply.error().report();
    EXPECT_EQ(reply->kind, "session_list");
    EXPECT_EQ(err, "[warning] disk almost full\n          3% left\n");
    auto dropped = log.lines_at("debug");
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_EQ(dropped[0], "debug: recv_response: dropping unsolicited push while awaiting reply skipped=Output { seq: 1, "
                          "data: \"a\" }");
    EXPECT_EQ(daemon.frames().at(1).payload, R"({"type":"list_sessions"})");
}

TEST(AwaitReply, ErrorReplyEndsTheWaitAsAMessageAndACloseAsAnError) {
    FakeDaemon daemon({{fake::expect_frame(), fake::send_text(fake::auth_ok),
                        fake::send_text(R"({"type":"error","message":"no such session"})"), fake::send_close()}});
    auto connected = connect<RawProtocol>("127.0.0.1", daemon.port(), false, "tok");
    ASSERT_TRUE(connected) << connected.error().report();
    auto reply = recv_response<RawProtocol>(*connected->socket, {"session_killed"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, "error");
    auto closed = recv_response<RawProtocol>(*connected->socket, {"session_killed"});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().report(), "connection closed by server");
}

TEST(ClientNotice, PrintsLevelMessageSessionAndIndentedDetail) {
    ClientNoticeView notice;
    notice.message = "session restarted";
    EXPECT_EQ(format_client_notice(notice), "[info] session restarted\n");
    notice.session_id = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
    notice.detail = "after a crash";
    EXPECT_EQ(format_client_notice(notice),
              "[info] session restarted [67e55044-10b1-426f-9247-bb680e5fe0c8]\n          after a crash\n");
}

}  // namespace
}  // namespace vesk::connect
