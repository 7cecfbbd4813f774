// The seven themes' tokens as the stylesheet declares them: the text that
// sits on the accent (primary buttons, the notification count, the project
// tile) and every text colour read at 4.5:1 or more on the surfaces they sit
// on, hovered, selected and tinted rows included, in every theme.
import { readdirSync, readFileSync } from "node:fs";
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
  // A token that names another takes its value.
  for (const [name, value] of Object.entries(out)) {
    let v = value;
    for (let hops = 0, m; (m = /^var\((--[\w-]+)\)$/.exec(v)) && hops < 8; hops++) v = out[m[1]];
    out[name] = v;
  }
  return out;
}

type Rgba = [number, number, number, number];
const rgba = (hex: string): Rgba => {
  const h = hex.replace("#", "");
  const full = h.length <= 4 ? [...h].map((c) => c + c).join("") : h;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
  return [r, g, b, full.length === 8 ? parseInt(full.slice(6, 8), 16) / 255 : 1];
};
/** A colour laid over another, as a translucent background over what is behind it. */
const over = (top: Rgba, under: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as Rgba;
const luminance = (c: Rgba) => {
  const [r, g, b] = c.slice(0, 3).map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: Rgba, b: Rgba) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
/** A background named as layers, the top first: "--accent-soft/--bg-elev", or a colour such as "#3ecf8e14/--bg-active". */
const layered = (t: Record<string, string>, name: string): Rgba =>
  name.split("/").map((n) => rgba(n.startsWith("--") ? t[n] : n)).reduceRight((under, top) => over(top, under));

/** The background an app.css rule gives the selector, such as a badge's tint. */
const background = (selector: string) => {
  const found = new RegExp(`${selector.replace(/[.[\]]/g, "\\$&")}[^{]*\\{[^}]*background: (#[0-9a-f]+)`).exec(app);
  if (!found) throw new Error(`no background for ${selector}`);
  return found[1];
};

// Where text sits: the page and its panels, a hovered row, an active or
// selected one; and each tint laid over any of them (a chosen card or chip in
// the accent's tint, the home's cyan glow, the diff's added and removed lines).
const OPAQUE = ["--bg", "--bg-elev", "--bg-panel", "--bg-hover", "--bg-active"];
const TINTS = ["--accent-soft", "--cyan-soft", "--add-bg", "--remove-bg"];
const SURFACES = [...OPAQUE, ...TINTS.flatMap((tint) => OPAQUE.map((under) => `${tint}/${under}`))];

const sheets = readdirSync(join(here, ".."), { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".css"));
/**
 * Every token a stylesheet draws text in, but the text on the accent's face
 * (checked on those faces) and the dim one (a disabled control's, not read).
 */
const TEXT_TOKENS = [...new Set(sheets.flatMap((f) =>
  [...readFileSync(join(here, "..", f), "utf8").matchAll(/(?:^|[\s;{])color: var\((--[\w-]+)/g)].map((m) => m[1])))]
  .filter((name) => name !== "--on-accent" && name !== "--text-dim")
  .sort();

describe("the themes' tokens", () => {
  it("finds the text tokens the stylesheets draw text in", () => {
    expect(TEXT_TOKENS).toEqual(expect.arrayContaining(["--accent-text", "--error", "--success", "--teal", "--text", "--text-muted", "--warning"]));
  });

  it.each(THEMES.map((t) => t.id))("in %s, put every text at 4.5:1 or more on every surface and tint it may sit on", (theme) => {
    const t = tokens(theme);
    const on = (fg: string, ...bgs: string[]) => bgs.map((bg) => [fg, bg] as [string, string]);
    const pairs: [string, string][] = [
      // A primary button at rest and under the pointer, the count on its badge,
      // and the project tile's initials across its gradient.
      ...on("--on-accent", "--accent-strong", "--accent", "--teal"),
      ...TEXT_TOKENS.flatMap((fg) => on(fg, ...SURFACES)),
      // The badges in their tones on their tints, Review's counts on a
      // selected file's row, the resource figures, the file marks.
      ...on("--success", `${background(".badge-success")}/--bg-active`),
      ...on("--warning", `${background(".badge-warning")}/--bg-active`),
      ...on("--error", `${background(".badge-error")}/--bg-active`),
      ...on("--teal", `${background(".badge-engine")}/--bg-active`),
    ];
    const missing = [...new Set(pairs.flatMap((pair) => pair.join("/").split("/")))].filter((n) => n.startsWith("--") && !t[n]);
    expect(missing).toEqual([]);
    const low = pairs
      .map(([fg, bg]) => {
        const behind = layered(t, bg);
        return [`${fg} on ${bg}`, contrast(over(rgba(t[fg]), behind), behind)] as const;
      })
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
    // The project tile's initials, on a gradient that ends on the teal the token check reads them on.
    expect(app).toMatch(colour(".initials"));
    expect(app).toMatch(/\.initials \{[^}]*background: linear-gradient\(135deg, var\(--accent-strong\), var\(--teal\)\)/);
    // The dim token stays for what is not read (a disabled toggle, a dot).
    expect(app).not.toMatch(/^\s*color: var\(--text-dim\)/m);
  });

  it("gives every field's placeholder the muted text colour from one base rule, and no field a colour of its own", () => {
    const rules = sheets.flatMap((f) =>
      [...readFileSync(join(here, "..", f), "utf8").matchAll(/([^{}]*::placeholder[^{]*)\{([^}]*)\}/g)]
        .map((m) => `${f}: ${m[1].replace(/\/\*[\s\S]*?\*\//g, "").trim()} {${m[2].trim()}}`));
    expect(rules).toEqual(["styles/app.css: ::placeholder {color: var(--text-muted);}"]);
  });

  it("draws text in the accent's and the cyan's colours with the tokens checked for text", () => {
    const raw = sheets.flatMap((f) =>
      [...readFileSync(join(here, "..", f), "utf8").matchAll(/(?:^|[\s;{])color: var\(--(accent|cyan)[,)]/g)].map((m) => `${f}: --${m[1]}`));
    expect(raw).toEqual([]);
  });
});

/** A stylesheet's rules: each selector list with its declarations, and the @-rules (keyframes, media) it sits in. */
function rules(text: string): { at: string; selector: string; body: string }[] {
  const out: { at: string; selector: string; body: string }[] = [];
  const css = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const outer: string[] = [];
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    if (css[i] === "{") {
      const prelude = css.slice(start, i).trim();
      const close = css.indexOf("}", i);
      const inner = css.indexOf("{", i + 1);
      if (prelude.startsWith("@") || (inner !== -1 && inner < close)) {
        outer.push(prelude);
        start = i + 1;
        continue;
      }
      out.push({ at: outer.join(" "), selector: prelude, body: css.slice(i + 1, close) });
      i = close;
      start = close + 1;
    } else if (css[i] === "}") {
      outer.pop();
      start = i + 1;
    }
  }
  return out;
}

const sheetRules = sheets.map((f) => ({ file: f, rules: rules(readFileSync(join(here, "..", f), "utf8")) }));
const declared = (body: string, property: string) => new RegExp(`(?:^|;)\\s*${property}:\\s*([^;]+)`).exec(body)?.[1].trim();

describe("the stylesheets' text colours", () => {
  it("name only tokens the themes define, so that no fallback colours a theme", () => {
    const defined = new Set(Object.keys(tokens("light")).concat(Object.keys(tokens("night"))));
    const unknown = sheetRules.flatMap(({ file, rules: list }) => list.flatMap((r) =>
      [...r.body.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]).filter((t) => !defined.has(t)).map((t) => `${file}: ${r.selector} ${t}`)));
    expect(unknown).toEqual([]);
  });

  it("dim no text that is read with opacity, but a disabled control's", () => {
    const fading = new Set(sheetRules.flatMap(({ rules: list }) => list
      .filter((r) => r.at.startsWith("@keyframes") && Number(declared(r.body, "opacity") ?? 1) < 1)
      .map((r) => r.at.split(/\s+/)[1])));
    // What holds no text to read: a dot, a bar, a caret, an icon, the hidden input over a choice.
    const TEXTLESS = /(^|\s|,)(\.dot|\.progress-fill|\.caret|\.voice-mic|\.step-mark)\b|\.choice-input/;
    const dimmed = sheetRules.flatMap(({ file, rules: list }) => list
      .filter((r) => !r.at.startsWith("@keyframes"))
      .filter((r) => {
        const opacity = Number(declared(r.body, "opacity") ?? 1);
        const animation = declared(r.body, "animation")?.split(/\s+/)[0];
        return (opacity > 0 && opacity < 1) || (animation !== undefined && fading.has(animation));
      })
      .flatMap((r) => r.selector.split(",").map((s) => s.trim()))
      .filter((s) => !/:disabled|aria-disabled/.test(s) && !TEXTLESS.test(s))
      .map((s) => `${file}: ${s}`));
    expect(dimmed).toEqual([]);
  });

  it.each(THEMES.map((t) => t.id))("in %s, read at 4.5:1 where a rule gives the text a colour or a background of its own", (theme) => {
    const t = tokens(theme);
    const colour = (v: string | undefined) => {
      const m = v && (/^var\((--[\w-]+)/.exec(v) ?? /^(#[0-9a-f]{3,8})\b/i.exec(v));
      return m ? (m[1].startsWith("--") ? t[m[1]] : m[1]) : undefined;
    };
    const low: string[] = [];
    for (const { file, rules: list } of sheetRules) {
      if (file.endsWith("theme.css")) continue;
      for (const r of list) {
        if (r.at.startsWith("@keyframes")) continue;
        const themed = /^:root\[data-theme="(\w+)"\]/.exec(r.selector);
        if (themed && themed[1] !== theme) continue;
        const fg = colour(declared(r.body, "color"));
        const bg = colour(declared(r.body, "background") ?? declared(r.body, "background-color"));
        const literal = /^#/.test(declared(r.body, "color") ?? "");
        if (!fg || (!bg && !literal)) continue;
        // A literal colour a theme's own rule replaces is judged there.
        const plain = r.selector.replace(/^:root\[data-theme="\w+"\]\s*/, "");
        const replaced = !themed && list.some((o) => o.selector === `:root[data-theme="${theme}"] ${plain}` && declared(o.body, "color"));
        if (replaced) continue;
        for (const under of OPAQUE) {
          const behind = bg ? over(rgba(bg), rgba(t[under])) : rgba(t[under]);
          const ratio = contrast(over(rgba(fg), behind), behind);
          if (ratio < 4.5) low.push(`${file}: ${r.selector} on ${bg ?? ""}/${under}: ${ratio.toFixed(2)}:1`);
        }
      }
    }
    expect(low).toEqual([]);
  });
});

describe("the controls the page draws itself", () => {
  // What the rules naming the selector give a property, the last one winning
  // as the cascade has it among rules of one weight.
  const given = (selector: string, property: string) => sheetRules.flatMap(({ rules: list }) => list)
    .filter((r) => r.at === "" && r.selector.split(",").map((s) => s.trim()).includes(selector))
    .map((r) => declared(r.body, property)).filter((v) => v !== undefined).at(-1);

  it.each([
    ["select", [["appearance", "none"], ["border", "1px solid var(--control-edge)"]]],
    ['input[type="checkbox"]:not(.toggle)', [["appearance", "none"], ["border", "1px solid var(--control-edge)"]]],
    ['input[type="checkbox"]:not(.toggle):checked', [["background", "var(--accent)"]]],
    ["select:focus-visible", [["outline", "2px solid var(--accent)"]]],
    ['input[type="checkbox"]:not(.toggle):focus-visible', [["outline", "2px solid var(--accent)"]]],
  ] as const)("draw %s in the theme's own face", (selector, wanted) => {
    expect(wanted.map(([property]) => [property, given(selector, property)])).toEqual(wanted);
  });

  it.each(THEMES.map((t) => t.id))("in %s, have an edge, a caret, a check and a focus ring that read at 3:1 on every surface", (theme) => {
    const t = tokens(theme);
    const pairs: [string, string][] = [
      // The unchecked edge, the checked face and the focus ring on what the control sits on; the caret on the select's face.
      ...OPAQUE.flatMap((under) => [["--control-edge", under], ["--accent", under]] as [string, string][]),
      ["--text-muted", "--bg-panel"],
      // The check on the checked face.
      ["--on-accent", "--accent"],
    ];
    const low = pairs
      .map(([fg, bg]) => [`${fg} on ${bg}`, contrast(rgba(t[fg]), rgba(t[bg]))] as const)
      .filter(([, ratio]) => !(ratio >= 3))
      .map(([pair, ratio]) => `${pair}: ${ratio.toFixed(2)}:1`);
    expect(low).toEqual([]);
  });
});
