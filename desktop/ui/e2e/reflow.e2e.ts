// Every view of the workspace and the home page against the real backend, at
// 720 x 450 (a 1440 x 900 window at 200 % zoom) and at 1440 x 900, in
// English and French: nothing scrolls sideways, the 3D Studio, UI Design and
// the Test Lab put their three columns one under another at 720 and side by
// side at 1440; and in the chat, the card's title and reasons are read
// whole, the move there from Review's Approve & Apply is said, and Apply and
// Undo leave the card's new status in sight where the user is.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, showTab, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend keeps no sessions and runs no agent"
  : cannotRun("create_project", "start_asset_task", "start_ui_design", "set_ui_spec", "create_feature", "generate_test_plan", "run_agent_task");
if (why) console.warn(`reflow flows skipped: ${why}`);

const NAME = "Sideways Tycoon";
const SIZES = [{ width: 720, height: 450 }, { width: 1440, height: 900 }] as const;
// Every tab of the workspace but the file's, which is opened from the explorer.
const TABS = ["windows", "threed", "bank", "plan", "agent", "foundation", "library", "doctor", "lab", "history", "team", "ui", "blueprint", "notebook"];
// The views with three columns, by tab: the grid that holds them.
const COLUMNS: Record<string, string> = { threed: ".threed-columns", ui: ".ui-columns", lab: ".testlab-columns" };

const SPEC = {
  id: "spec-1", projectId: "", taskId: null, screenName: "Inventory", screenType: "inventory",
  purpose: "Browse and equip the items of a long adventure", targetPlatform: "mobile", visualStyle: "clean dark", layoutType: "columns",
  sections: [{ name: "ItemGrid", anchor: "fill", sizePercent: 70, role: "items", components: [
    { name: "Title", className: "TextLabel", text: "Items", styleRef: null, textSize: 24, minSizePx: null },
    { name: "EquipButton", className: "TextButton", text: "Equip", styleRef: null, textSize: 18, minSizePx: 48 }] }],
  navigation: ["Inventory", "Details"], spacingScale: [4, 8, 16], cornerRadius: 8, colorPalette: { background: "#101820", accent: "#ffcc00" },
  typography: { body: 16 }, iconStyle: "outlined", interactionStates: ["pressed"],
  animations: { animationStyle: "", transitionDurationMs: 150, hoverAnimation: "", pressedAnimation: "", openAnimation: "", closeAnimation: "" },
  responsiveRules: ["scale sizing"], touchTargetSize: 48, safeAreaRules: ["inset"], accessibilityNotes: "",
  performanceConstraints: [], referenceSources: [], primaryActions: ["equip"], createdAt: "2026-12-18T00:00:00Z",
};

// A Roblox project with a team of three, a proposal waiting, a 3D session, a UI design session and a feature with its plan.
function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  const root = join(env.HOME!, "Documents", NAME);
  const projectId = invokeCli(env, "create_project", { input: { name: NAME, rootPath: root, engine: "roblox_studio", target: "pc" } }).id;
  mkdirSync(join(root, "src"), { recursive: true });
  writeFileSync(join(root, "src", "Shop.server.luau"), `local prices = { ${Array.from({ length: 40 }, (_, i) => `item${i} = ${i * 10}`).join(", ")} }\nreturn prices\n`);
  invokeCli(env, "create_team", { projectId, name: "Tycoon team", mode: "team" });
  for (const [name, role] of [["Lead", "lead"], ["Gameplay", "gameplay"], ["QA", "qa"]])
    invokeCli(env, "add_team_agent", { projectId, input: { name, role, providerId: "demo", model: "demo-echo" } });
  invokeCli(env, "run_agent_task", {
    projectId, prompt: "Add a coin pickup", pinnedPaths: [], continueFromTaskId: null, shareStudioSelection: false,
    shareStudioHierarchy: false, shareStudioSource: false, modelOverride: null, excludedMemoryIds: [], onEvent: "__CHANNEL__:1",
  });
  invokeCli(env, "start_asset_task", { projectId, request: "a low-poly treasure chest with iron bands and a golden lock" });
  invokeCli(env, "start_ui_design", { projectId, request: "make an inventory screen with categories and item details" });
  invokeCli(env, "set_ui_spec", { projectId, spec: SPEC });
  const feature = invokeCli(env, "create_feature", {
    projectId, input: { name: "Coins", featureType: "economy", affectedScripts: ["ServerScriptService.CoinService"] },
  });
  invokeCli(env, "generate_test_plan", { featureId: feature.id });
}

