#include "cli/connect/wire_protocol.hpp"

#include <gtest/gtest.h>

#include "util/testing/fake_daemon.hpp"

namespace vesk::connect {
namespace {

constexpr const char* sid = "11111111-2222-4333-8444-555555555555";

WireProtocol::ServerMessage read(const std::string& text) {
    auto message = WireProtocol::parse(text);
    EXPECT_TRUE(message) << text << ": " << message.error().message();
    return message ? *message : WireProtocol::ServerMessage();
}

TEST(WireProtocol, AuthVerdictFromTheFirstAnswer) {
    auto accepted = WireProtocol::auth_verdict(read(
        R"({"type":"auth_result","success":true,"daemon_version":"1.2","platform":"linux-x64","adoption_mode":true,)"
        R"("peer_token":"p"})"));
    EXPECT_EQ(accepted.kind, AuthVerdict::Kind::accepted);
    EXPECT_EQ(accepted.daemon_version, "1.2");
    EXPECT_EQ(accepted.platform, "linux-x64");
    EXPECT_EQ(accepted.peer_token, "p");
    EXPECT_TRUE(accepted.adoption_mode);

    auto refused = WireProtocol::auth_verdict(read(R"({"type":"auth_result","success":false,"message":"bad"})"));
    EXPECT_EQ(refused.kind, AuthVerdict::Kind::refused);
    EXPECT_EQ(refused.message, "bad");

    auto redirect = WireProtocol::auth_verdict(read(R"({"type":"redirect","leader_address":"10.0.0.2:9178"})"));
    EXPECT_EQ(redirect.kind, AuthVerdict::Kind::redirect);
    EXPECT_EQ(redirect.leader_address, "10.0.0.2:9178");

    auto other = WireProtocol::auth_verdict(read(R"({"type":"error","message":"no"})"));
    EXPECT_EQ(other.kind, AuthVerdict::Kind::unexpected);
    EXPECT_EQ(other.rendering, R"(Error { message: "no" })");
}

TEST(WireProtocol, NoticesKindsAndOutputFrames) {
    auto notice = WireProtocol::notice(read(std::string(R"({"type":"client_notice","notice":{"level":"warning",)") +
                                            R"("code":"output_lagged","message":"m","detail":"d","session_id":")" +
                                            sid + R"("}})"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->level, ClientNoticeView::Level::warning);
    EXPECT_EQ(notice->message, "m");
    EXPECT_EQ(notice->detail, "d");
    EXPECT_EQ(notice->session_id->to_string(), sid);
    EXPECT_FALSE(WireProtocol::notice(read(R"({"type":"error","message":"no"})")));

    EXPECT_EQ(WireProtocol::kind(read(R"({"type":"session_list","sessions":[]})")), "session_list");

    OutputFrame frame{.kind = 1, .session_id = *Uuid::parse(sid), .seq = 7, .data = "abc"};
    auto output = WireProtocol::output(frame);
    EXPECT_EQ(WireProtocol::kind(output), "output");
    EXPECT_EQ(WireProtocol::debug(output),
              std::string("Output { session_id: ") + sid + R"(, seq: 7, data: "abc" })");

    EXPECT_FALSE(WireProtocol::parse("not json"));
}

// Through the real protocol code and a real socket: an answer to `auth`
// that this connection does not take is reported with its diagnostic text.
TEST(WireProtocol, UnexpectedAuthAnswersNameWhatArrived) {
    namespace fake = vesk::testing;
    struct Case {
        const char* answer;
        bool follow_redirects;
        bool redirected;  // a RedirectError for the node walk
        const char* message;
    };
    const Case cases[] = {
        {R"({"type":"redirect","leader_address":"10.0.0.9:9178"})", false, false,
         R"(unexpected server response: Redirect { leader_address: "10.0.0.9:9178" })"},
        {R"({"type":"redirect","leader_address":"10.0.0.9:9178"})", true, true, "redirected to leader at 10.0.0.9:9178"},
        {R"({"type":"error","message":"no"})", false, false, R"(unexpected server response: Error { message: "no" })"},
        {R"({"type":"keepalive_ack"})", true, false, "unexpected server response: KeepaliveAck"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fake::FakeDaemon daemon({{fake::expect_frame(), fake::send_text(c.answer)}});
        auto connected = connect_and_authenticate<WireProtocol>("127.0.0.1", daemon.port(), false, "tok",
                                                                c.follow_redirects);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().redirect() != nullptr, c.redirected);
        EXPECT_EQ(connected.error().error().message(), c.message);
    }
    // The single-address connect never follows a redirect.
    fake::FakeDaemon daemon(
        {{fake::expect_frame(), fake::send_text(R"({"type":"redirect","leader_address":"10.0.0.9:9178"})")}});
    auto single = connect<WireProtocol>("127.0.0.1", daemon.port(), false, "tok");
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message(), R"(unexpected server response: Redirect { leader_address: "10.0.0.9:9178" })");
}

}  // namespace
}  // namespace vesk::connect
