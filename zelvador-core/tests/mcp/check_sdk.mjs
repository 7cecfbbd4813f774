// Talks to the bridge's MCP server with the official client over Streamable
// HTTP: initialize, tools/list, then each tools/call named on the command
// line as name=JSON arguments. Prints one JSON object with what it saw.
// MCP_BEARER, when set, goes as the bearer token, as Codex sends the one it
// is handed in its environment.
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
  const out = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: (await client.listTools()).tools.map((t) => t.name),
    calls: [],
  };
  for (const call of calls) {
    const at = call.indexOf("=");
    const name = at < 0 ? call : call.slice(0, at);
    const args = at < 0 ? {} : JSON.parse(call.slice(at + 1));
    const result = await client.callTool({ name, arguments: args });
    out.calls.push({ name, isError: result.isError, text: result.content.map((c) => c.text).join("") });
  }
  out.ping = await client.ping();
  await client.close();
  console.log(JSON.stringify(out));
} catch (e) {
  console.log(JSON.stringify({ failure: String(e && e.stack ? e.stack : e) }));
  process.exitCode = 1;
}
