// The long ways of the keyboard, against the real backend at 1440x900, at
// 720x450 (1440x900 at 200 % zoom) and at 1024x768, in the simple and the
// advanced view: Enter on one of 132
// Doctor findings takes the focus into its detail, its actions a Tab or two
// away, and closing gives it back to the card; a focused pin of the explorer
// is drawn; Settings' radio groups are one Tab stop each, moved in by
// arrows; one ArrowDown on the Language select changes nothing yet, and
// choosing French reloads the page back into Settings, on the language.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { MOCK, cannotRun, invokeCli, noPythonSqlite, openProject, settleKeyPrompt, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no findings"
  : cannotRun("create_project", "doctor_findings", "doctor_scan", "list_project_files") || noPythonSqlite("seed the findings");
if (why) console.warn(`keyboard ways skipped: ${why}`);

const PROJECT = "Lantern Keep";
const FINDINGS = 132;

function seed(env: NodeJS.ProcessEnv): void {
  const root = join(env.HOME!, "Documents", PROJECT);
  const id = invokeCli(env, "create_project", { input: { name: PROJECT, rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "default.project.json"), '{"name":"lantern","tree":{"$path":"src"}}\n');
  writeFileSync(join(root, "src", "Shop.server.luau"), "print('shop')\n");
  writeFileSync(join(root, "src", "Coins.luau"), "return {}\n");
  storeFindings(env, Array.from({ length: FINDINGS }, (_, i) => sourceFinding(id, {
    id: `finding-${i}`, title: `Unchecked amount in Shop${i}`, fingerprint: `ROBLOX_REMOTE_001::ServerScriptService.Shop${i}`,
    affectedResources: [`ServerScriptService.Shop${i}`],
  })));
}

const hasFocus = (target: Locator) => target.evaluate((el) => el === document.activeElement);

/** Whether the element's box lies wholly inside the window. */
const inWindow = (target: Locator) =>
  target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  });

/** Whether the element's box lies across the window from side to side, nothing cut at either edge. */
const acrossWindow = (target: Locator) =>
  target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.right <= innerWidth;
  });

/** Presses Tab until `target` has the focus; how many presses it took, or a throw past `max`. */
async function tabsTo(page: Page, target: Locator, max: number): Promise<number> {
  for (let i = 0; i <= max; i++) {
    if (await hasFocus(target)) return i;
    await page.keyboard.press("Tab");
  }
  throw new Error(`${max} Tab presses never reached the control`);
}

/** The workspace of the project, from wherever the page is. */
async function inWorkspace(page: Page): Promise<void> {
  const workspace = page.getByRole("heading", { name: PROJECT });
  await workspace.or(page.locator(".page.home")).or(page.getByRole("button", { name: "Get started" })).first().waitFor();
  // A reload that reopens the project asks for its key again, as opening it does.
  if (await workspace.isVisible()) return settleKeyPrompt(page);
  await openProject(page, PROJECT);
}

/** Settings by keyboard, through the command palette (the header's button may lie past a narrow window's edge). */
async function openSettings(page: Page): Promise<Locator> {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Search commands" });
  await palette.getByRole("combobox").or(palette.getByRole("textbox")).first().fill("Settings");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  return dialog;
}

const languageSelect = (dialog: Locator) => dialog.locator("select:has(option[value=fr])");

const VIEWPORTS: [number, number][] = [[1440, 900], [720, 450], [1024, 768]];
const MODES = ["simple", "advanced"] as const;
const CASES = VIEWPORTS.flatMap(([width, height]) => MODES.map((mode) => [width, height, mode] as const));

