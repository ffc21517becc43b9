// The account commands: the session from the app's configuration, requests
// to a real HTTP(S) server on loopback, and the remembered sync passphrase
// in a keyring of the test's own or with no Secret Service at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/core/tests/harness.hpp"
#include "platform/tests/private_keyring.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::app::testing {
namespace {

using vesk::testing::HttpServer;
using vesk::testing::ServedAnswer;

constexpr const char* session = "acct-session-4f0c9e7d1b2a";

void write_account(Harness& h, const std::string& url, const std::string& stored_session = session) {
    std::filesystem::create_directories(h.dir() / "config");
    std::ofstream(h.dir() / "config" / "account.json")
        << "{\"account_url\": \"" << url << "\", \"account_session\": \"" << stored_session << "\"}\n";
}

std::string request_args(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string args = "{\"method\":\"" + method + "\",\"path\":\"" + path + "\"";
    if (!body.empty()) args += ",\"body\":" + body;
    return args + "}";
}

TEST(Account, WithoutASessionTheStatusSaysSoAndRequestsFail) {
    Harness h;
    EXPECT_EQ(h.ok("account_session_status"), "{\"signed_in\":false}");
    auto a = h.call("account_request", request_args("GET", "/api/client/sync"));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "not signed in to an account: the app's configuration names no account session");
    write_account(h, "http://127.0.0.1:9", "");  // a URL without a session is no account
    EXPECT_EQ(h.ok("account_session_status"), "{\"signed_in\":false}");
}

