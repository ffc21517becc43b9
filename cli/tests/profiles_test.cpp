#include "cli/profiles.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/run/profile.hpp"
#include "cli/tests/config_home.hpp"

namespace vesk::cli {
namespace {

using ProfileAdd = cmd::profile::Add;
using ProfileList = cmd::profile::List;
using ProfileRemove = cmd::profile::Remove;
using ProfileUse = cmd::profile::Use;
using ProfileShow = cmd::profile::Show;
using ProfileCommand = ProfileCommands;

using testing::read_file;

class ProfilesFile : public ::testing::Test {
protected:
    testing::ConfigHome home;
    std::filesystem::path path = home.file("profiles.toml");

    Result<std::string> run(const ProfileCommand& command) { return profile_command_output(command, path); }
    Profiles stored() { return load_profiles(path).value(); }
};

TEST_F(ProfilesFile, MissingFileIsAnEmptySetAndSaveCreatesThePrivateFile) {
    auto loaded = load_default_profiles();
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(*loaded, Profiles{});
    EXPECT_EQ(find_profile(*loaded, std::nullopt), nullptr);

    Profiles p;
    p.profiles["home"].host = "h";
    ASSERT_TRUE(save_profiles(p, path));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(stored(), p);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.folder()), {}), 1);  // no temporary left
}

TEST_F(ProfilesFile, SavesEachSetKeyInOrderAndReadsItBackAlike) {
    Profiles p;
    p.default_profile = "home";
    p.profiles["b"] = Profile{.host = "b.example", .nodes = std::vector<std::string>{}};
    p.profiles["ab"] = Profile{.nodes = std::vector<std::string>{"n1:9178"}};
    p.profiles["a"] = Profile{.host = "10.0.0.1", .port = 9300, .token = "t\"k\\", .tls = false,
                              .nodes = std::vector<std::string>{"n1:1", "n2:2"}};
    p.profiles["my laptop"] = Profile{.tls = true};
    ASSERT_TRUE(save_profiles(p, path));
    EXPECT_EQ(read_file(path),
              "default = \"home\"\n"
              "\n[profiles.a]\nhost = \"10.0.0.1\"\nport = 9300\ntoken = \"t\\\"k\\\\\"\ntls = false\n"
              "nodes = [\n    \"n1:1\",\n    \"n2:2\",\n]\n"
              "\n[profiles.ab]\nnodes = [\"n1:9178\"]\n"
              "\n[profiles.b]\nhost = \"b.example\"\nnodes = []\n"
              "\n[profiles.\"my laptop\"]\ntls = true\n");
    EXPECT_EQ(stored(), p);
}

TEST_F(ProfilesFile, ReadsTheArrayFormAndDropsUnknownKeys) {
    home.write("profiles.toml",
               "colour = \"red\"\n"
               "[profiles]\nwork = [\"w\", 1, \"tok\", true, [\"x:1\"], \"ignored\"]\n"
               "[profiles.home]\nhost = \"h\"\ncolour = \"blue\"\n");
    auto loaded = load_profiles(path);
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->profiles.at("work"),
              (Profile{"w", 1, "tok", true, std::vector<std::string>{"x:1"}}));
    EXPECT_EQ(loaded->profiles.at("home"), Profile{.host = "h"});
    ASSERT_TRUE(save_profiles(*loaded, path));
    EXPECT_EQ(read_file(path).find("colour"), std::string::npos);
}

