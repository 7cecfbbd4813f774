// Finds the English texts the views pass to the translator: every string
// literal in the first argument of a translate, translateIn or translateCount call.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return name === "test" || name === "fr" ? [] : sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

function firstArgumentLiterals(text: string, from: number): string[] {
  const out: string[] = [];
  let depth = 0;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      let s = "";
      while (text[j] !== c) {
        if (text[j] === "\\") {
          s += JSON.parse(`"${text[j]}${text[j + 1]}"`);
          j += 2;
        } else s += text[j++];
      }
      if (depth === 0) out.push(s);
      i = j;
    } else if (c === "(" || c === "[" || c === "{") depth++;
    else if (c === ")" || c === "]" || c === "}") {
      if (depth === 0) break;
      depth--;
    } else if (c === "," && depth === 0) break;
  }
  return out;
}

export function uiTexts(root: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sources(root)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/\btranslate(In|Count)?\(/g)) {
      for (const s of firstArgumentLiterals(text, m.index! + m[0].length)) found.set(s, file);
    }
  }
  return found;
}
