// A Studio whose user clicks Refuse on the plugin's connection question,
// against the real backend and the real plugin in the Studio mock: the page
// says the refusal within seconds in place of the ask, keeps saying it past
// the time an ask lasts unheard (never that it waits for the plugin to
// pair), and the pairing code still pairs that Studio.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, freeBridgeRange, invokeCli, openProject, recordSaid, saidSince, startSession, writeInstallKey, type Session } from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK ? "the stand-in backend has no Studio bridge" : cannotRun("create_project", "engine_presence") || noStudioMock();
if (why) console.warn(`Studio refusal flow skipped: ${why}`);

const PLACE = String.raw`
local s = Instance.new("Script")
s.Name = "Main"
s.Parent = game:GetService("ServerScriptService")
`;
const REFUSED = "Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code.";

const pill = (page: Page) => page.locator(".presence-pill").first();

describe.skipIf(why !== "")("a Studio that refused the connection", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        env.PATH = "/usr/bin:/bin";
        installKey = writeInstallKey(env);
        const root = `${env.HOME}/Documents/Quorvane/Lava Run`;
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

  it("is said refused at once and until it pairs, and pairs by the code", async () => {
    const { page } = s;
    await openProject(page, "Lava Run");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), PLACE, installKey);
    await expect.poll(() => pill(page).textContent(), { timeout: 30_000 }).toBe("Roblox Studio • Connecting…");
    const before = (await saidSince(page)).length;
    await studio.refuseConnectNotice();
    const saidAfter = async () => (await saidSince(page)).slice(before);
    await expect.poll(saidAfter, { timeout: 20_000 }).toContain(`Roblox Studio • Disconnected. ${REFUSED}`);
    expect(await pill(page).getAttribute("title")).toBe(REFUSED);

    // Past the 20 s an unheard ask lasts: eight hellos of the plugin's, its
    // first two at once, the others a round of at least 4 s apart.
    const refusals = () => studio!.value<number>(
      "(function() local n = 0 for _, r in mock.posts('/v1/hello') do if string.find(r.body, 'refused', 1, true) then n += 1 end end return n end)()");
    await expect.poll(refusals, { timeout: 90_000, interval: 1000 }).toBeGreaterThanOrEqual(8);
    await expect.poll(() => pill(page).getAttribute("title"), { timeout: 10_000 }).toBe(REFUSED);
    expect((await saidAfter()).filter((t) => /Waiting for the Quorvane plugin|Waiting for you to accept/.test(t))).toEqual([]);

    await page.locator(".studio-chip").click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.locator(".check-step", { hasText: "Roblox Studio refused the connection" }).waitFor();
    const code = (await drawer.getByTestId("pairing-code").textContent()) ?? "";
    expect(code).not.toBe("");
    await studio.lua(
      "local content = mock.widgets.QuorvaneBridge.Content\ncontent.CodeBox.Text = ...\ncontent.ConnectButton.Activated:Fire()", code);
    await drawer.locator(".check-step", { hasText: "Roblox Studio connected" }).waitFor({ timeout: 30_000 });
    await expect.poll(() => pill(page).getAttribute("title"), { timeout: 20_000 }).not.toBe(REFUSED);
    expect(await studio.errors()).toBe("");
    expect(s.problems.filter((p) => !/WebSocket|Failed to load resource/.test(p))).toEqual([]);
  }, 240_000);
});
