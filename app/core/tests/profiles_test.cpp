// The profile commands and profiles.json: the saved text, the forgiving
// load of older forms, the strict reading of the front end's record, and
// tokens sealed at rest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/core/profiles.hpp"
#include "app/core/tests/harness.hpp"
#include "app/core/token_vault.hpp"
#include "util/files.hpp"
#include "util/testing/fake_daemon.hpp"

namespace vesk::app {
namespace {

using testing::connect_args;
using testing::Harness;

std::string file_text(const std::filesystem::path& p) { return read_whole_file(p).value_or("<missing>"); }

TEST(ProfileCommands, AddUpdateRemoveAndTheSavedText) {
    Harness h;
    EXPECT_EQ(h.ok("get_profiles"), "[]");
    h.ok("save_profile", R"({"profile":{"name":"home","token":"secret-1","is_default":true,"addresses":["10.0.0.5:9178","nodeb"]}})");
    h.ok("save_profile", R"({"profile":{"name":"work","token":"secret-2","is_default":true,"use_tls":true,"updated_at":17,
        "cluster_token":"ct","nodes":[{"address":"w:1","node_id":"n1","display_name":"","iroh_endpoint_id":"e"}]}})");
    // Saving "home" again replaces it in place; "work" stays the only default.
    h.ok("save_profile", R"({"profile":{"name":"home","token":"secret-3","is_default":false,"addresses":["10.0.0.5:9178"]}})");
    EXPECT_EQ(h.ok("get_profiles"),
              R"([{"name":"home","nodes":[{"node_id":"","display_name":null,"address":"10.0.0.5:9178","addresses":[]}],)"
              R"("token":"secret-3","is_default":false,"use_tls":false,"updated_at":0},)"
              R"({"name":"work","nodes":[{"node_id":"n1","display_name":"","address":"w:1","addresses":[],"iroh_endpoint_id":"e"}],)"
              R"("token":"secret-2","is_default":true,"use_tls":true,"updated_at":17,"cluster_token":"ct"}])");

    // The file has the same members, pretty, with the tokens sealed.
    std::string saved = file_text(h.profiles_file());
    EXPECT_EQ(saved.find("secret-"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"ct\""), std::string::npos) << saved;
    auto vault = TokenVault::open(h.dir() / "data" / "profile.key");
    ASSERT_TRUE(vault);
    auto reloaded = load_profiles(h.profiles_file(), *vault);
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0].token, "secret-3");
    EXPECT_EQ(reloaded[1].cluster_token, "ct");
    for (auto& p : reloaded) {
        p.token = "T";
        if (p.cluster_token) p.cluster_token = "C";
    }
    EXPECT_EQ(profiles_file_text(reloaded), R"([
  {
    "name": "home",
    "nodes": [
      {
        "node_id": "",
        "display_name": null,
        "address": "10.0.0.5:9178",
        "addresses": []
      }
    ],
    "token": "T",
    "is_default": false,
    "use_tls": false,
    "updated_at": 0
  },
  {
    "name": "work",
    "nodes": [
      {
        "node_id": "n1",
        "display_name": "",
        "address": "w:1",
        "addresses": [],
        "iroh_endpoint_id": "e"
      }
    ],
    "token": "T",
    "is_default": true,
    "use_tls": true,
    "updated_at": 17,
    "cluster_token": "C"
  }
])");
    struct stat st {};
    ASSERT_EQ(::stat(h.profiles_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((h.dir() / "data" / "profile.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Rename and delete.
    struct Case {
        const char* args;
        std::optional<std::string> error;
    } renames[] = {
        {R"({"oldName":"home","newName":" \t\n"})", "Name cannot be empty"},
        {R"({"oldName":"home","newName":" work "})", "A profile named \"work\" already exists"},
        {R"({"oldName":"nope","newName":"work"})", "A profile named \"work\" already exists"},
        {R"({"oldName":"nope","newName":"x"})", "Profile \"nope\" not found"},
        {R"({"oldName":" home","newName":"x"})", "Profile \" home\" not found"},
        {R"({"oldName":"home","newName":"  house  "})", std::nullopt},
        {R"({"oldName":"house","newName":"house"})", std::nullopt},
    };
    for (const auto& c : renames) {
        auto a = h.call("rename_profile", c.args);
        if (c.error) {
            ASSERT_FALSE(a) << c.args;
            EXPECT_EQ(a.error(), *c.error) << c.args;
        } else {
            EXPECT_TRUE(a) << c.args << ": " << a.error();
        }
    }
    h.ok("delete_profile", R"({"name":"work"})");
    h.ok("delete_profile", R"({"name":"missing"})");
    EXPECT_EQ(h.ok("get_profiles"),
              R"([{"name":"house","nodes":[{"node_id":"","display_name":null,"address":"10.0.0.5:9178","addresses":[]}],)"
              R"("token":"secret-3","is_default":false,"use_tls":false,"updated_at":0}])");
}

TEST(ProfileCommands, StrictReadingOfTheProfileArgument) {
    Harness h;
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"profile":{"name":"a","is_default":true}})",
         "invalid args `profile` for command `save_profile`: missing field `token`"},
        {R"({"profile":{"name":"a","token":"t"}})",
         "invalid args `profile` for command `save_profile`: missing field `is_default`"},
        {R"({"profile":["a"]})",
         "invalid args `profile` for command `save_profile`: invalid length 3, expected struct ConnectionProfile with 8 elements"},
        {R"({"profile":{"name":"a","token":"t","is_default":true,"updated_at":-5}})",
         "invalid args `profile` for command `save_profile`: invalid value: integer `-5`, expected u64"},
        {R"({})", "command save_profile missing required key profile"},
    };
    for (const auto& c : cases) {
        auto a = h.call("save_profile", c.args);
        ASSERT_FALSE(a) << c.args;
        EXPECT_EQ(a.error(), c.error) << c.args;
    }
    EXPECT_EQ(h.ok("get_profiles"), "[]");
    // The page's value is a map: of a member given twice, the later stands.
    h.ok("save_profile", R"({"profile":{"name":"a","token":"t","token":"u","is_default":true}})");
    EXPECT_NE(h.ok("get_profiles").find(R"("token":"u")"), std::string::npos);
}

