// What an AI window's opening writes in the project's folder (the backend's
// own list, from the code that writes it), said before it is written: named
// in the first window's questions, and a file git tracks said once after.
import { translate } from "../i18n";
import { api } from "../lib/api";
import type { GuideChange, GuideFileChange } from "../lib/records";
import { readKey, writeKey } from "../prefs/storage";

export type { GuideFileChange } from "../lib/records";

const CHANGE_TEXTS: Record<GuideChange, string> = {
  created: "{path}: a new file.",
  block_added: "{path}: a guide block is added at the top, and the text already in it stays below.",
  block_updated: "{path}: its guide block is brought up to date, and the rest stays as it is.",
  updated: "{path}: Quorvane's own file is brought up to date.",
  removed: "{path}: an older file of Quorvane's is removed.",
};
const TRACKED = "Git tracks this file.";

/** One file's change as a sentence, saying when git tracks the file. */
export function guideChangeText(change: GuideFileChange): string {
  const said = translate(CHANGE_TEXTS[change.change] ?? "{path}: a new file.", { path: change.path });
  return change.tracked ? `${said} ${translate(TRACKED)}` : said;
}

/** What opening a window would write now; null when the backend could not say. */
export async function guideChanges(projectId: string): Promise<GuideFileChange[] | null> {
  try {
    return (await api.agentGuideChanges(projectId)) ?? [];
  } catch {
    return null;
  }
}

// The tracked files of each project the user has been told a window changes.
const toldKey = (projectId: string) => `quorvane.guideTold.${projectId}`;

function toldFiles(projectId: string): Set<string> {
  try {
    const held = JSON.parse(readKey(toldKey(projectId)) ?? "[]");
    return new Set(Array.isArray(held) ? held.filter((p) => typeof p === "string") : []);
  } catch {
    return new Set();
  }
}

/** Remembers that the user was told of these changes (a dialog named them). */
export function rememberTold(projectId: string, changes: readonly GuideFileChange[]): void {
  const told = toldFiles(projectId);
  for (const c of changes) if (c.tracked) told.add(c.path);
  writeKey(toldKey(projectId), JSON.stringify([...told]));
}

/**
 * The toast that says, once per project and file, which files git tracks a
 * window's opening changes; none when there is nothing new to say.
 */
export function trackedToSay(projectId: string, changes: readonly GuideFileChange[]): [string, string] | null {
  const told = toldFiles(projectId);
  const fresh = changes.filter((c) => c.tracked && !told.has(c.path));
  if (fresh.length === 0) return null;
  rememberTold(projectId, fresh);
  const title = fresh.length === 1
    ? translate("Quorvane changes a file git tracks")
    : translate("Quorvane changes {n} files git tracks", { n: fresh.length });
  return [title, fresh.map((c) => guideChangeText({ ...c, tracked: false })).join(" ")];
}

/** The English texts this module translates out of its tables, for the dictionary check. */
export const GUIDE_TABLED_TEXTS: string[] = [...Object.values(CHANGE_TEXTS), TRACKED];
