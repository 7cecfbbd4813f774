// Colour theme and interface scale: stored in local storage, applied as the
// root's data-theme attribute and the webview's zoom factor.
import { invoke } from "../lib/command";
import { readKey, writeKey } from "./storage";

export const THEMES = [
  { id: "night", name: "Night blue", swatch: ["#0a0c12", "#3d8bff"] },
  { id: "violet", name: "Violet", swatch: ["#0d0a14", "#9b7cff"] },
  { id: "emerald", name: "Emerald", swatch: ["#08100d", "#2fd08a"] },
  { id: "sunset", name: "Sunset", swatch: ["#120c08", "#ff8a3d"] },
  { id: "rose", name: "Rose", swatch: ["#120a0e", "#ff5f9e"] },
  { id: "light", name: "Light", swatch: ["#f5f6fa", "#2563eb"] },
  { id: "contrast", name: "High contrast", swatch: ["#000000", "#ffd60a"] },
] as const;
export type ThemeId = (typeof THEMES)[number]["id"];

export const SCALE_STEPS = [0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export interface Appearance {
  scale: number;
  theme: ThemeId;
}

export const DEFAULT_APPEARANCE: Appearance = { scale: 1, theme: "night" };
const SCALE_KEY = "quorvane.ui.scale";
const THEME_KEY = "quorvane.ui.theme";

/** The step closest to x; a tie keeps 1 or the earlier step. */
export function nearestScale(x: number): number {
  let best = 1;
  for (const s of SCALE_STEPS) if (Math.abs(s - x) < Math.abs(best - x)) best = s;
  return best;
}

/** The step one up (+1) or down (-1) from the scale, clamped to the ends. */
export function stepScale(scale: number, direction: 1 | -1): number {
  const i = SCALE_STEPS.indexOf(nearestScale(scale) as (typeof SCALE_STEPS)[number]);
  return SCALE_STEPS[Math.min(SCALE_STEPS.length - 1, Math.max(0, i + direction))];
}

export function readAppearance(): Appearance {
  const raw = readKey(SCALE_KEY);
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  const theme = readKey(THEME_KEY);
  return {
    scale: Number.isFinite(n) && n > 0 ? nearestScale(n) : 1,
    theme: THEMES.some((t) => t.id === theme) ? (theme as ThemeId) : "night",
  };
}

export function applyAppearance(a: Appearance): void {
  document.documentElement.setAttribute("data-theme", a.theme);
  const root = document.documentElement;
  invoke("plugin:webview|set_webview_zoom", { value: a.scale }).then(
    () => {
      root.style.removeProperty("zoom");
      root.style.removeProperty("--page-zoom");
      root.removeAttribute("data-page-zoom");
    },
    // A shell without a zoom facility (a plain browser tab): zoom the page
    // itself. The window's media queries still see its unzoomed width then,
    // so the rules for a wide window are told to stand down; its viewport
    // units too, so the styles divide them by the zoom.
    () => {
      root.style.setProperty("zoom", String(a.scale));
      root.style.setProperty("--page-zoom", String(a.scale));
      if (a.scale > 1) root.setAttribute("data-page-zoom", "");
      else root.removeAttribute("data-page-zoom");
    },
  );
}

export function saveAppearance(a: Appearance): void {
  writeKey(SCALE_KEY, String(a.scale));
  writeKey(THEME_KEY, a.theme);
  applyAppearance(a);
  window.dispatchEvent(new CustomEvent("quorvane:appearance", { detail: a }));
}

/** The scale a key-down asks for, or null when it is not a scale shortcut. */
export function zoomShortcut(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "key" | "code">, scale: number): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (e.key === "+" || e.key === "=" || e.code === "NumpadAdd") return stepScale(scale, 1);
  if (e.key === "-" || e.code === "NumpadSubtract") return stepScale(scale, -1);
  if (e.key === "0" || e.code === "Numpad0") return 1;
  return null;
}

export function installZoomShortcuts(): void {
  window.addEventListener("keydown", (e) => {
    const current = readAppearance();
    const scale = zoomShortcut(e, current.scale);
    if (scale === null) return;
    e.preventDefault();
    saveAppearance({ scale, theme: current.theme });
  });
}
