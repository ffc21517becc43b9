// `vesk cert` with a stand-in Tailscale tool on PATH that issues a
// certificate made at test time, and the editing of the daemon's
// configuration text.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/run/cert.hpp"
#include "cli/tests/config_home.hpp"
#include "platform/tests/fake_tailscale.hpp"
#include "cli/tests/vesk_run.hpp"

namespace vesk::cli {
namespace {

using namespace cli::testing;
using platform::testing::FakeTailscale;
namespace fs = std::filesystem;

TEST(CertCommand, SetConfigStringKeys) {
    const std::vector<std::pair<std::string, std::string>> keys = {{"tls_cert", "/c/a.crt"}, {"tls_key", "/c/a.key"}};
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"empty text: two lines, no final break", "", "tls_cert = \"/c/a.crt\"\ntls_key = \"/c/a.key\""},
        {"inserted before the first table, in order", "token = \"t\"\nport = 1\n\n[update]\nchannel = \"unstable\"\n",
         "token = \"t\"\nport = 1\n\ntls_cert = \"/c/a.crt\"\ntls_key = \"/c/a.key\"\n[update]\nchannel = \"unstable\"\n"},
        {"an indented old line replaced whole, comment included; a table's key left alone",
         "  tls_cert = \"old\" # note\r\n[t]\ntls_key = \"inner\"",
         "tls_cert = \"/c/a.crt\"\ntls_key = \"/c/a.key\"\n[t]\ntls_key = \"inner\""},
        {"a commented key does not match; later duplicates stay", "#tls_cert = \"x\"\ntls_key=1\ntls_key=2\n",
         "#tls_cert = \"x\"\ntls_key = \"/c/a.key\"\ntls_key=2\ntls_cert = \"/c/a.crt\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_config_string_keys(c.text, keys), c.want);
    }
    EXPECT_EQ(set_config_string_keys("", {{"k", "C:\\p \"q\""}}), "k = \"C:\\\\p \\\"q\\\"\"");
}

class CertTest : public ::testing::Test {
protected:
    FakeTailscale tailscale;
    vesk::testing::TempDir home;
    VeskRun vesk;
    fs::path config = home / "config.toml";

    CertTest() {
        vesk.env["PATH"] = tailscale.bin().string() + ":/usr/bin:/bin";
        vesk.env["TORMIL_TAILSCALE_BIN"] = std::nullopt;
        vesk.env["VESK_TAILSCALE_BIN"] = std::nullopt;
        std::ofstream(config) << "token = \"secret\"\n\n[update]\nchannel = \"unstable\"\n";
    }
    fake::ChildOutput cert(std::vector<std::string> extra) {
        std::vector<std::string> words = {"cert", "--config", config.string()};
        words.insert(words.end(), extra.begin(), extra.end());
        return vesk(words);
    }
    std::string done_lines(const std::string& name) const {
        auto tls = home / "tls";
        return fmt::format("Provisioning a TLS certificate for: {0}\nWrote certificate: {1}/{0}.crt\n"
                           "Wrote private key: {1}/{0}.key\nUpdated {2} (tls_cert / tls_key set).\n",
                           name, tls.string(), config.string());
    }
};

TEST_F(CertTest, ANameFromTailscaleStatus) {
    auto got = cert({});
    const std::string name = "box.tail1.ts.net";
    EXPECT_EQ(got.exit_code, 0) << got.stderr_text;
    EXPECT_EQ(got.stdout_text,
              done_lines(name) +
                  "\nRestart the daemon to start serving wss://, then connect the web client to:\n"
                  "  box.tail1.ts.net:<port>   (with TLS enabled)\n\n"
                  "Restart with:  vesk cert --restart   (or: sudo systemctl restart veskd)\n\n"
                  "Note: Tailscale certificates expire after ~90 days. Re-run `vesk cert` to renew (then restart the "
                  "daemon).\n");
    auto tls = home / "tls";
    // The tool writes under temporary names, then the files take theirs.
    const std::string calls = tailscale.calls();
    EXPECT_EQ(calls.rfind(fmt::format("version\nstatus --json\ncert --cert-file {}/{}.crt.tmp-", tls.string(), name), 0),
              0u)
        << calls;
    EXPECT_NE(calls.find(fmt::format(" --key-file {}/{}.key.tmp-", tls.string(), name)), std::string::npos) << calls;
    EXPECT_TRUE(calls.ends_with(" " + name + "\n")) << calls;
    EXPECT_NE(read_file(tls / (name + ".crt")).find("BEGIN CERTIFICATE"), std::string::npos);
    struct stat key{}, conf{};
    ASSERT_EQ(::stat((tls / (name + ".key")).c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config.c_str(), &conf), 0);
    EXPECT_EQ(conf.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(config), fmt::format("token = \"secret\"\n\ntls_cert = \"{0}/{1}.crt\"\ntls_key = \"{0}/{1}.key\"\n"
                                             "[update]\nchannel = \"unstable\"\n",
                                             tls.string(), name));
    // Only the final files remain.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tls)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{name + ".crt", name + ".key"}));
}

TEST_F(CertTest, AGivenNameIsTrimmedAndRestartFailsAfterWriting) {
    auto got = cert({"--name", "  node.example.ts.net ", "--restart"});
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.stdout_text, done_lines("node.example.ts.net"));
    EXPECT_EQ(got.stderr_text, "Error: --restart is only supported on systemd hosts; restart veskd manually\n");
    EXPECT_EQ(tailscale.calls().find("status"), std::string::npos);
    EXPECT_TRUE(fs::exists(home / "tls" / "node.example.ts.net.key"));
}

