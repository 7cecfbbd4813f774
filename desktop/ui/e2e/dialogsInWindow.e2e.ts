// The page's modal boxes on the real backend, at 1440 x 900, at 720 x 450
// (1440 x 900 at 200 % zoom) and at 1024 x 768, in English and French: the
// folder chooser, a confirmation, Settings on its first and its longest section, the
// problem report, the Roblox key prompt, the AI notice, the command palette,
// the Blender prompt, the model proposal and the other-tab notice. Each box
// lies inside the window; Tab reaches every control of it, and each one, once
// focused, is in sight inside the window (the box scrolls to it) and holds its
// words; nothing needs a sideways scroll.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  MOCK, SHOTS, cannotRun, clickByMouse, forgetKeysPutOff, invokeCli, noPythonSqlite, pageAnswer, reachHome, startSession, type Session,
} from "./harness";
import { buildJob, noBlender } from "./modelJob";

const why = MOCK
  ? "the stand-in backend lists no folders and keeps no model"
  : cannotRun("create_project", "pending_model_proposals", "read_model_file", "list_agent_tools") || noBlender ||
    noPythonSqlite("take back a project's \"Later\"");
if (why) console.warn(`dialogs in the window flow skipped: ${why}`);

// Each window with the page's own text size: 720 x 450 is how a 1440 x 900
// window zoomed by the browser lays out, 1440 x 900 at 200 % how the page's
// own 200 % does.
const VIEWPORTS = [
  { width: 1440, height: 900, scale: 1 },
  { width: 720, height: 450, scale: 1 },
  { width: 1024, height: 768, scale: 1 },
  { width: 1440, height: 900, scale: 2 },
] as const;
// A Roblox project without a key: its view opens on the key prompt.
const DOCKS = "Sky Docks";
// One more, with a model proposal waiting.
const CRATES = "Crates";

let s: Session;
let docksId = "";
let origin = "";

/** Where the box lies past the window, or "". */
const pastWindow = (box: Locator) =>
  box.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    return inside ? "" : `box at ${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)}`;
  });

/** What only a sideways scroll shows: the page, the backdrop, the box or a scrolling part of it, each with how far. */
const sideways = (box: Locator) =>
  box.evaluate((root) => {
    const name = (el: Element) => (el === document.scrollingElement ? "the page" : el.className || el.tagName);
    const wide: string[] = [];
    const doc = document.scrollingElement!;
    const candidates = [doc, root.parentElement!, root, ...root.querySelectorAll("*")];
    for (const el of candidates) {
      const own = el === doc || el === root || el === root.parentElement;
      const ox = getComputedStyle(el).overflowX;
      if (!own && ox !== "auto" && ox !== "scroll") continue;
      const by = el.scrollWidth - el.clientWidth + el.scrollLeft;
      if (by > 1) wide.push(`${name(el)} by ${by}px`);
    }
    return wide;
  });

/**
 * Marks the box's Tab stops (a radio group is one, as the browser makes it)
 * and answers their names, the index of each its mark.
 */
const markStops = (box: Locator) =>
  box.evaluate((root) => {
    const FOCUSABLE = "a[href], button, input:not([type=hidden]), select, textarea, summary, [tabindex], [contenteditable]:not([contenteditable=false])";
    const names: string[] = [];
    const groups = new Map<string, number>();
    for (const el of root.querySelectorAll<HTMLElement>(FOCUSABLE)) {
      if (el.tabIndex < 0 || el.matches(":disabled") || el.closest("[hidden], [inert]") || !el.checkVisibility()) continue;
      const group = el instanceof HTMLInputElement && el.type === "radio" && el.name ? el.name : null;
      let at = group === null ? undefined : groups.get(group);
      if (at === undefined) {
        at = names.length;
        names.push((el.getAttribute("aria-label") || el.textContent || (el as HTMLInputElement).placeholder || el.tagName).trim().slice(0, 40));
        if (group !== null) groups.set(group, at);
      }
      el.dataset.stop = String(at);
    }
    return names;
  });

/**
 * The focused control: its mark, whether it is in the box, and where it lies
 * when it is not wholly in sight inside the window, or whether its words run
 * out of it.
 */
const focusedStop = (box: Locator) =>
  box.evaluate((root) => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || !root.contains(el)) return { inBox: false, stop: null, name: el?.tagName ?? "nothing", unseen: "" };
    const name = (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 40);
    const r = el.getBoundingClientRect();
    const where = `${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)}`;
    const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    // In sight: what the window draws at its centre is the control, or its label.
    const hit = inside ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
    const labels = el instanceof HTMLInputElement ? [...(el.labels ?? [])] : [];
    const seen = hit !== null && (el.contains(hit) || labels.some((l) => l.contains(hit)));
    // A button's or a link's words running out of it, over the next control.
    const spills = el.matches("button, a") && el.scrollHeight > el.clientHeight + 1;
    const unseen = !seen ? (inside ? `covered at ${where}` : `at ${where}`) : spills ? `spills out of its ${r.height}px` : "";
    return { inBox: true, stop: el.dataset.stop ?? null, name, unseen };
  });

