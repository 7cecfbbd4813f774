// Small functions the shell shares with the views: times, sizes, paths and names.
import { isOne, translate, uiLocale } from "../i18n";
import type { Project } from "./records";

export function timeAgo(when: string | number | null | undefined, now = Date.now()): string {
  if (when === null || when === undefined || when === "") return "";
  const t = typeof when === "number" ? when : Date.parse(when);
  if (!Number.isFinite(t)) return "";
  const s = (now - t) / 1000;
  if (s < 5) return translate("just now");
  if (s < 60) return translate("{n}s ago", { n: Math.floor(s) });
  const m = Math.round(s / 60);
  if (m < 60) return translate("{n}m ago", { n: m });
  const h = Math.round(s / 3600);
  if (h < 24) return translate("{n}h ago", { n: h });
  return translate("{n}d ago", { n: Math.round(s / 86400) });
}

export function dateTime(when: string | number | null | undefined): string {
  if (!when) return "";
  return new Date(when).toLocaleString(uiLocale, { dateStyle: "medium", timeStyle: "short" });
}

/** A day as every view writes it: the medium date of the page's language. */
export function dateOnly(when: string | number | null | undefined): string {
  if (!when) return "";
  return new Date(when).toLocaleDateString(uiLocale, { dateStyle: "medium" });
}

export function clockTime(when: string | number | null | undefined): string {
  if (!when) return "";
  return new Date(when).toLocaleTimeString(uiLocale, { hour: "2-digit", minute: "2-digit" });
}

