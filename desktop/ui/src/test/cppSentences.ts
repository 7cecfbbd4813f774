// Reads the sentences the backend's C++ sources write, so that a test can
// hold them against what a French page says of them: string literals
// (adjacent ones joined, as the compiler joins them), a value put between
// literals with `+` or by a format's `{}` read as "{}".
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const REPO = join(import.meta.dirname, "../../../..");
const ROOT = join(REPO, "zelvador-core/src");

type Token = { str: string } | { code: string };

/** A C++ source as its string literals (their text) and the code between them; comments dropped. */
function tokens(src: string): Token[] {
  const out: Token[] = [];
  let code = "";
  const flush = () => {
    if (code) out.push({ code });
    code = "";
  };
  for (let i = 0; i < src.length;) {
    const c = src[i];
    if (c === "/" && src[i + 1] === "/") {
      while (i < src.length && src[i] !== "\n") i++;
      continue;
    }
    if (c === "/" && src[i + 1] === "*") {
      i = src.indexOf("*/", i + 2) + 2;
      continue;
    }
    if (c === "'") {
      const m = /^'(\\.|[^'\\])*'/.exec(src.slice(i));
      code += m ? m[0] : c;
      i += m ? m[0].length : 1;
      continue;
    }
    if (c === "R" && src[i + 1] === '"') {
      const open = src.indexOf("(", i);
      const delim = src.slice(i + 2, open);
      const end = src.indexOf(`)${delim}"`, open);
      flush();
      out.push({ str: src.slice(open + 1, end) });
      i = end + delim.length + 2;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      let s = "";
      while (src[j] !== '"') {
        if (src[j] !== "\\") {
          s += src[j++];
          continue;
        }
        const n = src[j + 1];
        const hex = (len: number) => String.fromCodePoint(parseInt(src.slice(j + 2, j + 2 + len), 16));
        if (n === "u") [s, j] = [s + hex(4), j + 6];
        else if (n === "U") [s, j] = [s + hex(8), j + 10];
        else [s, j] = [s + (n === "n" ? "\n" : n === "t" ? "\t" : n), j + 2];
      }
      flush();
      out.push({ str: s });
      i = j + 1;
      continue;
    }
    code += c;
    i++;
  }
  flush();
  // Literals with only white space between them are one literal.
  const joined: Token[] = [];
  for (const t of out) {
    const last = joined[joined.length - 1];
    if ("code" in t && /^\s*$/.test(t.code) && last && "str" in last) continue;
    if ("str" in t && last && "str" in last) last.str += t.str;
    else joined.push({ ...t });
  }
  return joined;
}

const balanced = (s: string) => {
  let depth = 0;
  for (const c of s) {
    depth += c === "(" ? 1 : c === ")" ? -1 : 0;
    if (depth < 0) return false;
  }
  return depth === 0;
};

/** A sentence's shape: a format's `{}`, `{:.1f}` or `{0}` as "{}", its braces `{{`/`}}` as one. */
const shape = (text: string) => text.replace(/\{(?:\d+|:[^}]*)?\}/g, "{}").replace(/\{\{/g, "{").replace(/\}\}/g, "}");

/** Every literal chain of a piece of C++: literals joined by `+ value +`, a value at either end as "{}". */
export function literalChains(src: string): string[] {
  const t = tokens(src);
  const found: string[] = [];
  for (let i = 0; i < t.length; i++) {
    const first = t[i];
    if (!("str" in first)) continue;
    const before = t[i - 1];
    let text = before && "code" in before && /\+\s*$/.test(before.code) ? "{}" : "";
    let j = i;
    for (;;) {
      text += (t[j] as { str: string }).str;
      const next = t[j + 1];
      const after = t[j + 2];
      if (next && "code" in next && after && "str" in after) {
        const mid = next.code.trim();
        if (/^\+[\s\S]*\+$/.test(mid) && balanced(mid) && !/[;,{}?]/.test(mid)) {
          text += "{}";
          j += 2;
          continue;
        }
      }
      if (next && "code" in next && /^\s*\+/.test(next.code)) text += "{}";
      break;
    }
    i = j;
    found.push(shape(text));
  }
  return found;
}

