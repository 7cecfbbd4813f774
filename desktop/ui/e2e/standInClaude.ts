// A stand-in Claude Code for the walks where an AI window starts one: the
// agent's side is then what the test drives, through the MCP address the
// window hands it.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect } from "vitest";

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

/**
 * Opens a Claude Code window from the empty AI windows panel, trusts the
 * project's folder when asked, and returns the MCP address the window gave
 * the stand-in.
 */
export async function openStandInWindow(page: Page, agentHome: string): Promise<string> {
  await page.locator(".windows-empty").getByRole("button", { name: "+ Claude Code" }).click();
  const trust = page.getByRole("dialog", { name: "Trust this project's folder?" });
  const config = join(agentHome, "mcp.json");
  await expect.poll(async () => {
    if (await trust.isVisible()) await trust.getByRole("button", { name: "Trust this folder" }).click();
    return existsSync(config);
  }, { timeout: 30_000 }).toBe(true);
  return (Object.values(JSON.parse(readFileSync(config, "utf8")).mcpServers)[0] as { url: string }).url;
}
