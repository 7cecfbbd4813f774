// The Roblox Studio drawer true at every step of linking Studio, against the
// real backend with no Rojo and no network and the real plugin in the Studio
// mock: the header says nothing is connecting before any Studio is; the
// drawer opens on its title, not on the script-writes switch; the plugin
// installed from it is said; while Studio asks to be accepted the drawer
// says so, and no longer asks for a restart; the link step links the place
// by a button of its own; and a Studio exchange is said by what came back.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, freeBridgeRange, invokeCli, openProject, recordSaid, saidSince, startSession, type Session } from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK
  ? "the stand-in backend has no Studio bridge"
  : cannotRun("create_project", "install_quorvane_studio_plugin", "link_studio_to_project", "engine_presence") || noStudioMock();
if (why) console.warn(`Studio drawer flow skipped: ${why}`);

const PLACE = String.raw`
local s = Instance.new("Script")
s.Name = "Main"
s.Parent = game:GetService("ServerScriptService")
`;

const pill = (page: Page) => page.locator(".presence-pill").first();
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

describe.skipIf(why !== "")("linking Studio from the drawer", () => {
  let s: Session;
  let base = 0;
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        env.PATH = "/usr/bin:/bin";
        for (const name of ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"]) env[name] = "http://127.0.0.1:9";
        env.NO_PROXY = "";
        env.no_proxy = "";
        const root = join(env.HOME!, "Documents", "Quorvane", "Lava Run");
        invokeCli(env, "create_project", { input: { name: "Lava Run", rootPath: root, engine: "roblox_studio", target: "pc" } });
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("says what is true at each step, and links the place from the drawer", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    // Listening, with no Studio anywhere: nothing is connecting.
    await expect.poll(() => pill(page).textContent(), { timeout: 20_000 }).toBe("Roblox Studio • Disconnected");

    await page.locator(".studio-chip").click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.waitFor();
    await expect.poll(() => focusedText(page)).toBe("Roblox Studio");
    // A Space now turns nothing on.
    await page.keyboard.press("Space");
    expect(await drawer.getByRole("checkbox", { name: "Allow Studio script writes" }).isChecked()).toBe(false);

    await drawer.getByRole("button", { name: "Install", exact: true }).click();
    const restart = drawer.getByText("Restart Roblox Studio to load the plugin.");
    await restart.waitFor({ timeout: 60_000 });
    await expect.poll(() => saidSince(page)).toContain("Studio plugin installed. Restart Roblox Studio to load it.");

    // Studio opens with the plugin just installed: it asks the user, in Studio, to accept.
    const installKey = readFileSync(join(s.data, "studio-plugin-key"), "utf8");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
    await drawer.getByText("Waiting for you to accept").waitFor({ timeout: 30_000 });
    await drawer.getByText("Accept Quorvane's request in the corner of Studio's 3D view.").waitFor();
    expect(await drawer.getByText("Open your place in Roblox Studio. It connects by itself.").count()).toBe(0);
    // It has said hello: Studio has loaded the plugin, no restart is due.
    await restart.waitFor({ state: "detached" });
    await expect.poll(() => pill(page).textContent(), { timeout: 20_000 }).toBe("Roblox Studio • Connecting…");

    await studio.acceptConnectNotice();
    const step = drawer.locator(".check-step", { hasText: "Link this place to the project" });
    await step.waitFor({ timeout: 30_000 });
    await step.getByRole("button", { name: "Link it to Lava Run" }).click();
    await expect.poll(() => saidSince(page), { timeout: 20_000 }).toContainEqual(expect.stringMatching(/^“.+” is linked to Lava Run\.$/));
    await step.waitFor({ state: "detached", timeout: 30_000 });
    await expect.poll(() => focusedText(page)).toBe("Roblox Studio");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    // An exchange with Studio is said by what came back, once, not by the bridge going busy and free.
    await expect.poll(() => pill(page).textContent(), { timeout: 30_000 }).toBe("Roblox Studio • Ready");
    const before = (await saidSince(page)).length;
    await pill(page).click();
    await page.getByRole("dialog", { name: "Project status" }).getByRole("button", { name: "Sync the Studio hierarchy" }).click();
    await expect.poll(async () => (await saidSince(page)).slice(before), { timeout: 30_000 })
      .toContainEqual(expect.stringMatching(/^Hierarchy snapshot received \(\d+ nodes\)\.$/));
    const exchange = (await saidSince(page)).slice(before);
    expect(exchange.filter((t) => /Syncing|Studio is paired/.test(t))).toEqual([]);
    expect(await studio.errors()).toBe("");
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 180_000);
});
