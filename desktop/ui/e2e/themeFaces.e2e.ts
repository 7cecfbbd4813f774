// The seven colour themes as Chromium draws them on the real program: no
// shown control of the Doctor, the Asset Bank, Review or the Roblox Studio
// drawer keeps the browser's own face (its grey buttons and fields), every
// shown text there, in the AI windows' empty state, the Doctor with a
// finding's category chosen, the Test Lab with a new feature selected, on
// the home page (the project tile's initials) and in the header reads at
// 4.5:1 or more on what is behind it, a primary button's
// spinner at 3:1 on its face, and the Asset Bank's Delete wears the danger
// look; and in night and light, no control of any view, Settings or the home
// keeps that face, nor does any text there or in the explorer read under 4.5:1,
// the 3D Studio's steps not reached yet included. Text faded by opacity is
// read as faded. Every select and checkbox is drawn by the page in each
// theme, its edge and its focus ring at 3:1.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { mkdirSync } from "node:fs";
import { MOCK, SHOTS, cannotRun, invokeCli, noPythonSqlite, openProject, reachHome, showTab, startSession, type Session } from "./harness";

const why = MOCK
  ? "the stand-in backend keeps no projects or findings"
  : cannotRun("create_project", "doctor_findings", "doctor_scan", "run_agent_task", "create_feature", "start_asset_task")
    || noPythonSqlite("seed the finding");
if (why) console.warn(`the themes' faces skipped: ${why}`);

const THEMES = ["night", "violet", "emerald", "sunset", "rose", "light", "contrast"] as const;
// Every tab of the workspace but the file's, which is opened from the explorer.
const TABS = ["windows", "threed", "bank", "plan", "agent", "foundation", "library", "doctor", "lab", "history", "team", "ui", "blueprint", "notebook"];
const GAME = "Theme Tycoon";

function seed(env: NodeJS.ProcessEnv): void {
  const settings = invokeCli(env, "get_settings", {});
  invokeCli(env, "update_settings", { settings: { ...settings, defaultProviderId: "demo", defaultModel: "demo-echo" } });
  const projectId = invokeCli(env, "create_project", {
    input: { name: GAME, rootPath: join(env.HOME!, "Documents", GAME), engine: "roblox_studio", target: "pc" },
  }).id;
  storeFindings(env, [sourceFinding(projectId)]);
  // A feature just added, with no scenarios yet.
  invokeCli(env, "create_feature", { projectId, input: { name: "Coins", featureType: "economy" } });
  // A 3D asset whose spec is ready, every later step not reached yet.
  invokeCli(env, "start_asset_task", { projectId, request: "a small wooden treasure chest" });
  // A proposal waiting in Review, with its diff.
  invokeCli(env, "run_agent_task", {
    projectId, prompt: "Add a coin pickup", pinnedPaths: [], continueFromTaskId: null, shareStudioSelection: false,
    shareStudioHierarchy: false, shareStudioSource: false, modelOverride: null, excludedMemoryIds: [], onEvent: "__CHANNEL__:1",
  });
}

/**
 * The shown controls inside `scope` whose background is the browser's own
 * for their kind (found by a probe of the same kind with every author style
 * reverted, beside it so that it has the same colour scheme).
 */
const defaultFaces = (page: Page, scope: string) =>
  page.evaluate((scope) => {
    const own = new Map<string, string>();
    const browserFace = (el: HTMLElement) => {
      const kind = el instanceof HTMLInputElement ? `input.${el.type}` : el.tagName;
      if (!own.has(kind)) {
        const probe = document.createElement(el.tagName);
        if (probe instanceof HTMLInputElement) probe.type = (el as HTMLInputElement).type;
        probe.style.setProperty("all", "revert");
        el.parentElement!.append(probe);
        own.set(kind, getComputedStyle(probe).backgroundColor);
        probe.remove();
      }
      return own.get(kind)!;
    };
    const unthemed = new Set(["checkbox", "radio", "range", "color", "file", "hidden"]);
    return [...document.querySelectorAll<HTMLElement>(`${scope} :is(button, select, textarea, input)`)]
      .filter((el) => el.checkVisibility() && !(el instanceof HTMLInputElement && unthemed.has(el.type)) && !el.closest(".xterm"))
      .filter((el) => getComputedStyle(el).backgroundColor === browserFace(el))
      .map((el) => `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}" (${getComputedStyle(el).backgroundColor})`);
  }, scope);

