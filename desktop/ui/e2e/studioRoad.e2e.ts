// The Studio road from the UI, against the real backend and the real plugin
// sources running in the Studio mock: pair, link, allow Studio script writes
// in the agent panel, read the source of the script selected in Studio, let
// the demo propose a change to it, apply it in Studio and undo it there. A
// stand-in coding tool in an AI window hands over the MCP address, where the
// official MCP client's edit_script is refused while writes are off and
// edits once they are on.
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, answerInPage, cannotRun, freeBridgeRange, invokeCli, openProject, showTab, startSession, writeInstallKey, type Session } from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const run = promisify(execFile);
const MCP_CLIENT = join(import.meta.dirname, "..", "..", "..", "zelvador-core", "tests", "mcp");
const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("create_project", "apply_studio_changeset", "undo_studio_changeset", "set_studio_writes", "open_agent_window") ||
    noStudioMock() ||
    (existsSync(join(MCP_CLIENT, "node_modules", "@modelcontextprotocol")) ? "" : "the MCP client is missing: run scripts/setup.sh");
if (why) console.warn(`Studio road skipped: ${why}`);

// Two scripts made in Studio: the one the demo changes, and the one the agent edits through MCP.
const PLACE = String.raw`
local sss = game:GetService("ServerScriptService")
local lava = Instance.new("Script")
lava.Name = "Lava"
lava.Source = "print('lava')\n"
lava.Parent = sss
local tool = Instance.new("Script")
tool.Name = "Tool"
tool.Source = "print(a)\n"
tool.Parent = sss
`;
const ORIGINAL = "print('lava')\n";
const DEMO_EDIT = `-- Reviewed by the Quorvane offline demo provider\n${ORIGINAL}`;

/** A stand-in codex that writes down how it was started, then waits. */
function standInCodex(env: NodeJS.ProcessEnv): string {
  const bin = join(env.HOME!, "stand-in");
  const seen = join(env.HOME!, "codex-args.txt");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "codex"), `#!/bin/sh\n{ for a in "$@"; do printf '%s\\n' "$a"; done; printf 'token=%s\\n' "$QUORVANE_STUDIO_MCP_TOKEN"; } > '${seen}.part' && mv '${seen}.part' '${seen}'\necho READY\nexec cat >/dev/null\n`);
  chmodSync(join(bin, "codex"), 0o755);
  env.PATH = `${bin}:/usr/bin:/bin`;
  return seen;
}

/** One tools/call through the official MCP client, while the mock in this process keeps serving. */
async function mcpCall(mcp: { url: string; token: string }, name: string, args: unknown): Promise<{ isError: boolean; text: string }> {
  const { stdout } = await run(process.execPath, ["check_sdk.mjs", mcp.url, `${name}=${JSON.stringify(args)}`], {
    cwd: MCP_CLIENT, encoding: "utf8", timeout: 60_000, env: { ...process.env, MCP_BEARER: mcp.token },
  });
  const seen = JSON.parse(stdout);
  if (seen.failure) throw new Error(seen.failure);
  return { isError: !!seen.calls[0].isError, text: seen.calls[0].text };
}

const source = (studio: StudioMock, name: string) => studio.value<string>(`game:GetService("ServerScriptService")["${name}"].Source`);

