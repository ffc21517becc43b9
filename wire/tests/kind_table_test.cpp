// The kinds of groups C and of the session histories all read real bodies,
// and each of them survives the daemon's writer followed by the client's
// reader, for every sample value.

#include <gtest/gtest.h>

#include <string>

#include "wire/body_table.hpp"
#include "wire/records/notification_record.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire {
namespace {

// Group C is kinds 2 and 13 to 64; the session histories are 88 to 97.
bool described_here(std::size_t i) {
    if (i == 2) return true;
    if (i >= 13 && i <= 64) return true;
    return i >= 88 && i <= 97;
}

TEST(GroupCKinds, EveryKindHasADescribedBody) {
    for (std::size_t i = 0; i < KindSet<ServerKind>::count; ++i) {
        if (!described_here(i)) continue;
        auto k = static_cast<ServerKind>(i);
        EXPECT_NE(body_table<ServerKind>()[k].ops, nullptr) << wire_name(k);
    }
}

TEST(GroupCKinds, DaemonWritesAndClientReadsEverySample) {
    std::size_t checked = 0;
    for (std::size_t i = 0; i < KindSet<ServerKind>::count; ++i) {
        if (!described_here(i)) continue;
        const auto& entry = body_table<ServerKind>()[static_cast<ServerKind>(i)];
        ASSERT_NE(entry.samples, nullptr);
        for (const auto& m : entry.samples()) {
            std::string frame = write_server_message(m);
            ASSERT_TRUE(frame.starts_with(R"({"type":")" + std::string(wire_name(m.kind())) + "\"")) << frame;
            auto back = parse_server_message(frame);
            ASSERT_TRUE(back) << frame << ": " << back.error().text;
            EXPECT_EQ(back->kind(), m.kind()) << frame;
            EXPECT_EQ(*back, m) << frame;
            ++checked;
        }
    }
    EXPECT_GT(checked, 2 * 62u);
}

// McpServerInfo travels in a group B kind; its reader is checked on its own.
TEST(McpServerInfoRecord, ReadsItsScopeStrictly) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"n","scope":{"project":null},"transport":"stdio","detail":"d","command":"x"})",
         R"(McpServerInfo { name: "n", scope: Project, transport: "stdio", detail: "d" })"},
        {R"({"name":"n","scope":"global","transport":"t","detail":"d"})",
         "unknown variant `global`, expected one of `user`, `project`, `workspace`"},
        {R"({"name":"n","scope":"user","transport":"t"})", "missing field `detail`"},
        {R"(["n","user","t"])", "invalid length 3, expected struct McpServerInfo with 4 elements"},
        {R"(["n","user","t","d",1])", "invalid length 5, expected 4 elements in sequence"},
    };
    for (const auto& [text, expected] : cases) {
        auto r = read_json<McpServerInfo>(text);
        EXPECT_EQ(r ? diagnostic_text(*r) : r.error().message(), expected) << text;
    }
}

}  // namespace
}  // namespace vesk::wire
