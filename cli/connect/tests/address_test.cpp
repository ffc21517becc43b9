#include "cli/connect/address.hpp"
#include "cli/connect/daemon_connection.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/connect/tests/log_capture.hpp"

namespace vesk::connect {
namespace {

TEST(ParseHostPort, AcceptsTheAddressFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<HostPort> expected;
    };
    const Case cases[] = {
        {"daemon.local", HostPort{"daemon.local", 9178}},
        {"daemon.local:9000", HostPort{"daemon.local", 9000}},
        {"  daemon.local:9000\t", HostPort{"daemon.local", 9000}},
        {"[fd00::1]:9000", HostPort{"[fd00::1]", 9000}},
        {"[fd00::1]", HostPort{"[fd00::1]", 9178}},
        {"[fd00::1", std::nullopt},
        {"[fd00::1]x", std::nullopt},
        {"daemon.local:", std::nullopt},
        {"daemon.local:+80", HostPort{"daemon.local", 80}},
        {"daemon.local:+", std::nullopt},
        {"daemon.local:-1", std::nullopt},
        {"daemon.local:0009", HostPort{"daemon.local", 9}},
        {"daemon.local:65535", HostPort{"daemon.local", 65535}},
        {"daemon.local:70000", std::nullopt},
        {"daemon.local:80a", std::nullopt},
        {":9000", HostPort{"", 9000}},
        {"fd00::1", HostPort{"fd00:", 1}},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_host_port(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The redirect error prints as a record; its display text names the leader.
TEST(RedirectError, TextsOfTheRecordAndItsMessage) {
    RedirectError redirect{"10.0.0.7:9178"};
    EXPECT_EQ(redirect.diagnostic_text(), R"(RedirectError { leader_address: "10.0.0.7:9178" })");
    EXPECT_EQ(RedirectError{"a\"b"}.diagnostic_text(), R"(RedirectError { leader_address: "a\"b" })");
    EXPECT_EQ(redirect.message(), "redirected to leader at 10.0.0.7:9178");
}

class DaemonSocketEnv : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        unsetenv("TORMIL_DAEMON_SOCKET");
        unsetenv("VESK_DAEMON_SOCKET");
    }
    testing::LogCapture log{"vesk::connect"};
};

TEST_F(DaemonSocketEnv, LegacyNameWinsAndVeskNameIsTheFallback) {
    setenv("VESK_DAEMON_SOCKET", "10.0.0.2:9300", 1);
    EXPECT_EQ(daemon_socket_from_env(), (HostPort{"10.0.0.2", 9300}));
    setenv("TORMIL_DAEMON_SOCKET", "10.0.0.1", 1);
    EXPECT_EQ(daemon_socket_from_env(), (HostPort{"10.0.0.1", 9178}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DaemonSocketEnv, WildcardAddressIsIgnoredWithOneWarning) {
    for (const char* value : {"0.0.0.0:9178", "[::]", ":::9178"}) {
        log.clear();
        setenv("VESK_DAEMON_SOCKET", value, 1);
        EXPECT_EQ(daemon_socket_from_env(), std::nullopt) << value;
        ASSERT_EQ(log.lines().size(), 1u) << value;
        EXPECT_EQ(log.lines()[0],
                  fmt::format("warning: VESK_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; "
                              "ignoring it socket={}",
                              value));
    }
}

TEST_F(DaemonSocketEnv, SetButUnusableLegacyValueEndsTheLookupQuietly) {
    setenv("VESK_DAEMON_SOCKET", "10.0.0.2:9300", 1);
    for (const char* value : {"", "host:notaport", "0.0.0.0"}) {
        setenv("TORMIL_DAEMON_SOCKET", value, 1);
        EXPECT_EQ(daemon_socket_from_env(), std::nullopt) << value;
    }
    setenv("TORMIL_DAEMON_SOCKET", "\xff\xfe", 1);
    EXPECT_EQ(daemon_socket_from_env(), std::nullopt);
    EXPECT_EQ(log.lines().size(), 1u);  // only the wildcard warns
}

TEST_F(DaemonSocketEnv, NothingSetGivesNothing) {
    EXPECT_EQ(daemon_socket_from_env(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vesk::connect