// The cluster's status teaches the saved profiles the other addresses of
// the nodes they know; the profiles keep addresses in their nodes, and that
// is where the new ones land, on disk too.
TEST(ProfileMerge, ClusterStatusReachesTheProfilesNodes) {
    using namespace vesk::testing;
    constexpr const char* status = R"({"type":"cluster_status","cluster":{"node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","peers":[)"
        R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","role":"leader","address":"10.0.0.5:9178","peer_address":"10.0.0.5:9179","addresses":["192.168.1.5:9178","127.0.0.1:9178","10.0.0.5:9178"]},)"
        R"({"id":"77e55044-10b1-426f-9247-bb680e5fe0c8","role":"leader","address":"10.0.0.9:9178","peer_address":"10.0.0.9:7000","addresses":["[::1]:9178"]},)"
        R"({"id":"87e55044-10b1-426f-9247-bb680e5fe0c8","role":"leader","address":"localhost:9178","peer_address":"x:1","addresses":["127.0.0.1:1"]}]}})";
    FakeDaemon fake({{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame(), send_text(status)}});
    Harness h;
    h.ok("save_profile", R"({"profile":{"name":"home","token":"t","is_default":true,"addresses":["10.0.0.5:9178"]}})");
    h.ok("save_profile", R"({"profile":{"name":"work","token":"t","is_default":false,"nodes":[)"
                         R"({"node_id":"b","address":"w:1","addresses":["10.0.0.9:9178"]},{"node_id":"c","address":"[::1]:9178"}]}})");
    h.ok("save_profile", R"({"profile":{"name":"other","token":"t","is_default":false,"addresses":["elsewhere:1"]}})");
    h.ok("connect", connect_args(fake.address(), "t"));
    ASSERT_TRUE(h.host.wait_for("vesk:cluster-status"));
    const std::string expected =
        R"([{"name":"home","nodes":[{"node_id":"","display_name":null,"address":"10.0.0.5:9178","addresses":["192.168.1.5:9178"]}],)"
        R"("token":"t","is_default":true,"use_tls":false,"updated_at":0},)"
        R"({"name":"work","nodes":[{"node_id":"b","display_name":null,"address":"w:1","addresses":["[::1]:9178","10.0.0.9:9178"]},)"
        R"({"node_id":"c","display_name":null,"address":"[::1]:9178","addresses":["10.0.0.9:9178"]}],)"
        R"("token":"t","is_default":false,"use_tls":false,"updated_at":0},)"
        R"({"name":"other","nodes":[{"node_id":"","display_name":null,"address":"elsewhere:1","addresses":[]}],)"
        R"("token":"t","is_default":false,"use_tls":false,"updated_at":0}])";
    EXPECT_EQ(h.ok("get_profiles"), expected);
    auto vault = TokenVault::open(h.dir() / "data" / "profile.key");
    ASSERT_TRUE(vault);
    EXPECT_EQ(profiles_compact_text(load_profiles(h.profiles_file(), *vault)), expected);
}

