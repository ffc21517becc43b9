// Who the development host lets in: the run's secret (query or cookie) and
// the page's own Origin.
#include <gtest/gtest.h>

#include "app/devhost/dev_host.hpp"

namespace vesk::app {
namespace {

TEST(DevHostRules, TheSecretAndTheOwnOriginAdmit) {
    const std::string secret = "5ec2e7";
    const std::string origin = "http://127.0.0.1:4321";
    struct Case {
        const char* name;
        DevRequestFacts facts;
        bool allowed;
    };
    const Case cases[] = {
        {"page load with the secret", {"5ec2e7", "", "", false}, true},
        {"asset with the cookie", {"", "5ec2e7", "", false}, true},
        {"module script with its Origin", {"", "5ec2e7", "http://127.0.0.1:4321", false}, true},
        {"bridge with secret and Origin", {"5ec2e7", "", "http://127.0.0.1:4321", true}, true},
        {"no secret", {"", "", "", false}, false},
        {"wrong secret", {"5ec2e8", "", "", false}, false},
        {"a prefix of the secret", {"5ec2", "", "", false}, false},
        {"wrong cookie", {"", "nope", "", false}, false},
        {"foreign Origin with the secret", {"5ec2e7", "", "http://evil.example", false}, false},
        {"another port's Origin", {"5ec2e7", "", "http://127.0.0.1:4322", true}, false},
        {"localhost is another origin", {"5ec2e7", "", "http://localhost:4321", true}, false},
        {"bridge without Origin", {"5ec2e7", "", "", true}, false},
        {"bridge with the wrong secret", {"x", "", "http://127.0.0.1:4321", true}, false},
        {"bridge with only the cookie", {"", "5ec2e7", "http://127.0.0.1:4321", true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(dev_request_allowed(c.facts, secret, origin), c.allowed) << c.name;
}

TEST(DevHostRules, QueryAndCookieValues) {
    EXPECT_EQ(query_value("secret=abc", "secret"), "abc");
    EXPECT_EQ(query_value("a=1&secret=a%62c&b", "secret"), "abc");
    EXPECT_EQ(query_value("notsecret=x&secret", "secret"), "");
    EXPECT_EQ(query_value("a=1", "secret"), "");
    EXPECT_EQ(cookie_value("theme=dark; vesk_dev_secret=s3; x=y", "vesk_dev_secret"), "s3");
    EXPECT_EQ(cookie_value("vesk_dev_secret_old=1", "vesk_dev_secret"), "");
    EXPECT_EQ(cookie_value("", "vesk_dev_secret"), "");
}

// A browser sends every cookie of 127.0.0.1 to each port: two hosts there
// each find their own secret in the one header.
TEST(DevHostRules, TwoHostsOnOneAddressEachReadTheirOwnCookie) {
    const std::string header = dev_host_cookie(40001) + "=first; " + dev_host_cookie(40002) + "=second";
    EXPECT_NE(dev_host_cookie(40001), dev_host_cookie(40002));
    EXPECT_EQ(cookie_value(header, dev_host_cookie(40001)), "first");
    EXPECT_EQ(cookie_value(header, dev_host_cookie(40002)), "second");
}

}  // namespace
}  // namespace vesk::app