TEST_F(ProfilesFile, AnyWrongValueFailsTheWholeLoadUnderParsing) {
    const char* bodies[] = {
        "[profiles.a]\nport = 70000\n",
        "[profiles.a]\nport = -1\n",
        "[profiles.a]\nport = \"9178\"\n",
        "[profiles.a]\ntls = \"yes\"\n",
        "[profiles.a]\nnodes = [\"a\", 1]\n",
        "[profiles.a]\nhost = 1979-05-27\n",
        "default = 3\n",
        "[profiles]\na = [\"h\", 1]\n",
        "[profiles.a]\nhost = \"x\"\nhost = \"y\"\n",
        "not toml at all",
    };
    for (const char* body : bodies) {
        home.write("profiles.toml", body);
        auto loaded = load_profiles(path);
        ASSERT_FALSE(loaded) << body;
        EXPECT_EQ(loaded.error().message(), "parsing " + path.string()) << body;
        ASSERT_EQ(loaded.error().causes().size(), 1u) << body;
        EXPECT_NE(loaded.error().causes()[0].find("line"), std::string::npos) << loaded.error().causes()[0];
    }
    home.write("profiles.toml", "default = \"\xff\"\n");
    EXPECT_EQ(load_profiles(path).error().report(),
              "reading " + path.string() + "\n\nCaused by:\n    stream did not contain valid UTF-8");
}

TEST_F(ProfilesFile, LoadErrorReportsTheFileOverTheReadersMessage) {
    home.write("profiles.toml", "[profiles.a]\nport = \"9178\"\n");
    EXPECT_EQ(load_profiles(path).error().report(),
              "parsing " + path.string() +
                  "\n\nCaused by:\n    invalid type for `profiles.a.port` at line 2, column 8: expected an integer");
    home.write("profiles.toml", "[profiles]\na = [\"h\", 1]\n");
    EXPECT_EQ(load_profiles(path).error().causes().at(0),
              "invalid length 2 for `profiles.a` at line 2, column 5, expected struct Profile with 5 elements");
}

TEST(FindProfile, GivenNameWinsOverTheDefaultEvenWhenMissing) {
    Profiles p;
    p.default_profile = "work";
    p.profiles["work"].host = "w";
    p.profiles["home"].host = "h";
    EXPECT_EQ(find_profile(p, "home")->host, "h");
    EXPECT_EQ(find_profile(p, std::nullopt)->host, "w");
    EXPECT_EQ(find_profile(p, "nope"), nullptr);
    EXPECT_EQ(find_profile(p, "Work"), nullptr);
    p.profiles.erase("work");
    EXPECT_EQ(find_profile(p, std::nullopt), nullptr);
}

TEST_F(ProfilesFile, AddSetsTheFirstProfileAsDefaultAndOverwritesOnlyGivenFields) {
    EXPECT_EQ(run(ProfileAdd{.name = "home", .host = "h", .token = "t"}).value(),
              "Profile 'home' saved.\n(Set as default.)\n");
    EXPECT_EQ(run(ProfileAdd{.name = "work", .host = "w"}).value(), "Profile 'work' saved.\n");
    EXPECT_EQ(run(ProfileAdd{.name = "home", .port = 9300}).value(), "Profile 'home' saved.\n(Set as default.)\n");
    EXPECT_EQ(run(ProfileAdd{.name = "home", .tls = true}).value(), "Profile 'home' saved.\n(Set as default.)\n");
    auto p = stored();
    EXPECT_EQ(p.default_profile, "home");
    EXPECT_EQ(p.profiles.at("home"), (Profile{"h", 9300, "t", true, std::nullopt}));
    EXPECT_EQ(p.profiles.at("work"), Profile{.host = "w"});
}

TEST_F(ProfilesFile, AddWithoutDefaultSetsItOnlyWhenOneProfileRemains) {
    ASSERT_TRUE(run(ProfileAdd{.name = "a"}));
    ASSERT_TRUE(run(ProfileAdd{.name = "b"}));
    EXPECT_EQ(run(ProfileRemove{"a"}).value(), "Profile 'a' removed.\n");
    EXPECT_EQ(stored().default_profile, std::nullopt);
    EXPECT_EQ(read_file(path).find("default"), std::string::npos);
    ASSERT_TRUE(run(ProfileAdd{.name = "c"}));
    EXPECT_EQ(stored().default_profile, std::nullopt);
    ASSERT_TRUE(run(ProfileRemove{"c"}));
    EXPECT_EQ(run(ProfileAdd{.name = "b"}).value(), "Profile 'b' saved.\n(Set as default.)\n");
}

