// The workspace's header on the real backend, with a team and a demo
// proposal waiting, at 1440 x 900, at 720 x 450 (1440 x 900 at 200 % zoom),
// at 1024 x 768 and at 1440 x 900 with the page's own text at 200 %, in the simple and the full view, in English and French:
// every control of the header and the work bar lies inside the window, by
// mouse and by Tab, with its menus and panels and an open drawer; at 1440 the
// top row keeps one line, its chips whole and a 29-character project name
// readable, and a longer name is cut with an ellipsis on that line, whole
// for a screen reader and on hover. And the tabs are one Tab stop walked by
// the arrow keys, followed by a way straight into the view shown.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { MOCK, SHOTS, cannotRun, invokeCli, openProject, settleKeyPrompt, startSession, type Session } from "./harness";

const why = MOCK ? "the stand-in backend keeps no team and runs no agent" : cannotRun("create_project", "create_team", "add_team_agent");
if (why) console.warn(`header layout flow skipped: ${why}`);

// The last: a 1440 x 900 window with the page's own text at 200 %.
const VIEWPORTS = [
  { width: 1440, height: 900, scale: 1 },
  { width: 720, height: 450, scale: 1 },
  { width: 1024, height: 768, scale: 1 },
  { width: 1440, height: 900, scale: 2 },
] as const;

/** The page's own text size, as its shortcuts set it (Ctrl 0, then Ctrl + a step at a time). */
async function textSize(page: Page, scale: number): Promise<void> {
  await page.keyboard.press("Control+0");
  for (let steps = [1, 1.1, 1.25, 1.5, 1.75, 2].indexOf(scale); steps > 0; steps--) await page.keyboard.press("Control+Equal");
  await expect.poll(() => page.evaluate(() => document.documentElement.style.zoom || "1")).toBe(String(scale));
}

let s: Session;

// 29 characters; and one longer than the row has room for.
const NAME = "Crystal Caverns Treasure Hunt";
const LONG = "The Extraordinarily Long Adventures of Captain Morgan and Her Friends";

// Roblox projects whose agent runs on the demo provider, each with a team of three and the demo's proposal left waiting.
function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  for (const name of [NAME, LONG]) {
    const project = invokeCli(env, "create_project", {
      input: { name, rootPath: join(env.HOME!, "Documents", name), engine: "roblox_studio", target: "pc" },
    });
    invokeCli(env, "create_team", { projectId: project.id, name: "Crystal team", mode: "team" });
    for (const [agent, role] of [["Lead", "lead"], ["Gameplay", "gameplay"], ["QA", "qa"]])
      invokeCli(env, "add_team_agent", { projectId: project.id, input: { name: agent, role, providerId: "demo", model: "demo-echo" } });
    invokeCli(env, "run_agent_task", {
      projectId: project.id, prompt: "Add a coin pickup", pinnedPaths: [], continueFromTaskId: null, shareStudioSelection: false,
      shareStudioHierarchy: false, shareStudioSource: false, modelOverride: null, excludedMemoryIds: [], onEvent: "__CHANNEL__:1",
    });
  }
}

/** The top row's height and how many lines its controls lie on. */
const topRow = (page: Page) =>
  page.locator(".ws-top").evaluate((top) => {
    const tops = [...top.children].filter((c) => c.getBoundingClientRect().height > 0).map((c) => c.getBoundingClientRect());
    return { height: top.getBoundingClientRect().height, lines: new Set(tops.map((r) => Math.round(r.top + r.height / 2))).size };
  });

/** The header's and the work bar's controls that are not wholly inside the window, with where they lie. */
const outside = (page: Page) =>
  page.evaluate(() => {
    const controls = document.querySelectorAll<HTMLElement>(
      ".ws-header :is(button, a, input, select, [tabindex]), .work-bar-row :is(button, a, input, select, [tabindex])",
    );
    return [...controls].flatMap((el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return [];
      if (r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight) return [];
      const name = (el.getAttribute("aria-label") || el.textContent || el.title || el.className).trim();
      return [`${name} at ${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)}`];
    });
  });

/** Where a box lies past the window, or "" when it is inside. */
const pastWindow = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    return inside ? "" : `${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)}`;
  });

/** How far the page or the workspace was scrolled sideways, or how much wider than the window it is. */
const sideways = (page: Page) =>
  page.evaluate(() =>
    [document.scrollingElement!, document.querySelector(".page.workspace")!].map((el) => el.scrollLeft + Math.max(0, el.scrollWidth - el.clientWidth)),
  );

