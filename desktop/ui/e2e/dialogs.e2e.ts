// Dialogs drawn by their own components, in a real window of 1440x900: the
// speech engine's offer that a microphone click raises when dictation has no
// provider, and the AI Team's prompt, each laid out as the application's
// dialogs are: inside the window, over a backdrop, on top at its centre.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend has no speech status"
  : cannotRun("voice_status", "voice_engine_status", "create_project", "create_team", "add_team_agent");
if (why) console.warn(`dialog layout flow skipped: ${why}`);

const WIDTH = 1440;
const HEIGHT = 900;

let s: Session;

/** The dialog lies inside the window, its backdrop covers it, and the window's centre falls on the dialog. */
async function onScreenAndOnTop(dialog: Locator): Promise<void> {
  await dialog.waitFor();
  const box = (await dialog.boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(0);
  expect(box.y).toBeGreaterThanOrEqual(0);
  expect(box.x + box.width).toBeLessThanOrEqual(WIDTH);
  expect(box.y + box.height).toBeLessThanOrEqual(HEIGHT);
  expect(await dialog.locator("xpath=..").boundingBox()).toEqual({ x: 0, y: 0, width: WIDTH, height: HEIGHT });
  const centred = await dialog.evaluate((el, [x, y]) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && el.contains(hit);
  }, [WIDTH / 2, HEIGHT / 2]);
  expect(centred).toBe(true);
}

describe.skipIf(why !== "")("dialogs in a 1440x900 window", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({
      prepare: (env) => {
        // No local engine, no OpenAI key and no demo: dictation has no provider.
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "anthropic", aiNoticeAccepted: true } });
        invokeCli(env, "create_project", {
          input: { name: "Sky Docks", rootPath: join(env.HOME!, "Documents", "Sky Docks"), engine: "roblox_studio", target: "pc" },
        });
      },
    });
    await s.page.setViewportSize({ width: WIDTH, height: HEIGHT });
  });
  afterAll(async () => {
    await s?.stop();
  });

  const offer = () => s.page.getByTestId("voice-engine-offer");
  const closeOffer = async () => {
    // "Not now", or "Close" in a build that cannot install.
    await offer().locator(".dialog-actions .btn").first().click();
    await offer().waitFor({ state: "detached" });
  };

  it("shows the speech engine's offer on top at the window's centre after a microphone click", async () => {
    const { page } = s;
    await openProject(page, "Sky Docks");
    await showTab(page, "Agent chat");
    await page.locator(".composer .voice-mic").click();
    await onScreenAndOnTop(offer());
    await page.screenshot({ path: join(SHOTS, "voice-engine-offer.png") });
    await closeOffer();
  });

  it("lays the team prompt out as the other dialogs, and the offer over it", async () => {
    const { page } = s;
    await showTab(page, "AI Team");
    await page.getByRole("button", { name: "Lead + Gameplay + QA" }).click();
    await page.getByRole("button", { name: "Create team" }).click();
    await page.getByRole("heading", { name: "Sky Docks team" }).waitFor();
    await page.getByRole("button", { name: "Team prompt" }).click();
    const prompt = page.getByRole("dialog", { name: "Team prompt" });
    await onScreenAndOnTop(prompt);
    await page.screenshot({ path: join(SHOTS, "team-prompt.png") });
    await prompt.locator(".voice-mic").click();
    await onScreenAndOnTop(offer());
    await closeOffer();
    await prompt.getByRole("button", { name: "Cancel" }).click();
    await prompt.waitFor({ state: "detached" });
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