let s: Session;

/** What scrolls sideways, or is wider than its box, in the page and the shown view: each with how far. */
const sideways = (page: Page) =>
  page.evaluate(() => {
    const past = (el: Element) => el.scrollLeft + Math.max(0, el.scrollWidth - el.clientWidth);
    const named = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
    const boxes: Element[] = [document.scrollingElement!, ...document.querySelectorAll(".page")];
    const view = document.querySelector(".ws-view:not([hidden])");
    if (view) {
      // The view and every box as wide as most of it that could scroll: a
      // code box of its own may, the view may not.
      const wide = view.clientWidth * 0.8;
      boxes.push(view, ...[...view.querySelectorAll("*")].filter((el) => {
        const o = getComputedStyle(el).overflowX;
        return (o === "auto" || o === "scroll" || o === "hidden") && el.clientWidth >= wide && !el.closest("pre, .diff-table, .xterm, .code-view");
      }));
    }
    return boxes.filter((el) => past(el) > 1).map((el) => `${named(el)} by ${past(el)} px`);
  });

/** How the three columns lie: "stacked" one under another, "beside" one another, or where they are. */
const columnsLie = (page: Page, grid: string) =>
  page.locator(grid).evaluate((g) => {
    const r = [...g.children].map((c) => c.getBoundingClientRect());
    const stacked = r.every((b, i) => i === 0 || (Math.abs(b.left - r[0].left) < 1 && b.top >= r[i - 1].bottom - 1));
    const beside = r.every((b, i) => i === 0 || (Math.abs(b.top - r[0].top) < 1 && b.left >= r[i - 1].right - 1));
    return r.length === 3 && stacked ? "stacked" : r.length === 3 && beside ? "beside" : r.map((b) => `${Math.round(b.left)},${Math.round(b.top)}`).join(" ");
  });

/** What `look` still finds once the page had its time to draw (a busy machine draws late): [] when all is well. */
async function settled(look: () => Promise<string[]>): Promise<string[]> {
  let last: string[] = [];
  await expect.poll(async () => (last = await look())).toEqual([]).catch(() => {});
  return last;
}

/** The workspace opened afresh in the language and the view asked for. */
async function open(page: Page, lang: "en" | "fr", simple: boolean): Promise<void> {
  await page.evaluate(([l, m]) => {
    localStorage.setItem("quorvane.ui.lang", l);
    localStorage.setItem("quorvane.ui.simple", m);
  }, [lang, simple ? "1" : "0"]);
  await page.reload();
  const workspace = page.locator(".page.workspace");
  await workspace.or(page.locator(".page.home")).first().waitFor({ timeout: 30_000 });
  if (!(await workspace.isVisible())) await openProject(page, NAME);
  await page.locator(`html[lang="${lang}"]`).waitFor({ state: "attached" });
}

