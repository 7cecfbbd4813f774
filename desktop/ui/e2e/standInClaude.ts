// A stand-in Claude Code for the walks where an AI window starts one: the
// agent's side is then what the test drives, through the MCP address the
// window hands it.
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * Writes `claude` into HOME/bin. As the window starts it, it keeps the MCP
 * server file it is given as AGENT/mcp.json, its process id in AGENT/pid
 * (to see when the window ends), and every line typed into its terminal in
 * AGENT/typed.log. Returns both folders; the caller puts `bin` on PATH.
 */
export function writeStandInClaude(home: string): { bin: string; agentHome: string } {
  const agentHome = join(home, "agent");
  const bin = join(home, "bin");
  mkdirSync(agentHome, { recursive: true });
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "claude"), [
    "#!/bin/sh",
    'while [ $# -gt 0 ]; do',
    // Whole or not at all: the test reads it as soon as it is there.
    `  [ "$1" = "--mcp-config" ] && cp "$2" '${agentHome}/mcp.part' && mv '${agentHome}/mcp.part' '${agentHome}/mcp.json'`,
    "  shift",
    "done",
    `printf '%s' $$ > '${agentHome}/pid'`,
    "printf 'READY\\n'",
    `while IFS= read -r line; do printf '%s\\n' "$line" >> '${agentHome}/typed.log'; done`,
    "",
  ].join("\n"));
  chmodSync(join(bin, "claude"), 0o755);
  return { bin, agentHome };
}
