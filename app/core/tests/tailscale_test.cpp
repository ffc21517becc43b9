// MagicDNS names of tailnet addresses: which addresses ask, how a status is
// read, and a TLS connection to a tailnet address made by its name through
// a `tailscale` of the test's own on PATH.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/tailscale_names.hpp"
#include "app/core/tests/harness.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

TEST(TailnetAddress, OnlyTheSharedAddressSpaceAsksForAName) {
    struct Case {
        const char* host;
        bool asks;
    } cases[] = {
        {"100.64.0.1", true},       {"100.127.255.255", true}, {"100.63.0.1", false},   {"100.128.0.1", false},
        {"myhost", false},          {"100.64.0", false},       {"100.64.0.1.2", false}, {"100.064.000.001", false},
        {"[fd7a::1]", false},       {"100.64.0.256", false},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tailscale::is_tailnet_address(c.host), c.asks) << c.host;
}

TEST(TailscaleStatus, SelfThenPeersInKeyOrderNameEveryAddress) {
    auto status = json::parse(R"({
        "Peer": {
          "nodekey:b": {"DNSName": "later.tail.ts.net.", "TailscaleIPs": ["100.64.0.9"]},
          "nodekey:a": {"DNSName": "first.tail.ts.net.", "TailscaleIPs": ["100.64.0.9", "fd7a::9", 7]},
          "nodekey:c": {"TailscaleIPs": ["100.64.0.3"]},
          "nodekey:d": {"DNSName": "no-addresses.", "TailscaleIPs": "100.64.0.4"}
        },
        "Self": {"DNSName": "me.tail.ts.net..", "TailscaleIPs": ["100.64.0.1"]}
    })");
    ASSERT_TRUE(status);
    auto names = tailscale::names_of_status(*status);
    EXPECT_EQ(names, (tailscale::NameMap{{"100.64.0.1", "me.tail.ts.net"},
                                         {"100.64.0.9", "later.tail.ts.net"},
                                         {"fd7a::9", "first.tail.ts.net"},
                                         {"100.64.0.3", ""}}));
}

TEST(TailscaleStatus, ATlsProfileNamingATailnetAddressConnectsByItsName) {
    vesk::testing::TempDir dir;
    // The daemon's certificate names the machine only, as a Tailscale one does.
    vesk::testing::FakeDaemon fake({{vesk::testing::expect_frame(), vesk::testing::send_text(vesk::testing::auth_ok)}},
                                   {.transport = vesk::testing::FakeDaemonOptions::Transport::tls_only,
                                    .certificate_names = {"localhost"}});
    auto tool = dir.path() / "tailscale";
    std::ofstream(tool) << "#!/bin/sh\n[ \"$1 $2\" = \"status --json\" ] || exit 2\n"
                        << R"(echo '{"Self":{"DNSName":"localhost.","TailscaleIPs":["100.100.7.7"]}}')" << "\n";
    fs::permissions(tool, fs::perms::owner_all);
    ::setenv("PATH", fmt::format("{}:{}", dir.path().string(), ::getenv("PATH")).c_str(), 1);
    ::setenv("SSL_CERT_FILE", fake.ca_file().c_str(), 1);

    testing::Harness h;
    auto address = fmt::format("100.100.7.7:{}", fake.port());
    auto result = h.call("connect", testing::connect_args(address, "t", R"(,"useTls":true)"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fake.upgrades(), 1);
    EXPECT_NE(result->find(fmt::format("\"address\":\"{}\"", address)), std::string::npos) << *result;
}

}  // namespace
}  // namespace vesk::app
