// What the colour themes' end-to-end files share: the project they seed, and
// the page's own reading of the faces, contrasts and drawn controls.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { sourceFinding, storeFindings } from "./doctorFindings";
import { MOCK, cannotRun, invokeCli, noPythonSqlite } from "./harness";

export const why = MOCK
  ? "the stand-in backend keeps no projects or findings"
  : cannotRun("create_project", "doctor_findings", "doctor_scan", "run_agent_task", "create_feature", "start_asset_task")
    || noPythonSqlite("seed the finding");
if (why) console.warn(`the themes' faces skipped: ${why}`);

export const THEMES = ["night", "violet", "emerald", "sunset", "rose", "light", "contrast"] as const;
// Every tab of the workspace but the file's, which is opened from the explorer.
export const TABS = ["windows", "threed", "bank", "plan", "agent", "foundation", "library", "doctor", "lab", "history", "team", "ui", "blueprint", "notebook"];
export const GAME = "Theme Tycoon";

export function seed(env: NodeJS.ProcessEnv): void {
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
export const defaultFaces = (page: Page, scope: string) =>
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
export const contrasts = (page: Page, selector: string, everyText = false) =>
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
export const spinnerContrasts = (page: Page, scope: string) =>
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
export const dangerFaces = (page: Page, scope: string) =>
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
export const drawnControls = async (page: Page, scope: string, probe = false) => {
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
