#include "platform/dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

// Sets variables for one case and puts the old values back afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

using Finder = Result<std::filesystem::path> (*)();

struct DirCase {
    const char* name;
    Finder find;
    std::map<std::string, std::optional<std::string>> env;
    const char* expected;
};

TEST(Dirs, FollowTheXdgVariablesWithHomeFallbacks) {
    const std::optional<std::string> unset;
    const DirCase cases[] = {
        {"config from XDG", config_dir, {{"XDG_CONFIG_HOME", "/x/cfg"}}, "/x/cfg/vesk"},
        {"config default", config_dir, {{"XDG_CONFIG_HOME", unset}, {"HOME", "/h"}}, "/h/.config/vesk"},
        {"relative XDG value is ignored", config_dir, {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, "/h/.config/vesk"},
        {"data default", data_dir, {{"XDG_DATA_HOME", unset}, {"HOME", "/h"}}, "/h/.local/share/vesk"},
        {"state from XDG", state_dir, {{"XDG_STATE_HOME", "/s"}}, "/s/vesk"},
        {"runtime from XDG", runtime_dir, {{"XDG_RUNTIME_DIR", "/run/user/1"}}, "/run/user/1/vesk"},
        {"runtime without XDG sits under state", runtime_dir,
         {{"XDG_RUNTIME_DIR", unset}, {"XDG_STATE_HOME", "/s"}}, "/s/vesk/run"},
        {"downloads default", download_dir, {{"XDG_DOWNLOAD_DIR", unset}, {"HOME", "/h"}}, "/h/Downloads"},
    };
    for (const auto& c : cases) {
        ScopedEnv env(c.env);
        auto got = c.find();
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->string(), c.expected) << c.name;
    }
}

// The Downloads folder as xdg-user-dirs names it in the user's config
// folder, $HOME expanded; its variable still comes first, and a form the
// file may not hold leaves the default.
TEST(Dirs, DownloadsAreWhereUserDirsNamesThem) {
    vesk::testing::TempDir config;
    const auto home = std::string("/h");
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::string> variable;
        std::string expected;
    } cases[] = {
        {"home relative", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                          "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n", std::nullopt, "/h/Fetched files"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", std::nullopt, "/data/dl"},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt, "/h"},
        {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\"\"\n", std::nullopt, "/h/say \"hi\""},
        {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", std::nullopt, "/h/b"},
        {"relative is no form of the file", "XDG_DOWNLOAD_DIR=\"dl\"\n", std::nullopt, "/h/Downloads"},
        {"another variable only", "XDG_DOWNLOAD_DIRS=\"/x\"\n", std::nullopt, "/h/Downloads"},
        {"the variable first", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/v/dl", "/v/dl"},
    };
    for (const auto& c : cases) {
        std::ofstream(config / "user-dirs.dirs") << c.file;
        ScopedEnv env({{"XDG_CONFIG_HOME", config.path().string()}, {"HOME", home}, {"XDG_DOWNLOAD_DIR", c.variable}});
        auto got = download_dir();
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->string(), c.expected) << c.name;
    }
}

TEST(Dirs, WithoutHomeOrXdgTheErrorSaysWhy) {
    ScopedEnv env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    auto got = config_dir();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "cannot find the home directory: HOME is not set");
}

}  // namespace
}  // namespace vesk::platform