/** A number with exactly `digits` decimals, in the page's number form ("17,0" on a French page). */
export function decimal(n: number, digits: number): string {
  return n.toLocaleString(uiLocale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export function formatBytes(n: number): string {
  if (n < 1024) return translate("{n} B", { n });
  if (n < 1048576) return translate("{n} KB", { n: decimal(n / 1024, 1) });
  return translate("{n} MB", { n: decimal(n / 1048576, 1) });
}

export function compactCount(n: number | null | undefined): string {
  if (n === null || n === undefined) return "–";
  if (n >= 10000) return `${decimal(n / 1000, 1)}k`;
  return n.toLocaleString(uiLocale);
}

/**
 * A change set's summary in the UI's language. The backend writes the plan's
 * first line (the model's words, kept) followed by words of its own: those
 * are translated, and a summary of another form shows as it came.
 */
export function changesetSummary(summary: string): string {
  // The plan's words stay as the model wrote them; Quorvane's own (the
  // offline demo's, "Proposed changes") are said in the page's language.
  let m = /^([\s\S]*) \((?:(1) file|(\d+) files)\)$/.exec(summary);
  if (m) return `${translate(m[1])} (${m[2] ? translate("1 file") : translate("{n} files", { n: m[3] })})`;
  m = /^([\s\S]*) \((\d+) scripts? changed in Roblox Studio\)$/.exec(summary);
  if (m) return `${translate(m[1])} (${translate(isOne(m[2]) ? "{n} script changed in Roblox Studio" : "{n} scripts changed in Roblox Studio", { n: m[2] })})`;
  m = /^(Integrated result of [\s\S]*?)(?: \u2014 (project files|Roblox Studio scripts|Roblox GUI))?$/.exec(summary);
  if (m) {
    const r = /^Integrated result of (\d+) task\(s\): (\d+) file\(s\), (\d+) Studio script\(s\), (\d+) GUI change\(s\)(?: \u00b7 protected features affected: (.*))?$/.exec(m[1]);
    if (r) {
      let text = translate("Integrated result of {tasks} task(s): {files} file(s), {scripts} Studio script(s), {gui} GUI change(s)", {
        tasks: r[1], files: r[2], scripts: r[3], gui: r[4],
      });
      if (r[5] !== undefined) text += translate(" · protected features affected: {list}", { list: r[5] });
      return m[2] ? `${text} \u2014 ${translate(m[2])}` : text;
    }
  }
  return summary;
}

export function joinPath(folder: string, name: string): string {
  const base = folder.replace(/[\\/]+$/, "");
  return `${base}${base.includes("\\") ? "\\" : "/"}${name}`;
}

export function folderNameFrom(title: string): string {
  return title.trim().replace(/[<>:"/\\|?*]/g, "").replace(/\s+/g, "").replace(/\.+$/, "");
}

/** The folder a project is shown with: a project kept aside names the folder it had. */
export function projectFolder(p: { id: string; rootPath: string }): string {
  return p.rootPath;
}

/**
 * What a project's card says of its folder where the folder is not simply
 * the project's: nothing at its path (the one case said "folder missing"),
 * another folder at its path, a path the user cannot look at, the project kept aside (and the project its
 * folder holds now, named from `projects`), or a present folder whose
 * manifest names another project. Null when the folder is its own.
 */
export function folderStateLabel(
  p: Pick<Project, "id" | "rootPath" | "folderState" | "folderNowHolds" | "otherManifest">,
  projects: readonly Pick<Project, "id" | "name">[],
): string | null {
  switch (p.folderState) {
    case "missing":
      return translate("folder missing");
    case "replaced":
      return translate("folder replaced");
    case "unreadable":
      return translate("folder not readable");
    case "kept_aside": {
      const holder = p.folderNowHolds ? projects.find((o) => o.id === p.folderNowHolds) : undefined;
      return holder
        ? translate("kept aside: {folder} now holds {other}", { folder: projectFolder(p), other: holder.name })
        : translate("kept aside, without a folder");
    }
    case "present":
      return p.otherManifest ? translate("folder now holds {other}", { other: p.otherManifest.name }) : null;
  }
}

export function projectInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return [...words[0]].slice(0, 2).join("").toUpperCase();
  return (words[0][0] + words[1][0]).toUpperCase();
}

const SHORT_NAMES: Record<string, string> = {
  anthropic: "Claude", openai: "OpenAI", gemini: "Gemini", xai: "Grok", openrouter: "OpenRouter",
  "claude-code": "Claude", codex: "ChatGPT",
};

export function providerShortName(p: { id: string; displayName?: string }): string {
  if (Object.prototype.hasOwnProperty.call(SHORT_NAMES, p.id)) return SHORT_NAMES[p.id];
  const name = p.displayName ?? "";
  const inParens = /\(([^)]*)\)/.exec(name);
  if (inParens) return inParens[1];
  return name.split(/[\s·]+/).filter(Boolean)[0] ?? "";
}

/** Calls every `ms` while the page is visible, and once as soon as it shows again. */
/** The earlier answer when a poll answers the same again, so that React draws nothing for it. */
export function keepIfSame<T>(before: T, now: T): T {
  return before === now || JSON.stringify(before) === JSON.stringify(now) ? before : now;
}

export function pollWhileVisible(call: () => void, ms: number): () => void {
  const timer = setInterval(() => {
    if (document.visibilityState !== "hidden") call();
  }, ms);
  const onVisible = () => {
    if (document.visibilityState === "visible") call();
  };
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

export const ENGINE_LABELS: Record<string, string> = {
  roblox_studio: "Roblox Studio", unity: "Unity", unreal: "Unreal Engine",
};
export const fullSupport = (engine: string) => engine === "roblox_studio";
export const TARGET_LABELS: Record<string, string> = { mobile: "Mobile", pc: "PC" };

/**
 * The model the advice names as used now, with the advisor's mark when it is
 * more or weaker than the work needs; the mark is empty when it fits.
 */
export function currentModelFit(advice: {
  current?: { providerId: string; modelId: string } | null; overkill?: boolean; underpowered?: boolean;
  candidates?: { isCurrent: boolean; displayName: string }[];
}): { name: string; mark: string } {
  const name = advice.candidates?.find((c) => c.isCurrent)?.displayName || advice.current?.modelId || "";
  const mark = advice.underpowered ? translate("(weaker than needed)") : advice.overkill ? translate("(more than needed)") : "";
  return { name, mark };
}

/**
 * Said once with a plan, a design or a model the offline demo made: it gives
 * one of its fixed examples whatever was asked.
 */
export const DEMO_RESULT_NOTE = "The offline demo gives a fixed example: it does not read your request.";
export const isDemo = (providerId: string | null | undefined) => providerId === "demo";
