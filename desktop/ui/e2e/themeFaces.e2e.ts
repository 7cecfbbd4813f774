// The seven colour themes as Chromium draws them on the real program: no
// shown control of the Doctor, the Asset Bank, Review or the Roblox Studio
// drawer keeps the browser's own face (its grey buttons and fields), every
// shown text there, in the AI windows' empty state, the Doctor with a
// finding's category chosen, the Test Lab with a new feature selected, on
// the home page (the project tile's initials) and in the header reads at
// 4.5:1 or more on what is behind it, a primary button's
// spinner at 3:1 on its face, and the Asset Bank's Delete wears the danger
// look. Text faded by opacity is read as faded. Every select and checkbox is
// drawn by the page in each theme, its edge and its focus ring at 3:1. (Every
// view in night and light: themeViews.e2e.ts.)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SHOTS, openProject, reachHome, showTab, startSession, type Session } from "./harness";
import { GAME, THEMES, contrasts, dangerFaces, defaultFaces, drawnControls, seed, spinnerContrasts, why } from "./themeChecks";

describe.skipIf(why !== "")("the colour themes' own controls and text", () => {
  let s: Session;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each(THEMES)("in %s, draws every control in the theme's colours and its text at 4.5:1", async (theme) => {
    const { page } = s;
    await page.evaluate((theme) => {
      localStorage.setItem("quorvane.ui.theme", theme);
      localStorage.setItem("quorvane.ui.simple", "0");
      sessionStorage.removeItem("quorvane.reopen");
      const at = Date.now();
      localStorage.setItem("quorvane.notifications", JSON.stringify([
        { id: `${at}-a`, title: "Plugin installed", tone: "success", at, read: false },
        { id: `${at}-b`, title: "Scan done", tone: "info", at, read: false },
      ]));
    }, theme);
    await page.reload();
    const faces: string[] = [];
    const low: string[] = [];
    const atLeast = async (where: string, selector: string, everyText = false) => {
      const found = await contrasts(page, selector, everyText);
      for (const c of found) if (c.ratio < 4.5) low.push(`${where}: "${c.text}" ${c.ratio}:1`);
      return found.length;
    };
    // The home page, with the project's tile and its initials.
    await page.locator(`html[data-theme="${theme}"]`).waitFor({ state: "attached" });
    await reachHome(page);
    await page.locator(".project-open .initials").first().waitFor();
    expect(await atLeast("home", ".initials")).toBeGreaterThan(0);
    await atLeast("home", ".page.home", true);
    await openProject(page, GAME);
    expect(await atLeast("header", ".bell-count")).toBe(1);
    await atLeast("header", ".ws-header", true);

    // The AI windows with none open: the mark, the ideas and the tools.
    await showTab(page, "AI windows");
    await page.locator("#ws-panel-windows .windows-mark").waitFor();
    expect(await atLeast("AI windows", "#ws-panel-windows .windows-mark")).toBe(1);
    await atLeast("AI windows", "#ws-panel-windows", true);

    // The Doctor, its finding listed by a Quick scan.
    await showTab(page, "Doctor");
    const card = page.locator(".doctor-card").first();
    const scan = page.getByRole("button", { name: "Run a Quick scan" });
    await card.or(scan).first().waitFor();
    if (!(await card.isVisible())) await scan.click();
    await card.waitFor();
    // The finding's category chosen, beside the Findings chip chosen.
    const categories = page.getByRole("navigation", { name: "Categories" });
    await categories.getByRole("button", { name: /Security/ }).click();
    await categories.getByRole("button", { name: /Security/, pressed: true }).waitFor();
    faces.push(...(await defaultFaces(page, "#ws-panel-doctor")).map((f) => `Doctor: ${f}`));
    await page.screenshot({ path: join(SHOTS, `theme-${theme}-doctor.png`) });
    expect(await atLeast("Doctor", "#ws-panel-doctor .chip.selected")).toBe(1);
    await atLeast("Doctor", "#ws-panel-doctor", true);

    // The Test Lab, its new feature selected.
    await showTab(page, "Test Lab");
    const feature = page.locator("#ws-panel-lab .testlab-feature", { hasText: "Coins" });
    await feature.click();
    await page.locator("#ws-panel-lab .testlab-feature.selected", { hasText: "No scenarios yet" }).waitFor();
    faces.push(...(await defaultFaces(page, "#ws-panel-lab")).map((f) => `Test Lab: ${f}`));
    await atLeast("Test Lab", "#ws-panel-lab", true);

    // The Asset Bank's pills and fields.
    await showTab(page, "Asset Bank");
    await page.getByRole("button", { name: "Favorites" }).waitFor();
    faces.push(...(await defaultFaces(page, "#ws-panel-bank")).map((f) => `Asset Bank: ${f}`));
    await atLeast("Asset Bank", "#ws-panel-bank", true);
    // Its Delete wears the danger look of the other views' delete buttons, in the theme's error colour.
    const danger = await dangerFaces(page, "#ws-panel-bank");
    const error = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--error)";
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    if (JSON.stringify(danger.bank) !== JSON.stringify(danger.danger) || danger.bank.color !== error || danger.bank.border === danger.plain.border)
      faces.push(`Asset Bank: Delete ${JSON.stringify(danger.bank)}, not the danger look ${JSON.stringify(danger.danger)} in ${error}`);
    await page.screenshot({ path: join(SHOTS, `theme-${theme}-bank.png`) });

    // Review, the proposal open with its diff.
    await showTab(page, "Review");
    const row = page.locator(".review-row").first();
    await row.waitFor();
    if (!(await row.evaluate((r) => r.classList.contains("open")))) await row.locator(".review-row-toggle").click();
    await page.locator(".diff-num").first().waitFor();
    faces.push(...(await defaultFaces(page, "#ws-panel-history")).map((f) => `Review: ${f}`));
    expect(await atLeast("Review", "#ws-panel-history .btn-primary")).toBeGreaterThan(0);
    expect(await atLeast("Review", "#ws-panel-history .diff-num")).toBeGreaterThan(0);
    await atLeast("Review", "#ws-panel-history", true);
    // A primary button's spinner turns in the button's own text colour.
    const spinners = await spinnerContrasts(page, "#ws-panel-history");
    expect(spinners.length).toBeGreaterThan(0);
    for (const c of spinners) if (c.ratio < 3) low.push(`Review: the spinner in "${c.text}" ${c.ratio}:1`);

    // The Roblox Studio drawer, with "Link an API key" and "Manage".
    await page.locator(".studio-chip").click();
    const drawer = page.getByRole("dialog", { name: "Roblox Studio" });
    await drawer.getByRole("button", { name: "Manage" }).waitFor();
    faces.push(...(await defaultFaces(page, ".drawer")).map((f) => `Studio drawer: ${f}`));
    await atLeast("Studio drawer", ".drawer", true);
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    // The selects and checkboxes in the page's own face: the Asset Bank's
    // sort, UI Design's mode, the Notebook's archive box, Settings' lists,
    // and a select and a box where the team and the 3D Studio show theirs.
    const drawn: string[] = [];
    let judged = 0;
    const judge = async (where: string, scope: string, probe = false) => {
      const found = await drawnControls(page, scope, probe);
      judged += found.judged;
      drawn.push(...found.faults.map((f) => `${where}: ${f}`));
    };
    await showTab(page, "Asset Bank");
    await page.locator("#ws-panel-bank select").first().waitFor();
    await judge("Asset Bank", "#ws-panel-bank");
    for (const [tab, id] of [["UI Design", "ui"], ["Notebook", "notebook"]] as const) {
      await showTab(page, tab);
      await page.locator(`#ws-panel-${id} :is(select, input[type=checkbox])`).first().waitFor();
      await judge(tab, `#ws-panel-${id}`);
    }
    for (const [tab, id] of [["AI Team", "team"], ["3D Studio", "threed"]] as const) {
      await showTab(page, tab);
      await page.locator(`#ws-panel-${id}`).waitFor();
      await judge(tab, `#ws-panel-${id}`, true);
    }
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    for (const section of ["AI", "General"]) {
      await settings.getByRole("button", { name: section, exact: true }).click();
      await settings.locator(".settings-body select").first().waitFor();
      await judge(`Settings, ${section}`, ".settings-dialog");
    }
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(judged).toBeGreaterThanOrEqual(12);
    expect(drawn).toEqual([]);

    expect({ faces, low: [...new Set(low)] }).toEqual({ faces: [], low: [] });
    expect(s.problems).toEqual([]);
  }, 120_000);
});