/** What is wrong with the open box: past the window, a control Tab misses or shows out of sight, a sideways scroll. */
async function faults(page: Page, box: Locator): Promise<string[]> {
  await box.waitFor();
  const found: string[] = [];
  const past = await pastWindow(box);
  if (past) found.push(past);
  const stops = await markStops(box);
  const reached = new Set<string>();
  // Round the box once and a little more, from where it put the focus (a box
  // that arrives unasked holds it on itself).
  for (let i = 0; stops.length > 0 && i <= stops.length + 1; i++) {
    if (i > 0) await page.keyboard.press("Tab");
    const here = await focusedStop(box);
    if (!here.inBox) {
      found.push(`Tab ${i} left the box for ${here.name}`);
      break;
    }
    if (here.stop === null) continue;
    reached.add(here.stop);
    if (here.unseen) found.push(`${here.name} ${here.unseen}`);
  }
  stops.forEach((name, i) => reached.has(String(i)) || found.push(`Tab never reaches ${name}`));
  found.push(...(await sideways(box)));
  return [...new Set(found)];
}

interface Shown {
  name: string;
  /** Opens the box, from where the one before it left the page. */
  open(page: Page): Promise<void>;
  box: string;
  /** Shown once the box holds all it shows. */
  ready?: string;
  /** Closes the box; Escape when absent. */
  close?(page: Page): Promise<void>;
}

const openProjectCard = async (page: Page, name: string) => page.locator(".project-open", { hasText: name }).click();
const BACKDROP_DIALOG = ".backdrop > [role=dialog]";

// In the order a user meets them: the home's boxes, then a project's.
const BOXES: Shown[] = [
  {
    name: "the folder chooser",
    open: (page) => page.locator(".projects-head .row > .btn:not(.btn-primary)").click(),
    box: ".folder-chooser",
    ready: ".folder-row",
  },
  {
    name: "a confirmation",
    open: (page) => page.locator(".project-card", { hasText: DOCKS }).locator(".project-remove").click(),
    box: "[role=alertdialog]",
  },
  {
    name: "the problem report",
    open: (page) => page.locator(".topbar .row > .btn").nth(-2).click(),
    box: BACKDROP_DIALOG,
  },
  {
    // It opens on the AI section: the most controls.
    name: "Settings",
    open: (page) => page.locator(".topbar .row > .btn").last().click(),
    box: ".settings-dialog",
    // The providers' cards and the settings' own come each with its answer, in either order.
    ready: ".settings-body:has(.provider-card) .set-card:not(.provider-card)",
  },
  {
    // The General section: the longest.
    name: "Settings, General",
    open: async (page) => {
      await page.locator(".topbar .row > .btn").last().click();
      const general = page.locator(".settings-nav-item").nth(4);
      await general.click();
      await expect.poll(() => general.getAttribute("aria-current")).toBe("page");
    },
    box: ".settings-dialog",
    ready: ".settings-body .set-card",
  },
  {
    name: "the Roblox key prompt",
    open: (page) => openProjectCard(page, DOCKS),
    box: "[data-testid=roblox-key-prompt]",
  },
  {
    name: "the AI notice",
    open: (page) => page.locator(".windows-empty .btn").first().click(),
    box: ".notice-dialog",
  },
  {
    name: "the command palette",
    open: (page) => page.keyboard.press("Control+k"),
    box: ".palette",
    ready: ".palette-row",
  },
  {
    name: "the Blender prompt",
    open: (page) => pageAnswer(page, "plugin:event|emit", { event: "blender-needed", payload: { projectId: docksId } }),
    box: "[data-testid=blender-prompt]",
  },
  {
    // It waits behind the project's key prompt, answered Later first.
    name: "the model proposal",
    open: async (page) => {
      await page.locator(".home-button").click();
      await openProjectCard(page, CRATES);
      const prompt = page.getByTestId("roblox-key-prompt");
      await prompt.waitFor();
      await page.keyboard.press("Escape");
      await prompt.waitFor({ state: "detached" });
    },
    box: "[data-testid=model-proposal]",
    ready: "[data-testid=model-canvas] canvas",
    // It has no Later: the next start leaves it waiting.
    close: async () => {},
  },
];