/**
 * The contrast of each shown element matched by `selector` that holds text:
 * its colour on the colours behind it, laid over one another up to the first
 * opaque one, a gradient taken at its worst stop. Each with what it says and
 * its ratio, text faded by its own or an ancestor's opacity read as faded.
 * With `everyText`, the selector's scope is walked instead: every shown
 * element of it with text of its own, but for what is disabled (not meant to
 * be read as it stands), the terminal's own, and a logotype painted by its
 * background.
 */
const contrasts = (page: Page, selector: string, everyText = false) =>
  page.evaluate(({ selector, everyText }) => {
    // "rgb(…)" and "rgba(…)" in 0–255, or a mix's "color(srgb …)" in 0–1, alpha after a slash.
    const rgba = (c: string) => {
      const [r, g, b, a = 1] = (c.match(/[\d.]+/g) ?? []).map(Number);
      const k = c.startsWith("color(srgb") ? 255 : 1;
      return [r * k, g * k, b * k, a];
    };
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    // Each colour that may be right behind the text: one per stop of a linear gradient.
    const behind = (el: Element) => {
      const layers: number[][][] = [];
      for (let at: Element | null = el; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        const stops = style.backgroundImage.startsWith("linear-gradient")
          ? [...style.backgroundImage.matchAll(/rgba?\([^)]*\)|color\(srgb[^)]*\)/g)].map((m) => rgba(m[0]))
          : [];
        if (stops.length) layers.push(stops);
        const c = rgba(style.backgroundColor);
        if (c[3] > 0) layers.push([c]);
        if (c[3] >= 1 || (stops.length && stops.every((t) => t[3] >= 1))) break;
      }
      return layers.reverse().reduce((unders, tops) => unders.flatMap((u) => tops.map((t) => over(t, u))), [[255, 255, 255, 1]]);
    };
    const luminance = (c: number[]) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: number[], b: number[]) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const opacity = (el: Element) => {
      let o = 1;
      for (let at: Element | null = el; at; at = at.parentElement) o *= Number(getComputedStyle(at).opacity);
      return o;
    };
    const faded = (el: Element) => !!el.closest(":disabled, [aria-disabled='true'], .xterm");
    const found = everyText
      ? [...document.querySelectorAll<HTMLElement>(`${selector} *`)].filter((el) =>
          [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "") && !faded(el))
      : [...document.querySelectorAll<HTMLElement>(selector)];
    // A text of no colour of its own is painted by its background (the wordmark's gradient): a logotype's.
    // A text wholly transparent is not shown (a button drawn only on hover).
    return found
      .filter((el) => el.checkVisibility() && (el.textContent ?? "").trim() !== "" && rgba(getComputedStyle(el).color)[3] > 0 && opacity(el) > 0)
      .map((el) => {
        const [r, g, b, a] = rgba(getComputedStyle(el).color);
        const text = [r, g, b, a * opacity(el)];
        const worst = Math.min(...behind(el).map((back) => ratio(over(text, back), back)));
        const name = `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
        return { text: `${name} ${(el.textContent ?? "").trim().slice(0, 30)}`, ratio: Math.round(worst * 100) / 100 };
      });
  }, { selector, everyText });

/**
 * A spinner put in each shown primary button inside `scope`: its turning arc
 * and its ring on the button's face, which need 3:1 as a drawn object does.
 */
const spinnerContrasts = (page: Page, scope: string) =>
  page.evaluate((scope) => {
    const rgba = (c: string) => {
      const [r, g, b, a = 1] = (c.match(/[\d.]+/g) ?? []).map(Number);
      const k = c.startsWith("color(srgb") ? 255 : 1;
      return [r * k, g * k, b * k, a];
    };
    const luminance = (c: number[]) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return [...document.querySelectorAll<HTMLElement>(`${scope} .btn-primary`)].filter((b) => b.checkVisibility()).map((button) => {
      const spinner = document.createElement("span");
      spinner.className = "spinner";
      button.append(spinner);
      const arc = rgba(getComputedStyle(spinner).borderTopColor);
      spinner.remove();
      const face = rgba(getComputedStyle(button).backgroundColor);
      const [hi, lo] = [luminance(arc), luminance(face)].sort((x, y) => y - x);
      return { text: (button.textContent ?? "").trim().slice(0, 30), ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
    });
  }, scope);

/** The colour and border of a delete button as the Asset Bank marks it, beside the other views' danger button. */
const dangerFaces = (page: Page, scope: string) =>
  page.evaluate((scope) => {
    const at = document.querySelector(scope)!;
    const face = (className: string) => {
      const probe = document.createElement("button");
      probe.className = className;
      at.append(probe);
      const s = getComputedStyle(probe);
      const seen = { color: s.color, border: s.borderTopColor };
      probe.remove();
      return seen;
    };
    return { bank: face("btn danger"), danger: face("btn btn-danger"), plain: face("btn") };
  }, scope);

/**
 * What is wrong with each shown select and checkbox inside `scope` (a switch
 * aside, which has a face of its own): the browser's own face left to it, an
 * edge under 3:1 on what it sits on, a select's text under 4.5:1 on its face,
 * or, once it has the focus from the keyboard, no ring of the page's own at
 * 3:1. With `probe`, a select and a checkbox are put in the scope first, for
 * the views whose own show only in a state the walk does not reach (the
 * team's reassign list, the 3D viewer's wireframe box). Answers how many were
 * judged and the faults.
 */
const drawnControls = async (page: Page, scope: string, probe = false) => {
  // The focus given by a script after a key counts as the keyboard's.
  await page.keyboard.press("Shift");
  return page.evaluate(({ scope, probe }) => {
    const rgba = (c: string) => {
      const [r, g, b, a = 1] = (c.match(/[\d.]+/g) ?? []).map(Number);
      const k = c.startsWith("color(srgb") ? 255 : 1;
      return [r * k, g * k, b * k, a];
    };
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    const luminance = (c: number[]) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const x = v / 255;
        return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: number[], b: number[]) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // The colour an element is drawn on: its ancestors' backgrounds laid over one another.
    const behind = (el: Element | null) => {
      const layers: number[][] = [];
      for (let at = el; at; at = at.parentElement) {
        const c = rgba(getComputedStyle(at).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
    };
    const root = document.querySelector(scope)!;
    const probes: Element[] = [];
    if (probe) {
      const select = document.createElement("select");
      select.append(new Option("Lead"), new Option("Gameplay"));
      const box = document.createElement("label");
      box.innerHTML = '<input type="checkbox"> Wireframe';
      root.prepend(select, box);
      probes.push(select, box);
    }
    const faults: string[] = [];
    const controls = [...root.querySelectorAll<HTMLElement>('select, input[type="checkbox"]:not(.toggle)')].filter((el) => el.checkVisibility());
    for (const el of controls) {
      const name = `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") ?? el.closest("label")?.textContent ?? "").trim().slice(0, 30)}"`;
      const style = getComputedStyle(el);
      if (style.appearance !== "none") faults.push(`${name}: the browser's face (${style.appearance})`);
      const around = behind(el.parentElement);
      const edge = ratio(rgba(style.borderTopColor), around);
      if (!(parseFloat(style.borderTopWidth) >= 1 && edge >= 3)) faults.push(`${name}: edge ${style.borderTopWidth} at ${edge.toFixed(2)}:1`);
      if (el instanceof HTMLSelectElement) {
        const face = over(rgba(style.backgroundColor), around);
        const text = ratio(over(rgba(style.color), face), face);
        if (text < 4.5) faults.push(`${name}: text at ${text.toFixed(2)}:1`);
      }
      el.focus();
      const focused = getComputedStyle(el);
      const ring = ratio(rgba(focused.outlineColor), around);
      if (!el.matches(":focus-visible") || focused.outlineStyle !== "solid" || parseFloat(focused.outlineWidth) < 2 || ring < 3)
        faults.push(`${name}: focus ring ${focused.outlineStyle} ${focused.outlineWidth} at ${ring.toFixed(2)}:1`);
      el.blur();
    }
    probes.forEach((p) => p.remove());
    return { judged: controls.length, faults };
  }, { scope, probe });
};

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
