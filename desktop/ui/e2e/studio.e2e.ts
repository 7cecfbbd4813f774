// The workspace's engine pill against the real backend and a fake Studio
// plugin (raw HTTP on the bridge's port, as the plugin's HTTP client sends
// it): with the plugin paired the pill reads Ready, and after the bridge is
// stopped, Reconnect in the status panel starts it again.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_BACKEND, cannotRun, freeBridgeRange, invokeCli, openProject, pageAnswer, startSession, writeInstallKey, type Session } from "./harness";
import { PluginLink } from "./pluginLink";

let s: Session;
let base = 0;
const missing = cannotRun("create_project", "engine_presence", "start_roblox_bridge");
if (missing) console.warn(`Studio presence flow skipped: ${missing}`);


/** The install key this desktop shipped in its plugin, as the plugin install keeps it. */
let installKey = "";

/**
 * Plays the Quorvane plugin: pairs automatically on the first of the bridge's
 * five ports that takes it, answering the bridge's challenge under the
 * install key, then beats every second, pairing again when dropped.
 */
class FakePlugin {
  private readonly link = new PluginLink();
  private running = true;
  private loop: Promise<void>;
  constructor(private readonly base: number) {
    this.loop = this.run();
  }
  private async run(): Promise<void> {
    const studio = { placeName: "Lava Run Place", placeId: 0, gameId: 0, pluginVersion: "0.22.0" };
    while (this.running) {
      if (!this.link.session) {
        if (await this.link.pair(this.base, studio, installKey))
          await this.link.post("/v1/project_info", { ...studio, mode: "edit", creatorId: 1 });
      } else if ((await this.link.post("/v1/heartbeat", { mode: "edit" })).status !== 200) {
        this.link.session = "";
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }
}

describe.skipIf(NO_BACKEND !== "" || missing !== "")("the Studio presence", () => {
  let plugin: FakePlugin | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
        installKey = writeInstallKey(env);
      },
    });
  });
  afterAll(async () => {
    await plugin?.stop();
    await s?.stop();
  });

  it("reads Ready with the plugin paired", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    plugin = new FakePlugin(base);
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  });

  it("starts the bridge again from Reconnect in its status panel", async () => {
    const { page } = s;
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    // Stop the bridge through a command channel of the page's own.
    const stopped = await pageAnswer(page, "stop_roblox_bridge", {});
    expect(stopped.value.state).toBe("disconnected");
    const pill = page.locator(".presence-pill", { hasText: "Roblox Studio • Disconnected" });
    await pill.waitFor({ timeout: 20_000 });

    await pill.click();
    const panel = page.getByRole("dialog", { name: "Project status" });
    await panel.getByText("The Studio bridge is not running.").waitFor();
    await panel.getByRole("button", { name: "Reconnect" }).first().click();
    // The bridge listens again and the plugin pairs by itself.
    await page.locator(".presence-pill", { hasText: "Roblox Studio • Ready" }).waitFor({ timeout: 30_000 });
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  });
});