/** The header's menus and panels, opened by their buttons, each with where it lies past the window. */
async function panelsPastWindow(page: Page, simple: boolean): Promise<string[]> {
  // Each with what it shows once it holds all it shows, where that comes later: the switcher's list has its own answer.
  const panels: [string, string, string, string?][] = [
    ["the project switcher", ".switcher-button", ".switcher-menu", ".switcher-menu :is(.menu-note, .menu-item.column)"],
    ["the project status", ".ws-top .presence-pill", ".ws-top .status-panel"],
    ["the notifications", ".ws-top .bell-button", ".ws-top .bell-panel"],
    ...(simple ? [["the More menu", ".more-wrap > button", ".more-wrap .popover"] as [string, string, string]] : []),
  ];
  const past: string[] = [];
  for (const [name, opener, panel, filled] of panels) {
    await page.locator(opener).first().click();
    await page.locator(panel).waitFor();
    if (filled) await page.locator(filled).first().waitFor();
    const where = await pastWindow(page, panel);
    if (where) past.push(`${name}: ${where}`);
    await page.keyboard.press("Escape");
    await page.locator(panel).waitFor({ state: "detached" });
  }
  return past;
}

/** The workspace's drawers, opened by their buttons, each with where it lies past the window or holds what only a sideways scroll shows. */
async function drawersPastWindow(page: Page, simple: boolean): Promise<string[]> {
  const openers: [string, string][] = [
    ["Agent settings", ".work-bar > .btn-ghost"],
    ["Roblox Studio", ".work-bar .studio-chip"],
    ...(simple ? [] : [["Performance", ".ws-top .resource-indicator"] as [string, string]]),
  ];
  const past: string[] = [];
  for (const [name, opener] of openers) {
    await page.locator(opener).last().click();
    const drawer = page.locator(".drawer");
    await drawer.waitFor();
    const where = await pastWindow(page, ".drawer");
    if (where) past.push(`${name}: ${where}`);
    if (!(await drawer.locator(".drawer-body").evaluate((b) => b.scrollWidth <= b.clientWidth))) past.push(`${name}: wider inside`);
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
  }
  return past;
}

/** Walks the header and the work bar by Tab: each control reached where it lies, and whether the page moved sideways meanwhile. */
async function tabWalk(page: Page): Promise<string[]> {
  await page.locator(".ws-top button").first().focus();
  const seen: string[] = [];
  for (let i = 0; i < 60; i++) {
    const here = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el?.closest(".ws-header, .work-bar-row")) return null;
      const r = el.getBoundingClientRect();
      const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const shifted = document.querySelector(".page.workspace")!.scrollLeft !== 0;
      return inside && !shifted ? "" : `${(el.getAttribute("aria-label") || el.textContent || "").trim()}${shifted ? " (page moved)" : ""}`;
    });
    if (here === null) break;
    if (here) seen.push(here);
    await page.keyboard.press("Tab");
  }
  return seen;
}

/** Opens the view asked for on a fresh page and waits for the proposal's chip and the team. */
async function show(page: Page, lang: "en" | "fr", simple: boolean, project = NAME): Promise<void> {
  await page.setViewportSize(VIEWPORTS[0]);
  await page.evaluate(([l, m]) => {
    localStorage.setItem("quorvane.ui.lang", l);
    localStorage.setItem("quorvane.ui.simple", m);
  }, [lang, simple ? "1" : "0"]);
  await page.reload();
  const workspace = page.locator(".page.workspace");
  await workspace.or(page.locator(".page.home")).first().waitFor();
  if (!(await workspace.isVisible()) || !(await page.getByRole("heading", { name: project }).isVisible())) {
    if (await workspace.isVisible()) await page.locator(".home-button").click();
    await openProject(page, project);
  }
  await page.locator(`html[lang="${lang}"]`).waitFor({ state: "attached" });
  await page.locator(".ws-top .run-chip").waitFor({ timeout: 20_000 });
  // A reload that reopens the project asks for its key again, as opening it does.
  await settleKeyPrompt(page);
  if (!simple) await expect.poll(() => page.locator(".agent-pill").count()).toBe(4);
}

