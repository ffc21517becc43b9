#include "daemon/server/auth.hpp"
#include "daemon/projects/files.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Auth, NodeAndClusterTokensMatchAndNothingElse) {
    DaemonConfig c;
    c.token = "node-secret";
    EXPECT_EQ(match_token(c, "node-secret"), TokenMatch::node);
    EXPECT_EQ(match_token(c, "node-secreT"), TokenMatch::none);
    EXPECT_EQ(match_token(c, "node-secret "), TokenMatch::none);
    EXPECT_EQ(match_token(c, ""), TokenMatch::none);
    c.cluster = ClusterSettings{};
    EXPECT_EQ(match_token(c, ""), TokenMatch::none);  // an empty cluster token is no token
    c.cluster->cluster_token = "shared";
    EXPECT_EQ(match_token(c, "shared"), TokenMatch::cluster);
    c.token = "";
    EXPECT_EQ(match_token(c, ""), TokenMatch::none);
    EXPECT_TRUE(secrets_equal("abc", "abc"));
    EXPECT_FALSE(secrets_equal("abc", "abcd"));
}

TEST(NodeId, MadeOnceThenKeptUnlessTheConfigNamesOne) {
    testing::TempDir dir;
    DaemonConfig c;
    auto first = stable_node_id(c, dir / "data");
    ASSERT_TRUE(first);
    EXPECT_TRUE(Uuid::parse(*first));
    EXPECT_EQ(stable_node_id(c, dir / "data"), first);
    c.cluster = ClusterSettings{.node_id = "configured"};
    EXPECT_EQ(stable_node_id(c, dir / "data"), "configured");
}

TEST(LogTail, LastLinesOfAFile) {
    testing::TempDir dir;
    std::ofstream(dir / "veskd.log") << "one\ntwo\nthree\n";
    EXPECT_EQ(tail_of_file(dir / "veskd.log", 2), (std::vector<std::string>{"two", "three"}));
    EXPECT_FALSE(tail_of_file(dir / "missing.log", 2));
}

TEST(Attachments, StoredUnderTheSessionWithoutEscapingOrReplacing) {
    testing::TempDir dir;
    auto session = Uuid::random_v4();
    struct Case {
        const char* filename;
        const char* stored_name;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "notes.txt"},
        {"notes.txt", "notes-1.txt"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\shot.png", "shot.png"},
        {"line\nbreak", "line_break"},
    };
    for (const auto& c : cases) {
        auto path = save_attachment(dir.path(), session, c.filename, "data");
        ASSERT_TRUE(path) << c.filename << ": " << path.error().report();
        EXPECT_EQ(*path, std::filesystem::absolute(dir / session.to_string() / c.stored_name)) << c.filename;
        EXPECT_EQ(read(*path), "data");
    }
    for (auto bad : {"", ".", "..", "dir/"}) EXPECT_FALSE(save_attachment(dir.path(), session, bad, "x")) << bad;
    auto big = save_attachment(dir.path(), session, "big", std::string(max_attachment_bytes + 1, 'x'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "attachment exceeds 10 MB limit");
    EXPECT_TRUE(save_attachment(dir.path(), session, "exact", std::string(max_attachment_bytes, 'x')));
}

}  // namespace
}  // namespace vesk::daemon
