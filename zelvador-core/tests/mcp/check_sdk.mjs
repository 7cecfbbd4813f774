// Talks to the bridge's MCP server with the official client over Streamable
// HTTP: initialize, tools/list, then each tools/call named on the command
// line as name=JSON arguments. Prints one JSON object with what it saw.
// MCP_BEARER, when set, goes as the bearer token, as Codex sends the one it
// is handed in its environment. MCP_FULL, when set, adds the whole tool
// definitions and each call's content items.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, ...calls] = process.argv.slice(2);
const client = new Client({ name: "quorvane-check", version: "1.0.0" });
const bearer = process.env.MCP_BEARER;
const transport = new StreamableHTTPClientTransport(
  new URL(url),
  bearer ? { requestInit: { headers: { Authorization: `Bearer ${bearer}` } } } : undefined,
);
try {
  await client.connect(transport);
  const listed = (await client.listTools()).tools;
  const out = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: listed.map((t) => t.name),
    calls: [],
  };
  if (process.env.MCP_FULL) out.definitions = listed;
  for (const call of calls) {
    const at = call.indexOf("=");
    const name = at < 0 ? call : call.slice(0, at);
    const args = at < 0 ? {} : JSON.parse(call.slice(at + 1));
    // A build in Blender on a busy machine can outlast the SDK's own minute;
    // callers give the whole run five.
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 300_000 });
    const seen = { name, isError: result.isError, text: result.content.map((c) => c.text ?? "").join("") };
    if (process.env.MCP_FULL) seen.content = result.content;
    out.calls.push(seen);
  }
  out.ping = await client.ping();
  await client.close();
  console.log(JSON.stringify(out));
} catch (e) {
  console.log(JSON.stringify({ failure: String(e && e.stack ? e.stack : e) }));
  process.exitCode = 1;
}