TEST(ProfileStore, ForgivingLoadOfOlderForms) {
    vesk::testing::TempDir dir;
    auto vault = TokenVault::open(dir / "key");
    ASSERT_TRUE(vault);
    struct Case {
        const char* file;
        std::vector<std::vector<std::string>> node_addresses;  // per loaded profile
    } cases[] = {
        {"[]", {}},
        {"{\"name\":\"a\"}", {}},
        {"not json", {}},
        {"\xEF\xBB\xBF[]", {}},
        {R"([{"name":"a"},{"name":"b","token":"t","host":"10.0.0.5","port":9000},{"token":"t"}])", {{"10.0.0.5:9000"}}},
        {R"([{"name":"b","token":"t"}])", {{"127.0.0.1:9178"}}},
        {R"([{"name":"b","token":"t","nodes":["127.0.0.1:9178","nodeb:9000"]}])", {{"127.0.0.1:9178", "nodeb:9000"}}},
        {R"([{"name":"b","token":"t","addresses":["x:1","y:2"]}])", {{"x:1", "y:2"}}},
        {R"([{"name":"b","token":"t","updated_at":1.0,"nodes":[{"address":"z:3","iroh_endpoint_id":""},{"node_id":"x"}]}])",
         {{"z:3"}}},
    };
    for (const auto& c : cases) {
        auto path = dir / "profiles.json";
        ASSERT_TRUE(write_file_atomically(path, c.file, 0600));
        auto loaded = load_profiles(path, *vault);
        ASSERT_EQ(loaded.size(), c.node_addresses.size()) << c.file;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            std::vector<std::string> got;
            for (const auto& n : loaded[i].nodes) {
                got.push_back(n.address);
                EXPECT_FALSE(n.iroh_endpoint_id) << c.file;
            }
            EXPECT_EQ(got, c.node_addresses[i]) << c.file;
            EXPECT_EQ(loaded[i].updated_at, 0u) << c.file;
            EXPECT_TRUE(loaded[i].addresses.empty());
        }
    }
}

TEST(ProfileStore, PlainTokensOfOlderFilesAreSealedAtTheNextSave) {
    vesk::testing::TempDir dir;
    auto vault = TokenVault::open(dir / "key");
    ASSERT_TRUE(vault);
    auto path = dir / "profiles.json";
    ASSERT_TRUE(write_file_atomically(path, R"([{"name":"a","token":"plain-token","is_default":true}])", 0644));
    auto loaded = load_profiles(path, *vault);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].token, "plain-token");
    ASSERT_TRUE(save_profiles(path, loaded, *vault));
    auto text = file_text(path);
    EXPECT_EQ(text.find("plain-token"), std::string::npos);
    EXPECT_NE(text.find(sealed_token_prefix), std::string::npos);
    EXPECT_EQ(load_profiles(path, *vault)[0].token, "plain-token");
    // Another user's key does not open them.
    auto other = TokenVault::open(dir / "other-key");
    EXPECT_EQ(load_profiles(path, *other)[0].token, "");
}

TEST(ProfileStore, ProfilesPathVariable) {
    vesk::testing::TempDir dir;
    auto target = dir / "deep" / "folder" / "p.json";
    ::setenv("VESK_PROFILES_PATH", target.c_str(), 1);
    ::unsetenv("TORMIL_PROFILES_PATH");
    EXPECT_EQ(profiles_path(dir / "config"), target);
    auto vault = TokenVault::open(dir / "key");
    ASSERT_TRUE(save_profiles(profiles_path(dir / "config"), {}, *vault));
    EXPECT_EQ(file_text(target), "[]");
    ::setenv("TORMIL_PROFILES_PATH", "", 1);
    EXPECT_EQ(profiles_path(dir / "config"), std::filesystem::path());
    EXPECT_FALSE(save_profiles(profiles_path(dir / "config"), {}, *vault));
    ::unsetenv("VESK_PROFILES_PATH");
    ::unsetenv("TORMIL_PROFILES_PATH");
    EXPECT_EQ(profiles_path(dir / "config"), dir / "config" / "profiles.json");
}

// A tunnel address's relay comes from the first node with that endpoint, in
// the connection's own profile when it has one; a node without a relay gives none.
TEST(ProfileStore, NodeByTunnelEndpoint) {
    auto node = [](std::string id, std::optional<std::string> endpoint, std::optional<std::string> relay) {
        NodeEntry n;
        n.node_id = std::move(id);
        n.iroh_endpoint_id = std::move(endpoint);
        n.iroh_relay_url = std::move(relay);
        return n;
    };
    std::vector<ConnectionProfile> profiles(2);
    profiles[0].name = "a";
    profiles[0].nodes = {node("a0", std::nullopt, "https://r0"), node("a1", "E", std::nullopt), node("a2", "E", "https://r2")};
    profiles[1].name = "b";
    profiles[1].nodes = {node("b0", "E", "https://rb"), node("b1", "F", "https://rf")};
    struct Case {
        std::optional<std::string> profile;
        std::string endpoint;
        const char* node;  // none: no match
    } cases[] = {
        {std::nullopt, "E", "a1"}, {"b", "E", "b0"}, {"a", "F", nullptr}, {std::nullopt, "F", "b1"},
        {"c", "E", nullptr}, {std::nullopt, "e", nullptr},
    };
    for (const auto& c : cases) {
        const NodeEntry* found = find_node_client_by_key(profiles, c.profile, c.endpoint);
        if (!c.node) {
            EXPECT_EQ(found, nullptr) << c.endpoint;
        } else {
            ASSERT_NE(found, nullptr) << c.endpoint;
            EXPECT_EQ(found->node_id, c.node);
        }
    }
}

}  // namespace
}  // namespace vesk::app
