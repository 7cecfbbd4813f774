// The seven themes' tokens as the stylesheet declares them: the text that
// sits on the accent (primary buttons, the notification count) and the hints
// read at 4.5:1 or more on what is behind them, in every theme.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { THEMES } from "../prefs/appearance";

const here = import.meta.dirname;
const css = readFileSync(join(here, "theme.css"), "utf8");
const app = readFileSync(join(here, "app.css"), "utf8");

/** Each theme's tokens: night's on the root, each other theme's over them, as the cascade gives them. */
function tokens(theme: string): Record<string, string> {
  const out: Record<string, string> = {};
  const rule = /:root(?:\[data-theme="(\w+)"\])?\s*\{([^}]*)\}/g;
  for (const [, id, body] of css.matchAll(rule)) {
    if (id !== undefined && id !== theme) continue;
    for (const [, name, value] of body.matchAll(/(--[\w-]+):\s*([^;]+);/g)) out[name] = value.trim();
  }
  return out;
}

const rgb = (hex: string) => {
  const h = hex.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h.slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
};
const luminance = (hex: string) => {
  const [r, g, b] = rgb(hex).map((v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe("the themes' tokens", () => {
  it.each(THEMES.map((t) => t.id))("in %s, put the accent's text and the hints at 4.5:1 or more", (theme) => {
    const t = tokens(theme);
    const pairs: [string, string][] = [
      // A primary button at rest and under the pointer; the count on its badge.
      ["--on-accent", "--accent-strong"], ["--on-accent", "--accent"],
      ...["--bg", "--bg-elev", "--bg-panel", "--bg-hover"].map((bg) => ["--text-muted", bg] as [string, string]),
    ];
    const low = pairs
      .map(([fg, bg]) => [`${fg} on ${bg}`, contrast(t[fg], t[bg])] as const)
      .filter(([, ratio]) => ratio < 4.5)
      .map(([pair, ratio]) => `${pair}: ${ratio.toFixed(2)}:1`);
    expect(low).toEqual([]);
  });

  it("keeps the accents the themes' own, so that only the text on them changes", () => {
    expect(THEMES.map((t) => tokens(t.id)["--accent"])).toEqual(THEMES.map((t) => t.swatch[1].toLowerCase().replace("#000000", "#000")));
  });

  it("draws the primary buttons' text and the notification count in the accent's text colour, and no hint in the dim one", () => {
    const colour = (selector: string) => new RegExp(`${selector.replace(/[.[\]]/g, "\\$&")}[^{]*\\{[^}]*color: var\\(--on-accent\\)`);
    expect(app).toMatch(colour(".btn-primary"));
    expect(app).toMatch(colour(".bell-count"));
    // The dim token stays for what is not read (a disabled toggle, a dot).
    expect(app).not.toMatch(/^\s*color: var\(--text-dim\)/m);
  });
});
