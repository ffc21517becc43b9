// Both tool lists against their golden files, and the shape rules the
// clients rely on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/mcp/catalogue.hpp"
#include "cli/mcp/server.hpp"

namespace vesk::mcp {
namespace {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(VESK_MCP_GOLDEN_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// VESK_MCP_WRITE_GOLDEN=1 rewrites the files after a deliberate change.
void maybe_write(const std::string& name, const std::string& text) {
    if (!std::getenv("VESK_MCP_WRITE_GOLDEN")) return;
    std::ofstream(std::string(VESK_MCP_GOLDEN_DIR) + "/" + name) << text;
}

TEST(ToolCatalogues, MatchTheirGoldenFiles) {
    maybe_write("team_tools.json", json::to_pretty(team_tool_catalogue()) + "\n");
    maybe_write("chat_tools.json", json::to_pretty(chat_tool_catalogue()) + "\n");
    EXPECT_EQ(json::to_pretty(team_tool_catalogue()) + "\n", golden("team_tools.json"));
    EXPECT_EQ(json::to_pretty(chat_tool_catalogue()) + "\n", golden("chat_tools.json"));
}

TEST(ToolCatalogues, ToolsWithoutMandatoryArgumentsHaveNoRequiredMember) {
    auto tools = team_tool_catalogue();
    const auto& list = *tools.get<json::Array>();
    ASSERT_EQ(list.size(), 13u);
    for (const auto& tool : list) {
        const auto& name = *member(tool, "name")->get<std::string>();
        const auto* required = member(*member(tool, "inputSchema"), "required");
        bool mandatory = name == "team_send" || name == "team_broadcast" || name == "team_assign" ||
                         name == "team_handoff" || name == "team_report_result" || name == "team_refresh_context";
        EXPECT_EQ(required != nullptr, mandatory) << name;
        EXPECT_EQ(tool.get<json::Object>()->size(), 3u) << name;
    }
}

}  // namespace
}  // namespace vesk::mcp
