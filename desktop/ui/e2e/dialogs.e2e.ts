// Dialogs drawn by their own components, in a real window of 1440x900: the
// speech engine's offer that a microphone click raises when dictation has no
// provider, and the AI Team's prompt, each laid out as the application's
// dialogs are: inside the window, over a backdrop, on top at its centre; and
// held by the keyboard alone, a confirmation, the Roblox key prompt, the team
// prompt with the offer over it and the Remember form. The Plan tab says
// which services of the place its reading covers.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, reachHome, sessionEnv, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend has no speech status"
  : cannotRun("voice_status", "voice_engine_status", "create_project", "create_team", "add_team_agent", "save_memory");
if (why) console.warn(`dialog layout flow skipped: ${why}`);

const WIDTH = 1440;
const HEIGHT = 900;

let s: Session;
let projectId = "";

/** The name of the dialog that has the focus, or null when the focus is outside every dialog. */
const focusedDialog = (page: Page) =>
  page.evaluate(() => document.activeElement?.closest("[role=dialog], [role=alertdialog]")?.getAttribute("aria-label") ?? null);
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? "");

/** Presses Tab until the focus is where `there` says, at most 20 times. */
async function tabTo(page: Page, there: () => boolean): Promise<void> {
  for (let i = 0; i < 20; i++) {
    if (await page.evaluate(there)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error("Tab never reached the control");
}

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
      keepKeyPrompt: true,
      prepare: (env) => {
        // No local engine, no OpenAI key and no demo: dictation has no provider.
        const settings = invokeCli(env, "get_settings", {});
        invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "anthropic", aiNoticeAccepted: true } });
        projectId = invokeCli(env, "create_project", {
          input: { name: "Sky Docks", rootPath: join(env.HOME!, "Documents", "Sky Docks"), engine: "roblox_studio", target: "pc" },
        }).id;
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

  it("answers a confirmation by keyboard alone, and gives the focus back to what asked it", async () => {
    const { page } = s;
    await reachHome(page);
    const remove = page.locator(".project-card", { hasText: "Sky Docks" }).getByRole("button", { name: "Remove Sky Docks from Quorvane" });
    await remove.focus();
    await page.keyboard.press("Enter");
    const question = page.getByRole("alertdialog", { name: "Remove project" });
    await question.waitFor();
    expect(await focusedDialog(page)).toBe("Remove project");
    // Cancel has the focus first, so that a second Enter removes nothing.
    expect(await focusedText(page)).toBe("Cancel");
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      expect(await focusedDialog(page), `Tab ${i}`).toBe("Remove project");
    }
    await tabTo(page, () => document.activeElement?.textContent === "Cancel");
    await page.keyboard.press("Enter");
    await question.waitFor({ state: "detached" });
    expect(await page.locator(".project-card", { hasText: "Sky Docks" }).count()).toBe(1);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Remove Sky Docks from Quorvane");
  });

  it("opens the project on the Roblox key prompt, which has the focus on its box and closes on Escape", async () => {
    const { page } = s;
    await openProject(page, "Sky Docks");
    const prompt = page.getByTestId("roblox-key-prompt");
    await prompt.waitFor();
    await expect.poll(() => focusedDialog(page)).toBe("Roblox API key");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("roblox-key-prompt");
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    expect(await page.locator("[inert]").count()).toBe(0);
  });

  it("names on the Plan tab the services whose scripts it reads", async () => {
    const { page } = s;
    await showTab(page, "Plan");
    const read = page.getByRole("button", { name: "Read the place in Studio" });
    await read.waitFor();
    const line = await read.locator("xpath=preceding-sibling::p[1]").textContent();
    for (const service of ["Workspace", "ReplicatedStorage", "ServerScriptService", "StarterPlayer", "StarterGui"]) {
      expect(line).toContain(service);
    }
  });

  it("shows the speech engine's offer on top at the window's centre after a microphone click", async () => {
    const { page } = s;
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

  it("walks the team prompt and the offer over it by keyboard alone", async () => {
    const { page } = s;
    const opener = page.getByRole("button", { name: "Team prompt" });
    await opener.focus();
    await page.keyboard.press("Enter");
    const prompt = page.getByRole("dialog", { name: "Team prompt" });
    await prompt.waitFor();
    expect(await focusedDialog(page)).toBe("Team prompt");
    await page.keyboard.type("A harbour with boats");
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(key);
        expect(await focusedDialog(page), `${key} ${i}`).toBe("Team prompt");
      }
    }
    // To the microphone, whose offer opens over the prompt and holds the keys.
    await tabTo(page, () => document.activeElement?.classList.contains("voice-mic") === true);
    await page.keyboard.press("Enter");
    await offer().waitFor();
    await expect.poll(() => focusedDialog(page)).toBe("Install the local speech engine");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await focusedDialog(page)).toBe("Install the local speech engine");
    await page.keyboard.press("Escape");
    await offer().waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.classList.contains("voice-mic"))).toBe(true);
    expect(await prompt.getByRole("textbox").inputValue()).toBe("A harbour with boats");
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain("Team prompt");
  });

  it("fills and saves the Remember form by keyboard alone", async () => {
    const { page } = s;
    await showTab(page, "Notebook");
    await page.getByRole("tab", { name: /^Memory/ }).click();
    await page.getByRole("button", { name: "Remember…" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Remember" });
    await dialog.waitFor();
    expect(await focusedDialog(page)).toBe("Remember");
    await page.keyboard.type("Boats dock at the pier");
    await page.keyboard.press("Tab");
    await page.keyboard.type("Each boat docks at its own slot on the pier.");
    await tabTo(page, () => document.activeElement?.textContent === "Save to project memory");
    expect(await focusedDialog(page)).toBe("Remember");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    expect(await focusedText(page)).toBe("Remember…");
    const memories = invokeCli(sessionEnv(s), "list_memories", { projectId });
    expect(memories).toEqual([expect.objectContaining({ title: "Boats dock at the pier", summary: "Each boat docks at its own slot on the pier." })]);
  });

  it("logged no console error", () => {
    expect(s.problems).toEqual([]);
  });
});
