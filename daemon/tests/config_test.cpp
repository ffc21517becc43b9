#include "daemon/config.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

TEST(Config, InstallerFileReadsWithDefaultsForTheRest) {
    auto c = parse_config(
        "bind = \"0.0.0.0\"\nport = 9200\ntoken = \"abc\"\ndisplay_name = \"box\"\nclaude_bin = \"claude\"\n"
        "\n[cluster]\ncluster_token = \"shared\"\npeer_port = 9300\npeers = [\"a:1\", \"b:2\"]\n");
    ASSERT_TRUE(c) << c.error().report();
    EXPECT_EQ(c->bind, "0.0.0.0");
    EXPECT_EQ(c->port, 9200);
    EXPECT_EQ(c->token, "abc");
    EXPECT_EQ(c->display_name, "box");
    EXPECT_FALSE(c->default_pty_shell);
    EXPECT_FALSE(c->persistent_sessions);
    ASSERT_TRUE(c->cluster);
    EXPECT_EQ(c->cluster->cluster_token, "shared");
    EXPECT_EQ(c->cluster->peer_port, 9300);
    EXPECT_EQ(c->cluster->peers, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_TRUE(c->cluster->advertise_addresses.empty());
}

TEST(Config, RewrittenSortedFileWithUnknownKeysIsAccepted) {
    auto c = parse_config(
        "Port = 1\nbind = \"127.0.0.1\"\nclaude_bin = \"c\"\ndefault_pty_shell = \"/bin/dash\"\n"
        "future_setting = { a = 1 }\npersistent_sessions = true\nport = 9178\ntls_cert = \"/c.pem\"\n"
        "tls_key = \"/k.pem\"\ntoken = \"t\"\n\n[cluster]\nadvertise_addresses = [\n    \"10.0.0.1:9178\",\n"
        "    \"10.0.0.2:9178\",\n]\ncluster_token = \"\"\nnode_id = \"n1\"\nother = 5\n\n[update]\nchannel = \"x\"\n");
    ASSERT_TRUE(c) << c.error().report();
    EXPECT_EQ(c->port, 9178);  // `Port` is not `port`
    EXPECT_EQ(c->default_pty_shell, "/bin/dash");
    EXPECT_TRUE(c->persistent_sessions);
    EXPECT_EQ(c->tls_cert, std::filesystem::path("/c.pem"));
    ASSERT_TRUE(c->cluster);
    EXPECT_EQ(c->cluster->node_id, "n1");
    EXPECT_EQ(c->cluster->advertise_addresses.size(), 2u);
}

TEST(Config, WrongValuesAreRefusedNamingTheKey) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    const std::vector<Case> cases = {
        {"port = 65536", "invalid value: integer `65536`, expected u16"},
        {"port = -1", "expected u16"},
        {"port = \"9178\"", "invalid type: string \"9178\", expected u16"},
        {"port = 9178.0", "invalid type: floating point"},
        {"persistent_sessions = \"yes\"", "expected a boolean"},
        {"cluster = \"x\"", "expected struct LocalClusterSection"},
        {"[cluster]\npeers = \"a\"", "expected a sequence"},
        {"[cluster]\npeers = [1]", "expected a string"},
        {"token = 5", "`token`"},
        {"bind = ", "line 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_config(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().report().find(c.message_part), std::string::npos) << r.error().report();
    }
    auto empty = parse_config("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bind, "127.0.0.1");
    EXPECT_EQ(empty->port, 9178);
}

TEST(Config, StartingNeedsATokenAndBothTlsFiles) {
    DaemonConfig c;
    auto no_token = check_config(c);
    ASSERT_FALSE(no_token);
    EXPECT_NE(no_token.error().message().find("no token configured"), std::string::npos);
    c.token = "";
    EXPECT_FALSE(check_config(c));
    c.token = "t";
    EXPECT_TRUE(check_config(c));
    c.tls_cert = "/c.pem";
    EXPECT_FALSE(check_config(c));
    c.tls_key = "/k.pem";
    EXPECT_TRUE(check_config(c));
}

TEST(Config, LoadNamesTheFileOnFailure) {
    testing::TempDir dir;
    auto missing = load_config(dir / "config.toml");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().report().find("config.toml"), std::string::npos);
    std::ofstream(dir / "config.toml") << "port = \"x\"\n";
    auto bad = load_config(dir / "config.toml");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("parsing"), std::string::npos);
}

}  // namespace
}  // namespace vesk::daemon
