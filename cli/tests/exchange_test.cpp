// The reply handling shared by the connected subcommands: the warning for a
// reply of an unexpected kind names the operation and carries the reply.

#include "cli/exchange.hpp"

#include <gtest/gtest.h>

#include "cli/connect/tests/log_capture.hpp"

namespace vesk::cli::exchange {
namespace {

TEST(Exchange, OperationWordsOfTheRequests) {
    using K = wire::RequestKind;
    const std::pair<K, std::string_view> cases[] = {
        {K::NewSession, "new session"}, {K::ListSessions, "list sessions"}, {K::KillSession, "kill"},
        {K::AdoptSession, "adopt"},     {K::RenameNode, "rename node"},     {K::DiscoverNodes, "discover"},
        {K::RelayTeamMessage, "send"},  {K::RefreshTeamLeader, "refresh-context"},
        {K::ExportSession, "export session"},
    };
    for (const auto& [kind, word] : cases) EXPECT_EQ(operation_word(kind), word) << wire::wire_name(kind);
}

TEST(Exchange, AnUnexpectedReplyIsLoggedAsAWarningWithItsText) {
    connect::testing::LogCapture log("vesk");
    wire::ServerMessage reply = wire::msg::Redirect{"10.0.0.9:9178"};
    auto error = unexpected_reply("new session", reply);
    EXPECT_EQ(error.message(), R"(unexpected response: Redirect { leader_address: "10.0.0.9:9178" })");
    EXPECT_EQ(log.lines_at("warning"),
              std::vector<std::string>{R"(warning: unexpected response to new session msg=Redirect { leader_address: "10.0.0.9:9178" })"});
}

}  // namespace
}  // namespace vesk::cli::exchange
