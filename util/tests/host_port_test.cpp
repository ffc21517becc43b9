#include "util/host_port.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A daemon address as a user, a profile or a redirect gives it: one prefix
// and a trailing /ws dropped, Unicode blanks trimmed, a bracketed host ending
// at the last "]:".
TEST(ParseDaemonAddress, ReadsEveryAcceptedFormAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<HostPort> expected;
    };
    const Case cases[] = {
        {"daemon.local", HostPort{"daemon.local", 9178}},
        {"WSS://daemon.local:9000/WS/", HostPort{"daemon.local", 9000}},
        {"http://daemon.local//ws//", HostPort{"daemon.local", 9178}},
        {"ws://wss://daemon.local", std::nullopt},  // one prefix only: "wss" becomes the host, "//daemon.local" the port
        {"\u00a0\u3000daemon.local:9000\u2028", HostPort{"daemon.local", 9000}},
        {"[fd00::1]:9000", HostPort{"[fd00::1]", 9000}},
        {"[fd00::1]", HostPort{"[fd00::1]", 9178}},
        {"ws://[::1]:9000/ws", HostPort{"[::1]", 9000}},
        {"[a]:b]:9000", HostPort{"[a]:b]", 9000}},
        {"[fd00::1]:", std::nullopt},
        {"[fd00::1", std::nullopt},
        {"/ws", std::nullopt},
        {"ws://", std::nullopt},
        {"daemon.local:+80", HostPort{"daemon.local", 80}},
        {"daemon.local:65536", std::nullopt},
        {"daemon.local:-1", std::nullopt},
        {":9000", HostPort{"", 9000}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_daemon_address(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The command line's host:port keeps the first "]:".
TEST(ParseHostPort, ABracketedHostEndsAtTheFirstBracketColon) {
    EXPECT_EQ(parse_host_port("[a]:b]:9000"), std::nullopt);
    EXPECT_EQ(parse_host_port("\u00a0daemon.local:9000"), (HostPort{"daemon.local", 9000}));
}

}  // namespace
}  // namespace vesk

TEST(IsLoopbackHost, TakesLoopbackAddressesAndNoNameThatOnlyLooksLikeOne) {
    struct Case {
        std::string_view host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},          {"LocalHost", true},          {"127.0.0.1", true},
        {"127.255.0.9", true},        {"::1", true},                {"[::1]", true},
        {"::ffff:127.0.0.2", true},   {"127.attacker.example", false}, {"127.0.0.1.example", false},
        {"127.1", false},             {"128.0.0.1", false},         {"::2", false},
        {"localhost.example", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(vesk::is_loopback_host(c.host), c.loopback) << c.host;
}

// Limits per address count a host's whole IPv6 /64 as one, and a mapped
// IPv4 address as the IPv4 one.
TEST(AddressGroup, CountsAnIpv6HostByItsSlash64AndAMappedAddressAsIpv4) {
    struct Case {
        std::string_view address;
        std::string_view group;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"[2001:db8:1:3::9]", "2001:db8:1:3::/64"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(vesk::address_group(c.address), c.group) << c.address;
}
