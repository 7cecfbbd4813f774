// "Read the place in Studio" on the Plan tab of a linked game whose scripts
// reach the place by code sync, against the real backend and the real plugin
// in the Studio mock: the reading asks Studio for its hierarchy first, so it
// sees the scripts that code sync put there.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, freeBridgeRange, invokeCli, openProject, showTab, startSession, write, writeInstallKey, writeServerProject, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK ? "the stand-in backend has no Studio bridge" : cannotRun("open_project_folder", "read_existing_project") || noStudioMock();
if (why) console.warn(`Plan reading flow skipped: ${why}`);

describe.skipIf(why !== "")("reading a code-synced place from the Plan tab", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        const root = join(env.HOME!, "Games", "Coins");
        writeServerProject(root, "Coins");
        write(root, "src/server/CoinShop.server.luau", "print('shop')\n");
        // A word of the name counts, never a word inside one: no pet here.
        write(root, "src/server/PetalScatter_Decal.server.luau", "print('petals')\n");
        write(root, "src/server/DataStoreHandler.server.luau", "print('data')\n");
        write(root, "src/server/Boot.server.luau", "print('boot')\n");
        write(root, "src/server/MineShaft.server.luau", "print('mining')\n");
        expect(invokeCli(env, "open_project_folder", { rootPath: root }).status).toBe("opened");
      },
    });
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("names the systems of the scripts code sync put in the place", async () => {
    const { page } = s;
    await openProject(page, "Coins");
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "local _ = game", installKey);
    await studio.link(page, "Coins");
    await expect.poll(() => page.locator(".studio-chip").textContent(), { timeout: 60_000 }).toBe("Studio connected");
    const sss = 'game:GetService("ServerScriptService")';
    await expect.poll(() => studio!.value(`${sss}:FindFirstChild("PetalScatter_Decal") ~= nil`), { timeout: 30_000 }).toBe(true);

    await showTab(page, "Plan");
    await page.getByText("This project has no game plan").waitFor();
    await page.getByRole("button", { name: "Read the place in Studio" }).click();
    const scan = page.getByTestId("plan-scan");
    await scan.waitFor({ timeout: 30_000 });
    expect(await scan.textContent()).toContain("5 scripts. It looks like this project already has: Currency, Keeping player progress, Mining, Shop.");
    expect(await studio.errors()).toBe("");
  }, 120_000);
});
