// Spawns `vesk <server> mcp` through the SDK's stdio transport, lists the
// tools, makes the given calls and prints one JSON summary line:
// {"server": ..., "tools": [names], "results": [{"isError": b, "text": t}]}.
//
//   node client.mjs <vesk program> <team|chat> '<[{"name":..,"arguments":{..}}]>'
// The environment is passed on to the server.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, server, callsJson] = process.argv.slice(2);
const calls = JSON.parse(callsJson ?? "[]");

const transport = new StdioClientTransport({
  command: program,
  args: [server, "mcp"],
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "vesk-sdk-test", version: "1.0.0" });
await client.connect(transport);

const info = client.getServerVersion();
const listed = await client.listTools();
const results = [];
for (const call of calls) {
  const r = await client.callTool({ name: call.name, arguments: call.arguments ?? {} });
  results.push({ isError: r.isError === true, text: r.content.map((c) => c.text).join("") });
}
await client.close();
console.log(JSON.stringify({ server: info?.name, tools: listed.tools.map((t) => t.name), results }));
