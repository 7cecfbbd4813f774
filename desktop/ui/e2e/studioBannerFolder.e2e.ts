// The Studio banner of a Quorvane that knows no project yet, against the
// real backend and the real plugin in the Studio mock: "Link to an existing
// project" keeps its text and offers the folder chooser, and the user's Rojo
// game on disk opens from it as a project linked to the place; the banner
// says itself once as it comes, and the project opened is said.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, cannotRun, freeBridgeRange, reachHome, recordSaid, saidSince, settleKeyPrompt, startSession, write, writeInstallKey,
  writeServerProject, type Session,
} from "./harness";
import { StudioMock, noStudioMock } from "./studioMock";

const why = MOCK ? "the stand-in backend has no Studio bridge" : cannotRun("open_project_folder", "link_studio_to_project") || noStudioMock();
if (why) console.warn(`Studio banner folder flow skipped: ${why}`);

describe.skipIf(why !== "")("the Studio banner with no project known", () => {
  let s: Session;
  let base = 0;
  let installKey = "";
  let root = "";
  let studio: StudioMock | null = null;
  beforeAll(async () => {
    base = await freeBridgeRange();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_BRIDGE_PORT = String(base);
        installKey = writeInstallKey(env);
        root = join(env.HOME!, "Games", "Candy");
        writeServerProject(root, "Candy");
        write(root, "src/server/Main.server.luau", "print('candy')\n");
      },
    });
    await recordSaid(s.page);
    await s.page.reload();
  });
  afterAll(async () => {
    await studio?.stop();
    await s?.stop();
  });

  it("opens the game's folder from \"Link to an existing project\" and links the place to it", async () => {
    const { page } = s;
    await reachHome(page);
    studio = await StudioMock.start([0, 1, 2, 3, 4].map((i) => base + i), "local _ = game", installKey);
    await studio.acceptConnectNotice();
    const banner = page.getByRole("region", { name: "Roblox Studio" });
    await banner.getByText(/No Quorvane project is linked to it yet\./).waitFor({ timeout: 60_000 });
    const unlinked = /^Roblox Studio has “.+” open\. No Quorvane project is linked to it yet\.$/;
    await expect.poll(async () => (await saidSince(page)).filter((t) => unlinked.test(t))).toHaveLength(1);
    await banner.getByRole("button", { name: "Link to an existing project" }).click();
    await banner.getByText("You have no Roblox project yet. Create one for this experience instead.").waitFor();
    await banner.getByRole("button", { name: "Open its folder" }).click();

    const chooser = page.getByRole("dialog", { name: "Link an existing project folder" });
    const field = chooser.getByRole("textbox", { name: "Go to a folder" });
    await field.fill(root);
    await field.press("Enter");
    await chooser.locator(".folder-path", { hasText: root }).waitFor();
    await chooser.getByRole("button", { name: "Choose this folder" }).click();
    await chooser.waitFor({ state: "detached" });

    await page.getByRole("heading", { name: "Candy" }).waitFor({ timeout: 30_000 });
    await settleKeyPrompt(page);
    await expect.poll(() => saidSince(page)).toContain("Project Candy opened.");
    // Said once, however often the banner was drawn again while it stood.
    expect((await saidSince(page)).filter((t) => unlinked.test(t))).toHaveLength(1);
    await expect.poll(() => page.locator(".studio-chip").textContent(), { timeout: 60_000 }).toBe("Studio connected");
    const sss = 'game:GetService("ServerScriptService")';
    await expect.poll(() => studio!.value(`${sss}:FindFirstChild("Main") ~= nil`), { timeout: 30_000 }).toBe(true);
    expect(await studio.errors()).toBe("");
  }, 180_000);
});
