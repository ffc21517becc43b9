#include "cli/local_config.hpp"

#include <gtest/gtest.h>

#include "cli/tests/config_home.hpp"

namespace vesk::cli {
namespace {

TEST(LocalConfig, TokenIsTheTopLevelStringOnly) {
    testing::ConfigHome home;
    auto path = daemon_config_path().value();
    EXPECT_EQ(path, home.file("config.toml"));
    EXPECT_EQ(read_config_token(path).error().message(), "reading " + path.string());

    home.write("config.toml", "token = \"abc\"\nport = 9178\n[update]\ntoken = \"other\"\n");
    EXPECT_EQ(read_config_token(path).value(), "abc");
    home.write("config.toml", "token = 42\n");
    EXPECT_EQ(read_config_token(path).value(), std::nullopt);
    home.write("config.toml", "[update]\ntoken = \"nested\"\n");
    EXPECT_EQ(read_config_token(path).value(), std::nullopt);
    home.write("config.toml", "token = \n");
    EXPECT_EQ(read_config_token(path).error().message(), "parsing " + path.string());
}

TEST(LocalConfig, UpdateTableTakesDefaultsAndIsDroppedWholeOnAnyFault) {
    testing::ConfigHome home;
    const RemoteUpdateSettings defaults;
    struct Case {
        const char* text;
        std::optional<RemoteUpdateSettings> expected;
    };
    RemoteUpdateSettings only_url = defaults;
    only_url.manifest_url = "https://u.example";
    RemoteUpdateSettings full{"m", UpdateChannel::unstable, "t", false, 60};
    RemoteUpdateSettings unstable = defaults;
    unstable.channel = UpdateChannel::unstable;
    const Case cases[] = {
        {"bind = \"0.0.0.0\"\n", std::nullopt},
        {"[update]\nmanifest_url = \"https://u.example\"\nextra = 1\n", only_url},
        {"[update]\nmanifest_url = \"m\"\nchannel = \"unstable\"\ntoken = \"t\"\nauto_check = false\ninterval_secs = 60\n",
         full},
        {"update = [\"m\", \"unstable\", \"t\", false, 60]\n", full},
        {"update = []\n", defaults},
        {"update = [\"m\", \"unstable\", \"t\", false, 60, 1]\n", std::nullopt},
        {"[update]\nchannel = { unstable = {} }\n", unstable},
        {"[update]\nchannel = { unstable = [] }\n", unstable},
        {"[update]\nchannel = { unstable = 1 }\n", std::nullopt},
        {"[update]\nchannel = { unstable = {}, semi-stable = {} }\n", std::nullopt},
        {"[update]\nmanifest_url = \"m\"\nchannel = \"Unstable\"\n", std::nullopt},
        {"[update]\nmanifest_url = \"m\"\ninterval_secs = -1\n", std::nullopt},
        {"[update]\ninterval_secs = 1.5\n", std::nullopt},
        {"[update]\nauto_check = \"yes\"\n", std::nullopt},
        {"[update]\nmanifest_url = 3\n", std::nullopt},
        {"update = \"semi-stable\"\n", std::nullopt},
        {"not = toml = at all\n", std::nullopt},
    };
    EXPECT_EQ(read_local_update_settings(), std::nullopt);  // no file
    for (const auto& c : cases) {
        home.write("config.toml", c.text);
        EXPECT_EQ(read_local_update_settings(), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vesk::cli