TEST_F(CertTest, Failures) {
    const std::string missing =
        "Error: Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
        "Vesk serves the web client over wss:// using a Tailscale HTTPS certificate for the node's MagicDNS name. "
        "Install Tailscale, join the tailnet, and enable HTTPS certificates (admin console: DNS -> HTTPS Certificates), "
        "then retry.\n"
        "If Tailscale is installed at a non-standard path, set VESK_TAILSCALE_BIN.\n";
    {
        SCOPED_TRACE("no config");
        auto got = vesk({"cert", "--config", (home / "none.toml").string()});
        expect_run(got, {1, "",
                         fmt::format("Error: no daemon config at {} - run `vesk install` first, or pass the correct "
                                     "config path\n",
                                     (home / "none.toml").string())});
    }
    {
        SCOPED_TRACE("not on PATH");
        vesk.env["PATH"] = "/nonexistent";
        expect_run(cert({"--name", "x"}), {1, "", missing});
        vesk.env["PATH"] = tailscale.bin().string() + ":/usr/bin:/bin";
    }
    {
        SCOPED_TRACE("the override names nothing; the TORMIL_ one wins");
        vesk.env["TORMIL_TAILSCALE_BIN"] = (home / "no-tailscale").string();
        vesk.env["VESK_TAILSCALE_BIN"] = (tailscale.bin() / "tailscale").string();
        expect_run(cert({"--name", "x"}), {1, "", missing});
        vesk.env["TORMIL_TAILSCALE_BIN"] = std::nullopt;
    }
    const struct {
        const char* name;
        std::string status;
        int code;
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {"a blank name", "", 0, {"--name", "  "}, "Error: could not determine a domain name - pass one with --name <name>\n"},
        {"only dots", R"({"Self":{"DNSName":".."}})", 0, {},
         "Error: could not determine a domain name - pass one with --name <name>\n"},
        {"no MagicDNS name", R"({"Self":{"HostName":"x"}})", 0, {},
         "Error: tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale admin "
         "console, or pass --name\n"},
        {"status fails", "", 1, {}, "Error: `tailscale status` failed: \n"},
        {"status is not JSON", "nope", 0, {},
         "Error: parsing `tailscale status --json`\n\nCaused by:\n    expected ident at line 1 column 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tailscale.set_status(c.status, c.code);
        expect_run(cert(c.words), {1, "", c.err});
    }
    tailscale.set_cert(FakeTailscale::Cert::refuses);
    SCOPED_TRACE("cert refused: nothing left behind");
    expect_run(cert({"--name", "n.ts.net"}),
               {1, "Provisioning a TLS certificate for: n.ts.net\n",
                "Error: `tailscale cert n.ts.net` failed.\nCommon causes:\n"
                "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin console: DNS -> "
                "HTTPS Certificates)\n"
                "  - the command needs elevated privileges (try: sudo vesk cert)\n"
                "  - the name is not this machine's MagicDNS name\n"});
    EXPECT_TRUE(fs::is_empty(home / "tls"));
    EXPECT_EQ(read_file(config), "token = \"secret\"\n\n[update]\nchannel = \"unstable\"\n");
}

}  // namespace
}  // namespace vesk::cli