describe.skipIf(why !== "")("the Studio road", () => {
  let s: Session;
  let studio: StudioMock | null = null;
  let installKey = "";
  let base = 0;
  let argsFile = "";

  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        argsFile = standInCodex(env);
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("pairs the plugin from Studio and links the place to the project", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
    // The user answers the plugin's question in Studio's corner.
    const notice = 'game:GetService("CoreGui"):FindFirstChild("QuorvaneConnectNotice")';
    await expect.poll(() => studio!.value(`${notice} ~= nil and ${notice}.Enabled`), { timeout: 30_000 }).toBe(true);
    await studio.lua(`${notice}.Card.Accept.Activated:Fire()`);
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });

    // A connected plugin is an installed one, and the count holds still while nothing changes.
    const chip = page.locator(".studio-chip");
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Connect Studio · 2/3");
    const seen = new Set<string>();
    for (let i = 0; i < 12; i++) {
      seen.add((await chip.textContent()) ?? "");
      await page.waitForTimeout(500);
    }
    expect([...seen]).toEqual(["Connect Studio · 2/3"]);
    await chip.click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.getByText("Studio plugin installed").waitFor();
    expect(await drawer.getByText("Install the Studio plugin").count()).toBe(0);
    await drawer.getByRole("button", { name: "Close" }).click();

    await page.getByRole("button", { name: "Link it to Lava Run" }).click({ timeout: 30_000 });
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Studio connected");
    expect(await studio.errors()).toBe("");
  }, 120_000);

  it("refuses an agent's MCP edit while Studio script writes are off, and edits once they are on", async () => {
    const { page } = s;
    await showTab(page, "AI windows");
    await page.locator(".windows-empty").getByRole("button", { name: "+ Codex" }).click();
    const notice = page.getByRole("dialog", { name: "Before you start an AI" });
    await notice.getByRole("checkbox", { name: "Trust this project's folder" }).check();
    await notice.getByRole("button", { name: "I understand, continue" }).click();
    await expect.poll(() => existsSync(argsFile) && readFileSync(argsFile, "utf8"), { timeout: 20_000 }).toContain("mcp_servers");
    // Codex is handed the address on its command line and the token in its environment.
    const seen = readFileSync(argsFile, "utf8");
    const mcp = { url: /url="?(http:\/\/127\.0\.0\.1:\d+\/mcp[^\s"]*)/.exec(seen)![1], token: /^token=(.*)$/m.exec(seen)![1] };
    expect(mcp.token).not.toBe("");
    expect(seen.split("\n").filter((l) => !l.startsWith("token=")).join("\n")).not.toContain(mcp.token);

    const edit = { path: "ServerScriptService.Tool", old_text: "print(a)", new_text: "print(b)" };
    const refused = await mcpCall(mcp, "edit_script", edit);
    expect(refused.isError).toBe(true);
    expect(refused.text).toContain("writes are off");
    expect(await source(studio!, "Tool")).toBe("print(a)\n");

    await page.getByRole("button", { name: "Agent settings" }).first().click();
    const drawer = page.getByRole("dialog", { name: "Agent settings" });
    const writes = drawer.getByRole("checkbox", { name: "Allow Studio script writes" });
    expect(await writes.isChecked()).toBe(false);
    await writes.click();
    expect(await answerInPage(page)).toContain("Enable Studio script writes?");
    await expect.poll(() => writes.isChecked()).toBe(true);

    const edited = await mcpCall(mcp, "edit_script", edit);
    expect(edited).toEqual({ isError: false, text: "Edited ServerScriptService.Tool (1 replacement)." });
    expect(await source(studio!, "Tool")).toBe("print(b)\n");
  }, 120_000);

  it("reads the selected script, applies the demo's change in Studio and undoes it", async () => {
    const { page } = s;
    const drawer = page.getByRole("dialog", { name: "Agent settings" });
    await studio!.lua(`mock.select({ game:GetService("ServerScriptService").Lava })`);
    await drawer.getByText("Selected in Studio: Lava").waitFor({ timeout: 20_000 });
    await drawer.getByRole("button", { name: "Read source" }).click();
    await drawer.getByText("Script source loaded: Lava (1 line).").waitFor({ timeout: 30_000 });
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "studio-agent-panel.png") });
    await drawer.getByRole("button", { name: "Close" }).click();

    await showTab(page, "Agent chat");
    await page.getByRole("textbox").last().fill("Review the lava script");
    await page.getByRole("button", { name: "Send" }).click();
    const card = page.locator(".changeset-card").last();
    await card.getByText("ServerScriptService.Lava").waitFor({ timeout: 30_000 });
    await card.getByRole("button", { name: "Review changes" }).click();

    // With writes switched off in the Studio drawer the bridge refuses, and the change set stays proposed.
    await page.locator(".studio-chip").click();
    const studioDrawer = page.getByRole("dialog", { name: "Roblox Studio" });
    const writes = studioDrawer.getByRole("checkbox", { name: "Allow Studio script writes" });
    expect(await writes.isChecked()).toBe(true);
    await writes.click();
    await expect.poll(() => writes.isChecked()).toBe(false);
    await studioDrawer.getByRole("button", { name: "Close" }).click();
    const review = page.getByRole("region", { name: "Review" });
    await review.getByRole("button", { name: "Apply to Studio" }).click();
    await review.getByText('Studio script writes are disabled for this project. Enable "Allow Studio script writes" first.').waitFor();
    expect(await review.locator(".review-row.open .badge").first().textContent()).toBe("proposed");
    expect(await source(studio!, "Lava")).toBe(ORIGINAL);

    // Switched on again in the agent panel, which shows what the drawer set.
    await page.getByRole("button", { name: "Agent settings" }).first().click();
    const panelWrites = page.getByRole("dialog", { name: "Agent settings" }).getByRole("checkbox", { name: "Allow Studio script writes" });
    expect(await panelWrites.isChecked()).toBe(false);
    await panelWrites.click();
    await answerInPage(page);
    await expect.poll(() => panelWrites.isChecked()).toBe(true);
    await page.getByRole("dialog", { name: "Agent settings" }).getByRole("button", { name: "Close" }).click();

    await review.getByRole("button", { name: "Apply to Studio" }).click();
    await expect.poll(() => source(studio!, "Lava"), { timeout: 30_000 }).toBe(DEMO_EDIT);
    await review.getByRole("button", { name: "Undo in Studio" }).waitFor({ timeout: 30_000 });
    await page.screenshot({ path: join(SHOTS, "studio-review.png") });
    await review.getByRole("button", { name: "Undo in Studio" }).click();
    await expect.poll(() => source(studio!, "Lava"), { timeout: 30_000 }).toBe(ORIGINAL);
    await review.getByText(/^Reverted /).waitFor();
    expect(await studio!.errors()).toBe("");
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 120_000);

  it("has a Full Doctor scan read the scripts selected in Studio, and shows that scan again after a reload", async () => {
    const { page } = s;
    await studio!.lua(`mock.select({ game:GetService("ServerScriptService").Tool })`);
    await page.getByRole("button", { name: "Agent settings" }).first().click();
    const drawer = page.getByRole("dialog", { name: "Agent settings" });
    await drawer.getByText("Selected in Studio: Tool").waitFor({ timeout: 20_000 });
    await drawer.getByRole("button", { name: "Close" }).click();

    await showTab(page, "Doctor");
    await page.getByRole("button", { name: "Full scan" }).click();
    await page.getByText(/^Last scan /).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Agent settings" }).first().click();
    await drawer.getByText("Script source loaded: Tool (1 line).").waitFor({ timeout: 20_000 });
    await drawer.getByRole("button", { name: "Close" }).click();

    await page.reload();
    await page.getByRole("heading", { name: "Lava Run" }).waitFor();
    await showTab(page, "Doctor");
    await page.getByText(/^Last scan /).waitFor();
    expect(await page.getByText("Nothing has been examined yet").count()).toBe(0);
  }, 120_000);
});
