// What the page may ask of the shell: the granted commands, their
// admission, and the opener's URL scope.
#include <gtest/gtest.h>

#include "app/shell/grants.hpp"

namespace vesk::app {
namespace {

TEST(Grants, TheTableGrants114CommandsToTheMainWindowsOwnPagesOnly) {
    const GrantTable& table = allowed_commands();
    EXPECT_EQ(table.size(), 114u);
    for (const auto& [name, grants] : table) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.starts_with("plugin:"));
        ASSERT_FALSE(grants.empty());
        for (const CommandGrant& grant : grants) {
            EXPECT_EQ(grant.window_patterns, std::vector<std::string_view>{"main"});
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_TRUE(grant.local_pages_only);
        }
    }
    EXPECT_EQ(table.at("plugin:event|listen").size(), 3u);
    EXPECT_EQ(table.at("plugin:event|emit").size(), 3u);
    EXPECT_EQ(table.at("plugin:event|emit_to").size(), 2u);
    EXPECT_EQ(table.at("plugin:event|unlisten").size(), 2u);
    EXPECT_EQ(table.at("plugin:app|version").size(), 1u);
}

TEST(Grants, AdmissionByNameWindowAndPage) {
    const Caller page{"main", true};
    struct Case {
        const char* command;
        Caller caller;
        Admission expected;
    };
    const Case cases[] = {
        {"plugin:app|version", page, Admission::admitted},
        {"plugin:clipboard|read_text", page, Admission::admitted},
        {"plugin:event|listen", page, Admission::admitted},
        {"plugin:opener|open_url", page, Admission::admitted},
        {"plugin:window|set_title", page, Admission::refused},          // changes the window
        {"plugin:clipboard|read_image_binary", page, Admission::refused},
        {"plugin:opener|open_path", page, Admission::refused},
        {"plugin:app|version", Caller{"settings", true}, Admission::refused},  // another window
        {"plugin:app|version", Caller{"main", false}, Admission::refused},     // a remote page
        {"plugin:", page, Admission::refused},
        {"send_input", page, Admission::app_core},                       // never matched here
        {"get_app_version", Caller{"other", false}, Admission::app_core},
        {"Plugin:app|version", page, Admission::app_core},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(admit(c.command, c.caller), c.expected);
    }
    EXPECT_EQ(refusal_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

TEST(Grants, TheOpenerOpensWebMailAndPhoneAddressesOnly) {
    for (const char* url : {"https://example.com/a?b#c", "http://127.0.0.1:9178/", "mailto:someone@example.com",
                            "tel:+4912345", "https://"}) {
        EXPECT_TRUE(check_open_url(url)) << url;
    }
    for (const char* url : {"file:///etc/passwd", "vesk://open", "javascript:alert(1)", "ftp://x", "", "HTTPS://x",
                            " https://x"}) {
        auto checked = check_open_url(url);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error().message(), std::string("Not allowed to open url ") + url);
    }
}

TEST(Grants, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},  {"main", "main2", false}, {"ma*", "main", true}, {"*", "", true},
        {"m?in", "main", true},  {"*n", "main", true},     {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false}, {"", "", true},        {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace vesk::app