/** A fresh page in `lang`, at `size` and its text size, on the home page. */
async function home(page: Page, lang: "en" | "fr", size: { width: number; height: number; scale: number }): Promise<void> {
  await page.setViewportSize({ width: size.width, height: size.height });
  await page.evaluate(([l, scale]) => {
    localStorage.setItem("quorvane.ui.lang", l);
    localStorage.setItem("quorvane.ui.scale", scale);
    sessionStorage.removeItem("quorvane.reopen");
  }, [lang, String(size.scale)]);
  await page.reload();
  await page.locator(`html[lang="${lang}"]`).waitFor({ state: "attached" });
  await page.locator(".page.home .project-open").first().waitFor();
}

describe.skipIf(why !== "")("the modal boxes inside the window", () => {
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    s = await startSession({
      keepKeyPrompt: true,
      prepare: (env) => {
        const documents = join(env.HOME!, "Documents");
        docksId = invokeCli(env, "create_project", {
          input: { name: DOCKS, rootPath: join(documents, DOCKS), engine: "roblox_studio", target: "pc" },
        }).id;
        const crates = invokeCli(env, "create_project", {
          input: { name: CRATES, rootPath: join(documents, CRATES), engine: "roblox_studio", target: "pc" },
        }).id;
        buildJob(env, crates, "mcrate00001", "presented");
      },
    });
    await reachHome(s.page);
    origin = new URL(s.page.url()).origin;
  }, 300_000);
  afterAll(async () => {
    await s?.stop();
  });

  const cases = (["en", "fr"] as const).flatMap((lang) => VIEWPORTS.map((size) => ({ lang, ...size })));
  it.each(cases)("in $lang at $width x $height, text at $scale: every box inside the window and every control of it in reach", async ({ lang, width, height, scale }) => {
    const { page } = s;
    // Each size opens the projects afresh, their key prompts coming by themselves as at first.
    forgetKeysPutOff(s.data);
    await home(page, lang, { width, height, scale });
    const found: string[] = [];
    for (const shown of BOXES) {
      await shown.open(page);
      const box = page.locator(shown.box).first();
      await box.waitFor();
      if (shown.ready) await box.locator(shown.ready).first().waitFor({ timeout: 30_000 });
      await page.screenshot({ path: join(SHOTS, `box-${shown.name.replace(/\W+/g, "-")}-${lang}-${width}-${scale * 100}.png`) });
      for (const f of await faults(page, box)) found.push(`${shown.name}: ${f}`);
      if (shown.close) await shown.close(page);
      else {
        await page.keyboard.press("Escape");
        await box.waitFor({ state: "detached" });
      }
    }

    // A second tab says Quorvane is open in the first one.
    const other = await s.context.newPage();
    try {
      await other.setViewportSize({ width, height });
      await other.goto(`${origin}/`);
      const notice = other.locator(".update-card[role=status]");
      await notice.locator("h1").waitFor();
      for (const f of await faults(other, notice)) found.push(`the other-tab notice: ${f}`);
    } finally {
      await other.close();
    }

    expect(found).toEqual([]);
    expect(s.problems).toEqual([]);
  }, 240_000);

  it("at 1440 x 900, Settings takes a mouse click on its 200 % and stays inside the window, its Close too", async () => {
    const { page } = s;
    await home(page, "en", { width: 1440, height: 900, scale: 1 });
    await clickByMouse(page, page.locator(".topbar .row > .btn").last());
    const settings = page.locator(".settings-dialog");
    await clickByMouse(page, settings.getByRole("button", { name: "General" }));
    const larger = settings.locator(".scale-step", { hasText: "200 %" });
    await clickByMouse(page, larger);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("quorvane.ui.scale"))).toBe("2");
    await expect.poll(() => pastWindow(settings)).toBe("");
    expect(await faults(page, settings)).toEqual([]);
    // Once more: the choice made is in reach at the size it made.
    await clickByMouse(page, larger);
    await clickByMouse(page, settings.getByRole("button", { name: "Close", exact: true }));
    await settings.waitFor({ state: "detached" });

    // A 720 x 450 window at 200 %: the sections go above the section, and the whole dialog scrolls.
    await page.setViewportSize({ width: 720, height: 450 });
    await clickByMouse(page, page.locator(".topbar .row > .btn").last());
    await settings.locator(".settings-body .provider-card").first().waitFor();
    expect(await faults(page, settings)).toEqual([]);
    // Scrolled to, as the user scrolls the dialog up to its sections.
    const general = settings.getByRole("button", { name: "General" });
    await general.scrollIntoViewIfNeeded();
    await clickByMouse(page, general);
    await larger.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, "settings-720-200.png") });
    expect(await faults(page, settings)).toEqual([]);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    await page.evaluate(() => localStorage.setItem("quorvane.ui.scale", "1"));
    expect(s.problems).toEqual([]);
  }, 120_000);
});