TEST_F(ProfilesFile, ListShowsDefaultsTlsAndNodesButNeverTheToken) {
    EXPECT_EQ(run(ProfileList{}).value(), "No profiles saved. Run: vesk profile add <name> --host ... --token ...\n");
    ASSERT_TRUE(run(ProfileAdd{.name = "b", .host = "bh", .token = "secret", .tls = true}));
    ASSERT_TRUE(run(ProfileAdd{.name = "ab", .port = 1, .nodes = std::vector<std::string>{"x:1", "y:2"}}));
    ASSERT_TRUE(run(ProfileAdd{.name = "a"}));
    EXPECT_EQ(run(ProfileList{}).value(),
              "a  127.0.0.1:9178\n"
              "ab  127.0.0.1:1 nodes=x:1,y:2\n"
              "b (default)  bh:9178 tls\n");
}

TEST_F(ProfilesFile, ShowPrintsOnlySetFieldsWithTheTokenMasked) {
    home.write("profiles.toml",
               "default = \"full\"\n[profiles.full]\nhost = \"h\"\nport = 1\ntoken = \"\"\ntls = true\n"
               "nodes = [\"x:1\", \"y:2\"]\n[profiles.plain]\ntls = false\n[profiles.tok]\ntoken = \"s\"\n");
    EXPECT_EQ(run(ProfileShow{}).value(),
              "Profile: full\n  (default)\n  host:  h\n  port:  1\n  token: ****\n  tls:   true\n  nodes: x:1, y:2\n");
    EXPECT_EQ(run(ProfileShow{"plain"}).value(), "Profile: plain\n");
    EXPECT_EQ(run(ProfileShow{"tok"}).value(), "Profile: tok\n  token: ****\n");
}

TEST_F(ProfilesFile, UnknownNamesAndMissingDefaultAreErrors) {
    ASSERT_TRUE(run(ProfileAdd{.name = "a"}));
    ASSERT_TRUE(run(ProfileRemove{"a"}));
    EXPECT_EQ(run(ProfileRemove{"x"}).error().report(), "profile 'x' not found");
    EXPECT_EQ(run(ProfileUse{"x"}).error().report(),
              "profile 'x' not found - run `vesk profile list` to see saved profiles");
    EXPECT_EQ(run(ProfileShow{}).error().report(), "no profile specified and no default set");
    EXPECT_EQ(run(ProfileShow{"x"}).error().report(), "profile 'x' not found");
    ASSERT_TRUE(run(ProfileAdd{.name = "a"}));
    ASSERT_TRUE(run(ProfileAdd{.name = "b"}));
    EXPECT_EQ(run(ProfileUse{"b"}).value(), "Default profile set to 'b'.\n");
    EXPECT_EQ(stored().default_profile, "b");
}

TEST_F(ProfilesFile, ChangesRefuseABrokenFileAndLeaveItAsItWas) {
    const std::string broken = "[profiles.a]\nport = \"oops\"\n";
    home.write("profiles.toml", broken);
    const ProfileCommand changes[] = {ProfileAdd{.name = "b"}, ProfileRemove{"a"}, ProfileUse{"a"}};
    for (const auto& change : changes) {
        auto out = run(change);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "parsing " + path.string());
        EXPECT_EQ(read_file(path), broken);
    }
    EXPECT_EQ(run(ProfileList{}).value(), "No profiles saved. Run: vesk profile add <name> --host ... --token ...\n");
    EXPECT_EQ(run(ProfileShow{"a"}).error().report(), "profile 'a' not found");
}

TEST_F(ProfilesFile, SaveFailureNamesTheFolderItCouldNotCreate) {
    home.write("blocker", "");
    auto blocked = home.file("blocker") / "profiles.toml";
    auto out = profile_command_output(ProfileAdd{.name = "a"}, blocked);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "creating " + blocked.parent_path().string());
    EXPECT_EQ(out.error().causes().size(), 1u);
}

}  // namespace
}  // namespace vesk::cli