describe.skipIf(why !== "")("the keyboard's long ways", () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
  });
  afterAll(async () => {
    await s?.stop();
  });

  describe.each(CASES)("at %ix%i in the %s view", (width, height, mode) => {
    beforeAll(async () => {
      const { page } = s;
      await page.setViewportSize({ width, height });
      // The workspace reads its view once as it opens: a reload comes back to it in the view asked for.
      await page.evaluate((simple) => localStorage.setItem("quorvane.ui.simple", simple), mode === "simple" ? "1" : "0");
      await page.reload();
    });

    it("Enter on a Doctor finding puts the focus inside its detail, and closing gives it back to the card", async () => {
      const { page } = s;
      await inWorkspace(page);
      await showTab(page, "Doctor");
      const cards = page.locator(".doctor-card");
      const scan = page.getByRole("button", { name: "Run a Quick scan" });
      await cards.first().or(scan).waitFor();
      if (await scan.isVisible()) await scan.click();
      await expect.poll(() => cards.count()).toBe(100);

      const card = cards.nth(89);
      const title = await card.locator("strong").textContent();
      await card.focus();
      await page.keyboard.press("Enter");
      await expect.poll(() => card.getAttribute("aria-expanded")).toBe("true");
      const detail = page.locator(`[id="${await card.getAttribute("aria-controls")}"]`);
      await expect.poll(() => detail.evaluate((el) => el.contains(document.activeElement))).toBe(true);
      const focused = page.locator(":focus");
      expect(await focused.textContent()).toBe(title);
      expect(await inWindow(focused), "the focused heading lies inside the window").toBe(true);
      expect(await acrossWindow(detail), "the detail is cut by no edge of the window").toBe(true);
      // Its actions are at hand, not past the other cards.
      expect(await tabsTo(page, detail.getByRole("button", { name: "Fix with an agent" }), 3)).toBeLessThanOrEqual(2);

      await detail.getByRole("button", { name: "Close" }).focus();
      await page.keyboard.press("Enter");
      await detail.waitFor({ state: "detached" });
      expect(await hasFocus(card)).toBe(true);
      expect(await card.getAttribute("aria-expanded")).toBe("false");
      expect(s.problems).toEqual([]);
    });

    it("draws an explorer's pin button whenever it has the focus", async () => {
      const { page } = s;
      await inWorkspace(page);
      const show = page.getByRole("button", { name: "Show side panels" });
      if (await show.isVisible()) await show.click();
      const row = page.locator(".tree-file").filter({ hasText: "Coins.luau" });
      await row.waitFor();
      // No pointer over the rows: hovering draws the pin too.
      await page.mouse.move(0, height - 1);
      const pin = row.getByRole("button", { name: "Add to agent context" });
      expect(await pin.evaluate((el) => getComputedStyle(el).opacity)).toBe("0");
      await row.locator(".tree-row").focus();
      await page.keyboard.press("Tab");
      expect(await hasFocus(pin)).toBe(true);
      expect(await pin.evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
      expect(await inWindow(pin)).toBe(true);
      await page.getByRole("button", { name: "Hide side panels" }).click();
    });

    it("has one Tab stop per radio group in Settings, moved in by arrows", async () => {
      const { page } = s;
      await inWorkspace(page);
      const dialog = await openSettings(page);
      await dialog.getByRole("button", { name: "General" }).click();
      const sizes = dialog.getByRole("radiogroup", { name: "Text size" });
      const current = sizes.getByRole("radio", { name: "100 %" });
      await current.focus();
      await page.keyboard.press("ArrowRight");
      const larger = sizes.getByRole("radio", { name: "110 %" });
      expect(await hasFocus(larger)).toBe(true);
      expect(await larger.isChecked()).toBe(true);
      await expect.poll(() => page.evaluate(() => localStorage.getItem("quorvane.ui.scale"))).toBe("1.1");
      await page.keyboard.press("ArrowLeft");
      expect(await current.isChecked()).toBe(true);
      // The next Tab leaves the group for the theme chosen, not the next size.
      await page.keyboard.press("Tab");
      expect(await hasFocus(dialog.getByRole("radiogroup", { name: "Colour theme" }).getByRole("radio", { name: "Night blue" }))).toBe(true);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });

    it("changes nothing at one ArrowDown on the Language select, and comes back to it after choosing French", async () => {
      const { page } = s;
      await inWorkspace(page);
      let dialog = await openSettings(page);
      await dialog.getByRole("button", { name: "General" }).click();
      const select = languageSelect(dialog);
      await select.focus();
      await page.evaluate(() => ((window as unknown as { stayed: boolean }).stayed = true));
      await page.keyboard.press("ArrowDown");
      await page.waitForTimeout(500);
      expect(await page.evaluate(() => (window as unknown as { stayed?: boolean }).stayed), "the page did not reload").toBe(true);
      expect(await select.inputValue()).toBe("en");
      expect(await page.evaluate(() => localStorage.getItem("quorvane.ui.lang"))).toBeNull();
      expect(await page.getByRole("alertdialog").count()).toBe(0);

      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      dialog = page.getByRole("dialog", { name: "Paramètres" });
      await dialog.waitFor({ timeout: 20_000 });
      expect(await page.evaluate(() => document.documentElement.lang)).toBe("fr");
      expect(await dialog.getByRole("heading", { level: 2 }).textContent()).toBe("Général");
      await expect.poll(() => hasFocus(languageSelect(dialog))).toBe(true);
      expect(await inWindow(languageSelect(dialog))).toBe(true);
      // Behind it, the workspace of the project, on the tab it had.
      expect(await page.getByRole("heading", { name: PROJECT, includeHidden: true }).count()).toBe(1);

      // And back to the system's language the same way.
      await page.keyboard.press("Home");
      await page.keyboard.press("Enter");
      dialog = page.getByRole("dialog", { name: "Settings" });
      await dialog.waitFor({ timeout: 20_000 });
      await expect.poll(() => hasFocus(languageSelect(dialog))).toBe(true);
      expect(await page.evaluate(() => localStorage.getItem("quorvane.ui.lang"))).toBeNull();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      expect(s.problems).toEqual([]);
    });
  });
});