/** Shows a tab of the full view, waiting for its view's code and, for the three-column views, their columns. */
async function showById(page: Page, id: string): Promise<void> {
  await page.locator(`#ws-tab-${id}`).click();
  await expect.poll(() => page.locator(`#ws-tab-${id}`).getAttribute("aria-selected")).toBe("true");
  const panel = page.locator(`#ws-panel-${id}`);
  await panel.waitFor();
  await expect.poll(() => panel.locator(".lazy-loading").count(), { timeout: 30_000 }).toBe(0);
  if (COLUMNS[id]) await panel.locator(COLUMNS[id]).waitFor({ timeout: 30_000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Whether the element is drawn whole inside the window and nothing covers or clips its middle. */
const inSight = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && !!hit && el.contains(hit);
  });

describe.skipIf(why !== "")("the page at 200 % zoom", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({ prepare: seed });
    await openProject(s.page, NAME);
  }, 120_000);
  afterAll(async () => {
    await s?.stop();
  });

  it.each(["en", "fr"] as const)("in %s, scrolls no view sideways and stacks the three-column views only when narrow", async (lang) => {
    const { page } = s;
    await page.setViewportSize(SIZES[1]);
    await open(page, lang, false);
    const found: string[] = [];
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const at = `${size.width} x ${size.height}`;
      for (const id of TABS) {
        await showById(page, id);
        for (const what of await settled(() => sideways(page))) found.push(`${at}, ${id}: ${what}`);
        if (COLUMNS[id]) {
          const want = size.width === 720 ? "stacked" : "beside";
          for (const lie of await settled(async () => [await columnsLie(page, COLUMNS[id])].filter((l) => l !== want)))
            found.push(`${at}, ${id}: the columns lie ${lie}`);
          await page.screenshot({ path: join(SHOTS, `reflow-${lang}-${id}-${size.width}.png`) });
        }
      }
    }
    await page.evaluate(() => localStorage.setItem("quorvane.sidebar.collapsed", "0"));
    // The explorer shown, a file opened from it, at 720 x 450.
    await open(page, lang, false);
    await page.setViewportSize(SIZES[0]);
    const file = page.locator(".explorer .tree-row", { hasText: "Shop.server.luau" });
    await page.locator(".explorer .tree-folder", { hasText: "src" }).or(file).first().waitFor();
    if (!(await file.isVisible())) await page.locator(".explorer .tree-folder", { hasText: "src" }).click();
    await file.click();
    await expect.poll(() => page.locator("#ws-tab-file").getAttribute("aria-selected")).toBe("true");
    await page.locator("#ws-panel-file").getByText(/local prices/).waitFor();
    for (const what of await settled(() => sideways(page))) found.push(`720 x 450, file: ${what}`);
    await page.evaluate(() => localStorage.setItem("quorvane.sidebar.collapsed", "1"));
    // The home page.
    await page.locator(".home-button").click();
    await page.locator(".page.home").waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise(requestAnimationFrame));
      for (const what of await settled(() => sideways(page))) found.push(`${size.width} x ${size.height}, home: ${what}`);
    }
    expect(found).toEqual([]);
    expect(s.problems).toEqual([]);
  }, 300_000);

  // Applied in Review, which stays while its memory suggestions wait in the
  // chat; undone from the palette with the chat shown: each time the card's
  // status is in sight.
  it.each(SIZES)("shows the chat card's new status after Apply and Undo at $width x $height", async (size) => {
    const { page } = s;
    await page.setViewportSize(SIZES[1]);
    await open(page, "en", true);
    await page.setViewportSize(size);
    await showTab(page, "Agent chat");
    const before = await page.locator(".turn").count();
    await page.getByRole("textbox", { name: "Prompt" }).fill(`Add a leaderboard at ${size.width}`);
    const send = page.getByRole("button", { name: "Send" });
    await expect.poll(() => send.isEnabled()).toBe(true);
    await send.click();
    const turn = page.locator(".turn").nth(before);
    const card = turn.getByRole("region", { name: "Proposed ChangeSet" });
    await card.waitFor({ timeout: 60_000 });
    const status = `.turn >> nth=${before} >> .changeset-head .badge`;
    // Its title and each change's reason are read whole, wrapped where the card is narrow.
    const cut = await card.locator(".changeset-summary, .changeset-reason").evaluateAll((all) =>
      all.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent));
    expect(cut).toEqual([]);
    expect(await card.locator(".changeset-summary, .changeset-reason").count()).toBeGreaterThan(1);
    await card.getByRole("button", { name: "Review changes" }).click();
    await page.locator(".review-row.open").getByRole("button", { name: "Approve & Apply" }).click();
    // Review says the suggestions wait in the chat, and stays.
    await page.locator("[data-announcer]", { hasText: "review them in the chat." }).waitFor({ timeout: 30_000 });
    expect(await page.locator("#ws-tab-history").getAttribute("aria-selected")).toBe("true");
    await showTab(page, "Agent chat");
    await expect.poll(() => page.locator(status).textContent()).toBe("Applied");
    await expect.poll(() => inSight(page, status)).toBe(true);
    await page.screenshot({ path: join(SHOTS, `reflow-chat-applied-${size.width}.png`) });

    // The conversation read from its start, then the last change undone from the palette.
    await page.locator(".agent-chat-turns").evaluate((list) => {
      list.scrollTop = 0;
    });
    await page.keyboard.press("Control+K");
    await page.getByRole("combobox").fill("Undo the last applied change");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(status).textContent(), { timeout: 30_000 }).toBe("Undone");
    await expect.poll(() => inSight(page, status)).toBe(true);
    expect(s.problems).toEqual([]);
  }, 120_000);
});
