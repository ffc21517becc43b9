// The MCP loop over in-memory streams: each case is the input text and the
// exact output lines it must produce.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/mcp/server.hpp"

namespace vesk::mcp {
namespace {

ServerDefinition stub_spec() {
    ServerDefinition definition;
    definition.server_name = "vesk-team";
    definition.log_module = "vesk::mcp";
    definition.unparseable_log = "mcp: dropping unparseable line";
    definition.catalogue = [] { return json::Value(json::Array{json::Object{{"name", "stub"}}}); };
    definition.call_tool = [](const std::string& name, const json::Value& arguments) -> Result<std::string> {
        if (name == "ok") return json::to_compact(arguments);
        return std::unexpected(Error("boom", {"first cause", "second cause"}));
    };
    return definition;
}

struct Run {
    Status status;
    std::string out;
};

Run serve(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    auto status = run_mcp_loop(in, out, stub_spec());
    return {status, out.str()};
}

TEST(McpLoop, AnswersEachRequestLineWithOneLine) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        {"version echoed", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"vesk-team","version":"1.14.2"}}})" "\n"},
        {"version not a string", R"({"id":1,"method":"initialize","params":{"protocolVersion":7}})" "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vesk-team","version":"1.14.2"}}})" "\n"},
        {"initialize without params", R"({"id":2,"method":"initialize"})" "\n",
         R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vesk-team","version":"1.14.2"}}})" "\n"},
        {"null id", R"({"id":null,"method":"ping"})" "\n", R"({"id":null,"jsonrpc":"2.0","result":{}})" "\n"},
        {"string id", R"({"id":"a-1","method":"ping"})" "\n", R"({"id":"a-1","jsonrpc":"2.0","result":{}})" "\n"},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", ""},
        {"batch is no object", R"([{"id":1,"method":"ping"}])" "\n", ""},
        {"blank lines", "\n   \n\t\n", ""},
        {"two values on one line", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})" "\n", ""},
        {"not json", "hello\n", ""},
        {"CR LF", "{\"id\":3,\"method\":\"ping\"}\r\n", R"({"id":3,"jsonrpc":"2.0","result":{}})" "\n"},
        {"last line without newline", R"({"id":4,"method":"ping"})", R"({"id":4,"jsonrpc":"2.0","result":{}})" "\n"},
        {"method not found", R"({"id":5,"method":"resources/list"})" "\n",
         R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":5,"jsonrpc":"2.0"})" "\n"},
        {"method a number", R"({"id":6,"method":7})" "\n",
         R"({"error":{"code":-32601,"message":"method not found: "},"id":6,"jsonrpc":"2.0"})" "\n"},
        {"tools/list", R"({"id":7,"method":"tools/list"})" "\n",
         R"({"id":7,"jsonrpc":"2.0","result":{"tools":[{"name":"stub"}]}})" "\n"},
        {"tool text", R"({"id":8,"method":"tools/call","params":{"name":"ok","arguments":{"b":1,"a":2}}})" "\n",
         R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":2,\"b\":1}","type":"text"}],"isError":false}})" "\n"},
        {"tool without arguments gets an empty object", R"({"id":9,"method":"tools/call","params":{"name":"ok"}})" "\n",
         R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false}})" "\n"},
        {"tool failure is a result", R"({"id":10,"method":"tools/call"})" "\n",
         R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"error: boom: first cause: second cause","type":"text"}],"isError":true}})" "\n"},
        {"order kept", R"({"id":1,"method":"ping"})" "\n" R"({"method":"x"})" "\n" R"({"id":2,"method":"ping"})" "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n" R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n"},
    };
    for (const auto& c : cases) {
        auto run = serve(c.input);
        EXPECT_TRUE(run.status) << c.name;
        EXPECT_EQ(run.out, c.output) << c.name;
    }
}

TEST(McpLoop, InvalidUtf8EndsTheServerAfterEarlierAnswers) {
    auto run = serve(std::string(R"({"id":1,"method":"ping"})") + "\n\xff\xfe\n" + R"({"id":2,"method":"ping"})" "\n");
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.out, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
}

TEST(McpLoop, FailedWriteEndsTheServer) {
    std::istringstream in(R"({"id":1,"method":"ping"})" "\n");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(run_mcp_loop(in, out, stub_spec()));
}

}  // namespace
}  // namespace vesk::mcp