describe.skipIf(why !== "")("the workspace header in every window", () => {
  beforeAll(async () => {
    s = await startSession({ prepare: seed });
    await openProject(s.page, NAME);
  });
  afterAll(async () => {
    await s?.stop();
  });

  const views = [["en", "simple"], ["en", "full"], ["fr", "simple"], ["fr", "full"]] as const;
  it.each(views)("in %s, in the %s view: keeps every control, menu and drawer inside the window", async (lang, view) => {
    const { page } = s;
    const simple = view === "simple";
    await show(page, lang, simple);
    for (const size of VIEWPORTS) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await textSize(page, size.scale);
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const at = `${size.width} x ${size.height} at ${size.scale * 100} %`;
      await page.screenshot({ path: join(SHOTS, `header-${lang}-${view}-${size.width}-${size.scale * 100}.png`) });
      expect(await outside(page), at).toEqual([]);
      expect(await sideways(page), at).toEqual([0, 0]);

      if (size.width === 1440 && size.scale === 1) {
        // One line: every control of the top row sits on the row's one line, as tall as it is with nothing to wrap.
        expect(await topRow(page), at).toEqual({ height: 48, lines: 1 });
        // The chips whole; the name whole, or where the figures beside it grow (a busy machine) cut, still long enough to read.
        const cut = await page.locator(".ws-top :is(.presence-pill > span:last-child, .run-chip)").evaluateAll((els) =>
          els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
        expect(cut, at).toEqual([]);
        expect(await page.locator(".ws-top .switcher-button .clip-name").evaluate((e) => e.clientWidth), at).toBeGreaterThanOrEqual(150);
      }

      expect(await panelsPastWindow(page, simple), at).toEqual([]);
      expect(await drawersPastWindow(page, simple), at).toEqual([]);

      expect(await tabWalk(page), at).toEqual([]);
      expect(await sideways(page), at).toEqual([0, 0]);
    }
    await textSize(page, 1);
    expect(s.problems).toEqual([]);
  });

  it.each(views)("in %s, in the %s view: cuts a long name on the top row's one line, and keeps it whole to hear and on hover", async (lang, view) => {
    const { page } = s;
    await show(page, lang, view === "simple", LONG);
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await topRow(page)).toEqual({ height: 48, lines: 1 });
    expect(await outside(page)).toEqual([]);
    const name = page.locator(".ws-top .switcher-button .clip-name");
    expect(await name.evaluate((el) => [el.scrollWidth > el.clientWidth, getComputedStyle(el).textOverflow])).toEqual([true, "ellipsis"]);
    expect(await name.getAttribute("title")).toBe(LONG);
    expect(await page.locator(".ws-top").getByRole("button", { name: LONG, exact: true }).count()).toBe(1);
    expect(await page.getByRole("heading", { level: 1 }).textContent()).toBe(LONG);
    // Its chips are whole beside it.
    const cut = await page.locator(".ws-top :is(.presence-pill > span:last-child, .run-chip)").evaluateAll((els) =>
      els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
    expect(cut).toEqual([]);
    await page.screenshot({ path: join(SHOTS, `header-long-${lang}-${view}.png`) });
    expect(s.problems).toEqual([]);
  });

  it("makes the tabs one Tab stop that the arrow keys walk, and Enter opens the one reached", async () => {
    const { page } = s;
    await show(page, "en", true);
    await page.setViewportSize(VIEWPORTS[1]);
    const windows = page.getByRole("tab", { name: /AI windows/ });
    const studio = page.getByRole("tab", { name: /3D Studio/ });
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
    await windows.focus();
    await page.keyboard.press("ArrowRight");
    expect(await focused()).toBe("3D Studio");
    expect(await windows.getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    expect(await focused()).toBe("Review");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowRight");
    const inView = () => page.evaluate(() => {
      const el = document.activeElement;
      return el?.closest("#ws-panel-threed") ? (el.matches("h1, h2, h3") ? "heading" : "control") : "outside";
    });
    await page.keyboard.press("Enter");
    await expect.poll(() => studio.getAttribute("aria-selected")).toBe("true");
    const panel = page.locator(`#${await studio.getAttribute("aria-controls")}`);
    expect(await panel.getAttribute("role")).toBe("tabpanel");
    expect(await panel.getAttribute("aria-labelledby")).toBe(await studio.getAttribute("id"));
    // The view opened from its tab is said, and takes the focus where it begins once drawn.
    await page.locator("[data-announcer]").getByText("3D Studio opened.", { exact: true }).first().waitFor();
    await expect.poll(inView).toBe("heading");
    // From the tab shown, out of the row in one Tab, to the way into the view, then to More; and back onto the tab.
    await studio.focus();
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Skip to 3D Studio");
    await page.keyboard.press("Tab");
    expect(await focused()).toMatch(/^More/);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("3D Studio");
    // The way into the view, drawn inside the window, puts the focus on the view's heading, its controls a Tab on.
    await page.keyboard.press("Tab");
    const skip = page.getByRole("link", { name: "Skip to 3D Studio" });
    expect(await skip.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 8 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    })).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(inView).toBe("heading");
    await page.keyboard.press("Tab");
    expect(await inView()).toBe("control");
    expect(s.problems).toEqual([]);
  });
});