TEST(Account, ASessionSignsInIsSealedAtRestAndItsChangeIsAnnounced) {
    Harness h;
    EXPECT_EQ(h.ok("account_session_status"), "{\"signed_in\":false}");
    EXPECT_EQ(h.host.count("vesk:account-session-changed"), 0u);  // the first read only records
    HttpServer server(false);
    write_account(h, server.url("/"));
    EXPECT_EQ(h.ok("account_session_status"), "{\"signed_in\":true}");
    EXPECT_TRUE(h.host.wait_for("vesk:account-session-changed", "{\"signed_in\":true}"));
    EXPECT_TRUE(vesk::testing::files_holding(h.dir(), session).empty());
    // The sealed session still opens, and it is the one sent.
    server.serve("/api/client/sync", {.status = 200, .body = "{\"rev\":0}"});
    EXPECT_EQ(h.ok("account_request", request_args("GET", "/api/client/sync")), "{\"status\":200,\"body\":{\"rev\":0}}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].authorization, std::string("Bearer ") + session);
    EXPECT_EQ(h.host.count("vesk:account-session-changed"), 1u);
    std::filesystem::remove(h.dir() / "config" / "account.json");
    EXPECT_EQ(h.ok("account_session_status"), "{\"signed_in\":false}");
    EXPECT_EQ(h.host.count("vesk:account-session-changed"), 2u);
}

TEST(Account, AnswersPassThroughWithTheirStatusAndJsonBody) {
    Harness h;
    HttpServer server(false);
    write_account(h, server.url("/base/"));
    struct Case {
        ServedAnswer served;
        std::string method, body, expected;
    };
    const Case cases[] = {
        {{.status = 200, .body = "{\"rev\":4}"}, "PUT", "{\"baseRev\":3,\"blob\":\"AAAA\"}", "{\"status\":200,\"body\":{\"rev\":4}}"},
        {{.status = 409, .body = "{\"error\":\"stale\",\"rev\":7}"}, "PUT", "{\"baseRev\":0}",
         "{\"status\":409,\"body\":{\"error\":\"stale\",\"rev\":7}}"},
        {{.status = 401, .body = "{\"error\":\"session expired\"}"}, "GET", "", "{\"status\":401,\"body\":{\"error\":\"session expired\"}}"},
        {{.status = 200, .body = "<html>maintenance</html>", .content_type = "text/html"}, "GET", "",
         "{\"status\":200,\"body\":null}"},
        {{.status = 502, .body = ""}, "GET", "", "{\"status\":502,\"body\":null}"},
        // A redirect is handed back, never followed with the session.
        {{.status = 302, .body = "", .location = "http://127.0.0.1:9/elsewhere"}, "GET", "", "{\"status\":302,\"body\":null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        server.serve("/base/api/client/sync", c.served);
        auto before = server.requests().size();
        EXPECT_EQ(h.ok("account_request", request_args(c.method, "/api/client/sync", c.body)), c.expected);
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().method, c.method);
        EXPECT_EQ(seen.back().path, "/base/api/client/sync");
        EXPECT_EQ(seen.back().authorization, std::string("Bearer ") + session);
        if (!c.body.empty()) {
            EXPECT_EQ(seen.back().body, c.body);
        }
    }
}

TEST(Account, RefusesPathsMethodsAndUrlsThatCouldCarryTheSessionElsewhere) {
    Harness h;
    HttpServer server(false);
    write_account(h, server.url(""));
    struct Case {
        std::string method, path, error_part;
    };
    const Case cases[] = {
        {"GET", "/api/other", "only paths under /api/client/ are allowed"},
        {"GET", "api/client/sync", "only paths under /api/client/ are allowed"},
        {"GET", "/api/client/../admin", "a \".\" or \"..\" part"},
        {"GET", "/api/client/./sync", "a \".\" or \"..\" part"},
        {"GET", "/api/client//sync", "empty part"},
        {"GET", "/api/client/%2e%2e/admin", "not allowed"},
        {"GET", "/api/client/sync#frag", "not allowed"},
        {"GET", "/api/client/sync@evil.example", "not allowed"},
        {"GET", "/api/client/sync\\r\\nX-Injected: 1", "not allowed"},
        {"DELETE", "/api/client/sync", "method must be GET or PUT, not DELETE"},
        {"POST", "/api/client/sync", "method must be GET or PUT, not POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto a = h.call("account_request", request_args(c.method, c.path));
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().find(c.error_part), std::string::npos) << a.error();
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(h.ok("account_request", request_args("GET", "/api/client/sync?since=3&x=y")).starts_with("{\"status\":404"));

    // Plain http leaves this machine only over https.
    write_account(h, "http://accounts.example.invalid");
    auto a = h.call("account_request", request_args("GET", "/api/client/sync"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("refusing to send the account session to http://accounts.example.invalid/api/client/sync"),
              std::string::npos)
        << a.error();
    EXPECT_EQ(a.error().find(session), std::string::npos);
}

TEST(Account, HttpsWithTheConfiguredTrustStore) {
    HttpServer server(true);
    ::setenv("VESK_UPDATE_CA_FILE", server.ca_file().c_str(), 1);
    Harness h;
    write_account(h, server.url(""));
    server.serve("/api/client/sync", {.status = 200, .body = "{\"rev\":1,\"blob\":\"AQ==\"}"});
    EXPECT_EQ(h.ok("account_request", request_args("GET", "/api/client/sync")),
              "{\"status\":200,\"body\":{\"rev\":1,\"blob\":\"AQ==\"}}");
    // Without the test's CA the certificate is not trusted.
    ::unsetenv("VESK_UPDATE_CA_FILE");
    ::unsetenv("TORMIL_UPDATE_CA_FILE");  // the start made both names agree
    auto a = h.call("account_request", request_args("GET", "/api/client/sync"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().find("the account service could not be reached"), std::string::npos) << a.error();
}

TEST(Account, TheSyncPassphraseIsRememberedInTheKeyring) {
    vesk::testing::PrivateKeyring keyring;
    Harness h;
    EXPECT_EQ(h.ok("sync_passphrase_get"), "{\"passphrase\":null}");
    EXPECT_EQ(h.ok("sync_passphrase_set", "{\"passphrase\":\"tr0ub4dor & 3\"}"), "{\"remembered\":true}");
    EXPECT_EQ(h.ok("sync_passphrase_get"), "{\"passphrase\":\"tr0ub4dor & 3\"}");
    EXPECT_TRUE(vesk::testing::files_holding(h.dir(), "tr0ub4dor & 3").empty());
    EXPECT_EQ(h.ok("sync_passphrase_delete"), "{}");
    EXPECT_EQ(h.ok("sync_passphrase_get"), "{\"passphrase\":null}");
    EXPECT_FALSE(h.call("sync_passphrase_set", "{\"passphrase\":\"\"}"));
}

TEST(Account, WithoutASecretServiceThePassphraseIsNotRememberedAndNothingFails) {
    vesk::testing::NoSecretService none;
    Harness h;
    EXPECT_EQ(h.ok("sync_passphrase_set", "{\"passphrase\":\"tr0ub4dor & 3\"}"), "{\"remembered\":false}");
    EXPECT_EQ(h.ok("sync_passphrase_get"), "{\"passphrase\":null}");
    EXPECT_EQ(h.ok("sync_passphrase_delete"), "{}");
    EXPECT_TRUE(vesk::testing::files_holding(h.dir(), "tr0ub4dor & 3").empty());
}

}  // namespace
}  // namespace vesk::app::testing