/** Whether a literal reads as a sentence for a person: three words or more, whatever values it holds. */
export const isProse = (s: string) =>
  / /.test(s) && (s.replace(/\{\}/g, " ").replace(/`[^`]*`/g, " ").match(/[A-Za-z]{2,}/g) ?? []).length >= 3;

/** A source of the core, by its path under zelvador-core/src. */
export const coreSource = (path: string) => readFileSync(join(ROOT, path), "utf8");

/** A source of the desktop shell, by its path under desktop/. */
export const desktopSource = (path: string) => readFileSync(join(REPO, "desktop", path), "utf8");

/** The prose sentences of core sources. */
export const proseOf = (...paths: string[]) => paths.flatMap((p) => literalChains(coreSource(p))).filter(isProse);

/** The text between the first `from` and the next `to` in a source (one function, one table). */
export function slice(path: string, from: string, to: string): string {
  const src = coreSource(path);
  const start = src.indexOf(from);
  if (start < 0) throw new Error(`${from} is not in ${path}`);
  const end = src.indexOf(to, start + from.length);
  return src.slice(start, end < 0 ? undefined : end);
}

/**
 * The arguments of each call of `name` in a piece of C++ (`push_event(`,
 * `log_event(`, or a brace's `DbError{`), each as its text, split at the
 * call's own commas.
 */
export function callArguments(src: string, name: string): string[][] {
  const calls: string[][] = [];
  const opening = new RegExp(`${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}[({]`, "g");
  for (const found of src.matchAll(opening)) {
    const at = found.index;
    if (/[\w:]$/.test(src.slice(0, at))) continue;
    const args: string[] = [];
    let depth = 0;
    let current = "";
    let i = at + name.length;
    for (; i < src.length; i++) {
      const c = src[i];
      if (c === '"') {
        const m = /^"(\\.|[^"\\])*"/.exec(src.slice(i))!;
        current += m[0];
        i += m[0].length - 1;
        continue;
      }
      if (c === "(" || c === "[" || c === "{") depth++;
      if (c === ")" || c === "]" || c === "}") depth--;
      if (depth === 0) break;
      if (c === "," && depth === 1) {
        args.push(current);
        current = "";
      } else if (depth > 1 || i !== at + name.length) current += c;
    }
    args.push(current);
    calls.push(args.map((a) => a.trim()));
  }
  return calls;
}

/**
 * A message argument as the sentences it writes: its literals with a value
 * between them as "{}", each branch of a `cond ? "a" : "b"` apart; none when
 * it holds no literal (a value made elsewhere).
 */
export function messageShapes(arg: string): string[] {
  // A format's text is its first argument.
  if (/^fmt::format\(/.test(arg)) return literalChains(arg).slice(0, 1);
  const ternary = /\(([^()?]*)\?\s*("(?:\\.|[^"\\])*")\s*:\s*("(?:\\.|[^"\\])*")\s*\)/.exec(arg);
  if (ternary) {
    return [ternary[2], ternary[3]].flatMap((branch) => messageShapes(arg.replace(ternary[0], branch)));
  }
  const t = tokens(arg);
  if (!t.some((x) => "str" in x)) return [];
  let text = "";
  for (const x of t) text += "str" in x ? x.str : /[A-Za-z_]/.test(x.code.replace(/\+/g, "")) ? "{}" : "";
  return [shape(text).replace(/(\{\})+/g, "{}")];
}

/** A shape with a sample value in each "{}": a number, which any value's form takes too. */
export const sample = (shaped: string) => shaped.replace(/\{\}/g, "7");

// What a failure's message begins with, by its kind, as CoreError::message() says it.
const KIND_PREFIXES: Record<string, string> = {
  path_outside_workspace: "path is outside the project workspace: ",
  path_denied: "access to this path is not allowed: ",
  not_found: "not found: ",
  io: "file system error: ",
};

/**
 * Every literal chain of a piece of C++ as the page reads it: one that is
 * the message of a failure of a kind with words of its own ("not found: …")
 * begins with them.
 */
export function failureChains(src: string): string[] {
  const prefixed = new Map<string, string>();
  for (const [kind, prefix] of Object.entries(KIND_PREFIXES))
    for (const args of callArguments(src, `CoreError::${kind}`))
      for (const chain of literalChains(args[0] ?? "")) prefixed.set(chain, prefix + chain);
  return literalChains(src).map((chain) => prefixed.get(chain) ?? chain);
}

/**
 * The sentences a message written by `fmt::format` (or given as a literal)
 * can be: a sample in each value, each of the words it picks among where
 * an argument picks one of a few literals, and the sentence of a call
 * `values` names where an argument is that call.
 */
export function sentencesOf(expr: string, values: [RegExp, string][] = []): string[] {
  const text = expr.trim();
  if (text.startsWith('"')) return literalChains(text).slice(0, 1);
  if (!text.startsWith("fmt::format(")) return [];
  const [format, ...args] = callArguments(text, "fmt::format")[0];
  const template = literalChains(format)[0];
  if (template === undefined) return [];
  const choices = args.map((arg) => {
    const given = values.find(([call]) => call.test(arg));
    if (given) return [given[1]];
    // `a ? "x" : b ? "y" : "z"`: one of its literals, whatever else it holds is a condition.
    const literals = literalChains(arg);
    const code = arg.replace(/"(?:\\.|[^"\\])*"/g, "");
    return /\?/.test(code) && !/\+/.test(code) && literals.length > 1 ? literals : ["7"];
  });
  let said = [""];
  const pieces = template.split("{}");
  pieces.forEach((piece, i) => {
    said = said.map((s) => s + piece);
    if (i < pieces.length - 1) said = said.flatMap((s) => (choices[i] ?? ["7"]).map((c) => s + c));
  });
  return said;
}

/** Every C++ source of the core, by its path under zelvador-core/src. */
export const coreSources = (): string[] =>
  (readdirSync(ROOT, { recursive: true }) as string[]).filter((p) => /\.(cpp|hpp)$/.test(p)).sort();

/** The folders a full disk is named by in a piece of C++: `full_disk_text("the data folder", …)`. */
export const diskHolders = (src: string): string[] =>
  ["", "util::"].flatMap((ns) => [
    ...callArguments(src, `${ns}full_disk_text`).map((a) => a[0]),
    ...callArguments(src, `${ns}name_full_disk`).map((a) => a[1]),
  ]).flatMap((arg) => (arg?.startsWith('"') ? literalChains(arg) : []));

/** A source of the Studio plugin, by its path under zelvador-core/src/bridge/plugin. */
export const pluginSource = (path: string) => readFileSync(join(ROOT, "bridge/plugin", path), "utf8");

/**
 * The strings of a piece of Luau: "…" as they are, an interpolated `…` with
 * each `{expression}` as "{}"; comments dropped.
 */
export function luauStrings(src: string): string[] {
  const code = src.replace(/--\[\[[\s\S]*?\]\]/g, "").replace(/--[^\n]*/g, "");
  const found: string[] = [];
  for (const m of code.matchAll(/"((?:\\.|[^"\\\n])*)"|`((?:\\.|[^`\\])*)`/g)) {
    if (m[1] !== undefined) found.push(m[1].replace(/\\(.)/g, "$1"));
    else found.push(m[2].replace(/\{(?:[^{}"]|"[^"]*")*\}/g, "{}"));
  }
  return found;
}
