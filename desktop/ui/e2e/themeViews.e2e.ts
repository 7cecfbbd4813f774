// Every view in night and light on the real program: no control of any view,
// Settings or the home keeps the browser's own face, nor does any text there
// or in the explorer read under 4.5:1, the 3D Studio's steps not reached yet
// included. Text faded by opacity is read as faded.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openProject, startSession, type Session } from "./harness";
import { GAME, TABS, contrasts, defaultFaces, seed, why } from "./themeChecks";

describe.skipIf(why !== "")("every view in the colour themes", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each(["night", "light"] as const)("in %s, leaves no control of any view, the header or Settings with the browser's face, nor a text under 4.5:1", async (theme) => {
    const { page } = s;
    await page.evaluate((theme) => {
      localStorage.setItem("quorvane.ui.theme", theme);
      localStorage.setItem("quorvane.ui.simple", "0");
      // The side panels shown, the explorer with its files' marks among them.
      localStorage.setItem("quorvane.sidebar.collapsed", "0");
      sessionStorage.removeItem("quorvane.reopen");
    }, theme);
    await page.reload();
    const faces: string[] = [];
    const low: string[] = [];
    const texts = async (where: string, scope: string) => {
      for (const c of await contrasts(page, scope, true)) if (c.ratio < 4.5) low.push(`${where}: "${c.text}" ${c.ratio}:1`);
    };
    await openProject(page, GAME);
    faces.push(...(await defaultFaces(page, ".ws-header")).map((f) => `header: ${f}`));
    for (const id of TABS) {
      await page.locator(`#ws-tab-${id}`).click();
      const panel = page.locator(`#ws-panel-${id}`);
      await panel.waitFor();
      await expect.poll(() => panel.locator(".lazy-loading").count(), { timeout: 30_000 }).toBe(0);
      faces.push(...(await defaultFaces(page, `#ws-panel-${id}`)).map((f) => `${id}: ${f}`));
      await texts(id, `#ws-panel-${id}`);
    }
    // The 3D Studio's steps not reached yet, on the session's strip.
    await page.locator("#ws-tab-threed").click();
    await page.locator("#ws-panel-threed .threed-step").first().waitFor();
    const todo = await contrasts(page, "#ws-panel-threed .threed-step[data-state=todo]");
    expect(todo.length).toBe(4);
    for (const c of todo) if (c.ratio < 4.5) low.push(`threed: "${c.text}" ${c.ratio}:1`);
    // The explorer beside the views, with its files' marks.
    await page.locator("aside.explorer .file-mark").first().waitFor();
    await texts("explorer", "aside.explorer");
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    for (const section of await dialog.locator(".settings-nav-item").allTextContents()) {
      await dialog.locator(".settings-nav-item", { hasText: section }).click();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      faces.push(...(await defaultFaces(page, ".settings-dialog")).map((f) => `Settings, ${section}: ${f}`));
      await texts(`Settings, ${section}`, ".settings-dialog");
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.locator(".home-button").click();
    await page.locator(".page.home .project-open").first().waitFor();
    faces.push(...(await defaultFaces(page, ".page.home")).map((f) => `home: ${f}`));
    expect({ faces: [...new Set(faces)], low: [...new Set(low)] }).toEqual({ faces: [], low: [] });
  }, 180_000);
});
