// The three steps between an open Roblox project and code in Studio, worked
// out from the bridge status, the Rojo status and the built-in sync setting.
import { isOne, translate, translateCount } from "../i18n";
import { withEscapes } from "../lib/controls";
import type { BridgeStatus, RojoStatus } from "../lib/records";

export type { BridgeStatus, RojoStatus } from "../lib/records";

/** "na": the step does not apply to this project, so it is not counted. */
export type StepStatus = "done" | "todo" | "working" | "problem" | "na";
export interface ChecklistStep {
  id: "plugins" | "studio" | "sync";
  status: StepStatus;
  title: string;
  detail: string;
  /** The scripts a code sync left as Studio has them, edited there: its conflict. */
  conflict?: string[];
  /** The step's own control: linking the place open in Studio to the project. */
  action?: "link";
}

/** Dotted numbers compared part by part; a missing or non-numeric part is 0. */
export function versionAtLeast(version: string | null | undefined, wanted: string): boolean {
  const parts = (v: string) => v.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const a = parts(version ?? "");
  const b = parts(wanted);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return true;
}

const SYNC_PLUGIN = "0.12.0";
/** The bridge keeps the first 20 errors of a sync report. */
const REPORT_ERRORS_KEPT = 20;

/** A paired Studio still answering: one that stopped is not there, though its session has not lapsed. */
export const studioPaired = (bridge: BridgeStatus | null) => bridge?.state === "connected" && !bridge.studioGone;

export function studioChecklist(
  bridge: BridgeStatus | null, rojo: RojoStatus | null, builtInSync: boolean,
): ChecklistStep[] {
  const connected = studioPaired(bridge);
  const compatible = !!bridge?.pluginCompatible;
  const newEnough = versionAtLeast(bridge?.studio?.pluginVersion, SYNC_PLUGIN);
  // A live session is the plugin itself talking: it is there, whoever installed it.
  const liveFine = connected && compatible && (!builtInSync || newEnough);
  const ownFine = rojo
    ? (!!rojo.quorvanePluginInstalled && !!rojo.quorvanePluginCurrent) || liveFine
    : connected && (!builtInSync || newEnough);
  const rojoFine = builtInSync || !!rojo?.rojoPluginInstalled;
  const updating = !ownFine && rojoFine && !!rojo?.quorvanePluginInstalled;
  const place = bridge?.studio?.placeName || "";
  const pluginText = rojo?.quorvanePluginCurrent
    ? translate("Quorvane updated the plugin. Restart Roblox Studio to load it.")
    : translate("Quorvane is updating the plugin by itself…");

  let plugins: ChecklistStep;
  if (updating) {
    plugins = {
      id: "plugins", status: "working", title: translate("Updating the Studio plugin"),
      detail: translate("Quorvane is updating the plugin by itself…"),
    };
  } else if (ownFine && rojoFine) {
    // Where the plugin is: in the plugins folder (Studio may be closed), else
    // only in the Studio that runs it now.
    const inFolder = !!rojo?.quorvanePluginInstalled;
    const where = builtInSync
      ? inFolder ? translate("The plugin is in Studio's plugins folder.") : translate("Quorvane is in Roblox Studio.")
      : inFolder ? translate("Quorvane's and Rojo's plugins are in Studio's plugins folder.") : translate("Quorvane and Rojo are in Roblox Studio.");
    plugins = {
      id: "plugins", status: "done",
      title: builtInSync ? translate("Studio plugin installed") : translate("Studio plugins installed"),
      detail: where,
    };
  } else {
    const why: string[] = [];
    if (!rojoFine) why.push(translate("Rojo's plugin is not in Roblox Studio yet."));
    if (!ownFine) {
      why.push(rojo?.quorvanePluginInstalled
        ? translate("The Quorvane plugin in Studio is from an older version.")
        : translate("The Quorvane plugin is not in Roblox Studio yet."));
    }
    plugins = {
      id: "plugins", status: "todo",
      title: builtInSync ? translate("Install the Studio plugin") : translate("Install the Studio plugins"),
      detail: why.join(" "),
    };
  }

  const asks = studioAsks(bridge, rojo);
  let studio: ChecklistStep;
  if (connected && compatible) {
    studio = { id: "studio", status: "done", title: translate("Roblox Studio connected"), detail: place || translate("Unsaved place") };
  } else if (connected) {
    studio = { id: "studio", status: "problem", title: translate("Studio plugin too old"), detail: pluginText };
  } else if (bridge?.state === "error") {
    studio = {
      id: "studio", status: "problem", title: translate("Studio not connected"),
      detail: translate("Roblox Studio is not open, so it cannot connect. Open your game in Roblox Studio: the link is made by itself."),
    };
  } else if (studioRefused(bridge)) {
    studio = {
      id: "studio", status: "problem", title: translate("Roblox Studio refused the connection"),
      detail: translate("To pair, reopen the place in Studio or use the pairing code."),
    };
  } else if (asks === "accept") {
    studio = {
      id: "studio", status: "working", title: translate("Waiting for you to accept"),
      detail: translate("Accept Quorvane's request in the corner of Studio's 3D view."),
    };
  } else if (asks === "code") {
    studio = {
      id: "studio", status: "working", title: translate("Waiting for the pairing code"),
      detail: translate("Paste the pairing code below into the Quorvane Bridge widget in Studio, then click Connect."),
    };
  } else {
    studio = {
      id: "studio", status: "working", title: translate("Waiting for Roblox Studio"),
      detail: translate("Open your place in Roblox Studio. It connects by itself."),
    };
  }

  return [plugins, studio, builtInSync ? builtInSyncStep(bridge, connected, newEnough, pluginText) : rojoSyncStep(rojo)];
}

/**
 * What Studio asks of the user while its plugin said hello and has not
 * paired: to accept the link, or the pairing code. A plugin from before,
 * whose hello does not say, is taken for the one Quorvane installed when
 * that one is in Studio's plugins folder. Null while no plugin asks.
 */
export function studioAsks(bridge: BridgeStatus | null, rojo: RojoStatus | null): "accept" | "code" | null {
  const asks = studioPaired(bridge) ? null : bridge?.studioAsks;
  if (asks === "accept" || asks === "code") return asks;
  if (asks === "unsaid") return rojo?.quorvanePluginInstalled ? "accept" : "code";
  return null;
}

/** Whether the user refused, in Studio, the connection its plugin asked for, and no Studio is paired since. */
export const studioRefused = (bridge: BridgeStatus | null) => !studioPaired(bridge) && bridge?.studioAsks === "refused";

/** Whether a plugin in Studio has been heard from: it asks, or it is paired. */
export const pluginHeard = (bridge: BridgeStatus | null) => bridge?.state === "connected" || !!bridge?.studioAsks;

function builtInSyncStep(bridge: BridgeStatus | null, connected: boolean, newEnough: boolean, pluginText: string): ChecklistStep {
  const sync = bridge?.sync ?? {};
  const errors = sync.lastReport?.errors ?? [];
  const step = (status: StepStatus, title: string, detail: string): ChecklistStep => ({ id: "sync", status, title, detail });
  // Sync mirrors scripts into a place; a model has none to go to.
  if (sync.model) {
    return step("na", translate("Code sync does not apply"), translate(
      "This project is a model, not a place, so code sync sends nothing into Studio. Rojo can build it into a model file.",
    ));
  }
  // A place Studio opens may still need its link: that is the next step, not nothing.
  if (!bridge || !connected) {
    return step("todo", translate("Code sync"), translate(
      "When Roblox Studio connects, link its place to this project here (once for each place): code sync then starts by itself.",
    ));
  }
  if (!newEnough) return step("problem", translate("Code sync needs the new plugin"), pluginText);
  if (!sync.linked) {
    return {
      ...step("todo", translate("Link this place to the project"), translate(
        "“{place}” is not linked to this project yet. Once linked, Quorvane sends the project's scripts into it.",
        { place: bridge.studio?.placeName || translate("This place") },
      )),
      action: "link",
    };
  }
  const edited = sync.lastReport?.studioEdited ?? [];
  if (edited.length > 0 && !sync.upToDate) {
    return {
      ...step("problem", translate(edited.length === 1 ? "A script was edited in Studio" : "{n} scripts were edited in Studio", { n: edited.length }), translate(
        "Not overwritten: {scripts}. Keep the Studio text by copying it into the file, or undo the edit in Studio to take the file's.",
        { scripts: edited.join(", ") },
      )),
      conflict: edited,
    };
  }
  if (errors.length > 0 && !sync.upToDate) {
    // A full list may have been cut by the bridge: there may be more than it holds.
    const others = { n: errors.length - 1 };
    const more = errors.length <= 1 ? ""
      : ` ${errors.length >= REPORT_ERRORS_KEPT ? translateCount("(and at least {n} more)", others.n, others) : translateCount("(and {n} more)", others.n, others)}`;
    return step("problem", translate("Some scripts could not be synced"), `${errors[0]}${more}`);
  }
  const mode = bridge.studio?.mode;
  if (mode && mode !== "edit" && !sync.upToDate) {
    return step("working", translate("Code sync paused"), translate("Studio is running a playtest. The sync resumes when it stops."));
  }
  const n = sync.scripts ?? 0;
  if (sync.upToDate) {
    let detail = translate(n === 1 ? "{n} script mirrored into Studio. Changes follow by themselves." : "{n} scripts mirrored into Studio. Changes follow by themselves.", { n });
    const skipped = sync.skippedCount ?? sync.skipped?.length ?? 0;
    if (skipped > 0) detail += ` ${translate(skipped === 1 ? "{n} file left out." : "{n} files left out.", { n: skipped })}`;
    return step("done", translate("Code in sync"), detail);
  }
  // No script to send (a project file code sync cannot read, or one that
  // maps none): nothing is on its way.
  if (n === 0) {
    return step("todo", translate("No scripts to send"), translate(
      "Code sync sends the scripts of the folders and files default.project.json maps, and finds none it can send in this project.",
    ));
  }
  return step("working", translate("Sending your code to Studio"), translate(n === 1 ? "{n} script on the way." : "{n} scripts on the way.", { n }));
}

function rojoSyncStep(rojo: RojoStatus | null): ChecklistStep {
  const step = (status: StepStatus, title: string, detail: string): ChecklistStep => ({ id: "sync", status, title, detail });
  switch (rojo?.state) {
    case "running":
      return step("done", translate("Rojo serve running"), translate("In Studio: Plugins → Rojo → Connect. Once per Studio session."));
    case "external":
      return rojo.servesThisProject
        ? step("done", translate("Rojo serve running"), translate("A Rojo server started outside Quorvane is syncing this project."))
        : step("problem", translate("Another Rojo server is in the way"), translate(
            "It is syncing “{name}” on port {port}. Close it, then start the sync.",
            { name: rojo.servedProjectName || translate("another project"), port: rojo.port ?? "?" },
          ));
    case "starting":
      return step("working", translate("Starting Rojo serve"), translate("Rojo is starting…"));
    case "error":
      return step("problem", translate("Rojo serve stopped"), rojo.error || translate("Rojo stopped."));
    case "not_installed":
      return step("problem", translate("Rojo is not installed"), translate("Rojo carries your files into Studio. Quorvane can install it for you."));
    default:
      return step("todo", translate("Start Rojo serve"), translate("Sends the project's files to Roblox Studio as they change."));
  }
}

export const checklistComplete = (steps: ChecklistStep[]) => steps.every((s) => s.status === "done" || s.status === "na");

/** The steps done, of those that apply. */
export function checklistCount(steps: ChecklistStep[]): { done: number; total: number } {
  const counted = steps.filter((s) => s.status !== "na");
  return { done: counted.filter((s) => s.status === "done").length, total: counted.length };
}

const LEFT_OUT_SHOWN = 5;

type LeftOut = NonNullable<NonNullable<BridgeStatus["sync"]>["leftOut"]>[number];
type LeftOutKind = LeftOut["kind"];

/**
 * The first few items, and how many more of `total` there are; `atLeast`
 * when the bridge ran out of work before it had counted them all.
 */
function firstItems(items: string[], total: number, atLeast = false): string {
  const shown = items.slice(0, LEFT_OUT_SHOWN);
  const rest = Math.max(total, items.length) - shown.length;
  const values = { items: shown.join(", "), n: rest };
  if (atLeast) return rest > 0 ? translateCount("{items} and at least {n} more", rest, values) : translate("{items} and perhaps more", values);
  return rest > 0 ? translateCount("{items} and {n} more", rest, values) : shown.join(", ");
}

const scriptCount = (n: number, atLeast = false) => atLeast
  ? translate(n === 1 ? "at least {n} script" : "at least {n} scripts", { n })
  : translate(n === 1 ? "{n} script" : "{n} scripts", { n });

/**
 * A name with a dot, with its scripts; the folders with a dot of one folder
 * (Wally's _Index holds one per package and version) come as one entry, the
 * first of them standing for all, and are named by the folder that holds them.
 */
function dotName(l: LeftOut): string {
  if (l.names <= 1) return `${l.path} (${scriptCount(l.scripts, l.atLeast)})`;
  const name = l.file?.split("/").pop() ?? "";
  const parent = name && l.path.endsWith(`.${name}`) ? l.path.slice(0, -name.length - 1) : l.path;
  return `${parent} (${translate("{n} folders, {scripts}", { n: l.names, scripts: scriptCount(l.scripts, l.atLeast) })})`;
}

/**
 * A class's name for a count of its instances: as Roblox writes it, with the
 * English plural past one ("41 RemoteEvents"); French keeps the name as it is.
 */
function classCount(n: number, className: string): string {
  if (!className) return translate(isOne(n) ? "{n} other instance" : "{n} other instances", { n });
  // A name that already ends as a plural does ("3 Sparkles").
  if (isOne(n) || /(s|x|z|ch|sh)$/.test(className)) return translate("{n} {className}", { n, className });
  return translate("{n} {className}s", { n, className });
}

/** A node the project file sets and code sync leaves out, with its class and what it holds below it. */
function withHoldings(l: LeftOut): string {
  if (!l.className) return l.path;
  const holds = l.holds ?? [];
  if (holds.length === 0) return `${l.path} (${l.className})`;
  const values = { className: l.className, holds: holds.map((h) => classCount(h.count, h.className)).join(", ") };
  return `${l.path} (${translate(l.atLeast ? "{className} with at least {holds}" : "{className} with {holds}", values)})`;
}

/** One line of what code sync leaves out: its sentence, and the entries past the few it names. */
export interface LeftOutGroup {
  kind: LeftOutKind | "rojo";
  /** A line of what makes Rojo refuse the project file, which is no part of what Rojo makes. */
  refused?: boolean;
  text: string;
  /** Named entries the sentence counts but does not show, for the drawer to list when asked. */
  rest: string[];
  /** Entries past `rest` that the bridge counted without naming. */
  unlisted: number;
  unlistedAtLeast: boolean;
}

/**
 * What code sync does not make, for the drawer: one line for each reason it
 * passed something over, naming the first few and counting the rest. Empty
 * when it passed over nothing.
 */
export function syncLeftOutLines(bridge: BridgeStatus | null, rojo: RojoStatus | null = null): string[] {
  return syncLeftOutGroups(bridge, rojo).map((g) => g.text);
}

/** The lines of `syncLeftOutLines`, each with the entries it does not show. */
export function syncLeftOutGroups(bridge: BridgeStatus | null, rojo: RojoStatus | null = null): LeftOutGroup[] {
  const sync = bridge?.sync;
  const left = sync?.enabled && !sync.model ? sync.leftOut ?? [] : [];
  const of = (kind: LeftOutKind) => left.filter((l) => l.kind === kind);
  const counted = (kind: LeftOutKind) => sync?.leftOutCounts?.find((c) => c.kind === kind);
  const withFile = (l: LeftOut) => (l.file ? `${l.path} (${l.file})` : l.path);
  const withClass = (l: LeftOut) => (l.className ? `${l.path} (${l.className})` : l.path);
  const withProperties = (l: LeftOut) => `${l.path} (${(l.properties ?? []).join(", ")})`;
  const lines: LeftOutGroup[] = [];
  // A project's names may hold controls and invisible characters: they are shown as escapes.
  // A `$path` that leads to nothing Rojo can build (a required one: the
  // bridge names no other) makes Rojo refuse the whole project file.
  const refusedFile = (l: LeftOut) => l.kind === "not_script" && !!l.file;
  // The bridge counts a kind whole: the entries it named of one part of a
  // kind are that part's; those it did not name go to the other part.
  const line = (
    kind: LeftOutKind, name: (l: LeftOut) => string, text: (items: string) => string,
    which: (l: LeftOut) => boolean = () => true, refused = false,
  ) => {
    const listed = of(kind).filter(which);
    const items = listed.map(name).map(withEscapes);
    if (items.length === 0) return;
    const others = of(kind).length - listed.length;
    const total = refused && others > 0 ? items.length : Math.max(0, (counted(kind)?.count ?? 0) - others);
    const atLeast = !(refused && others > 0) && !!counted(kind)?.atLeast;
    lines.push({
      kind, refused, text: text(firstItems(items, total, atLeast)), rest: items.slice(LEFT_OUT_SHOWN),
      unlisted: Math.max(0, total - items.length), unlistedAtLeast: atLeast,
    });
  };
  line("not_on_disk", withFile, (items) => translate("nothing is at the $path of {items}.", { items }), undefined, true);
  line("not_script", withFile, (items) => translate("Rojo makes nothing of the file at the $path of {items}.", { items }),
    refusedFile, true);
  line("link", withFile, (items) => translate(
    "links and folders code sync does not follow, as they lead out of the project, too deep, or to a folder it already sends: {items}.",
    { items },
  ));
  line("dot_name", dotName, (items) => translate(
    "names with a dot, which code sync cannot send: {items}. Rojo serve syncs these.", { items },
  ));
  line("control_name", withFile, (items) => translate(
    "names with control or invisible characters, which code sync never sends: {items}.", { items },
  ));
  line("instance_file", withFile, (items) => translate(
    "files that Rojo turns into instances, which code sync cannot send: {items}. Rojo serve creates these.", { items },
  ));
  line("meta_class", withClass, (items) => translate("made as Folders, though Rojo makes another class: {items}.", { items }));
  line("not_script", withHoldings, (items) => translate("Left out, as they are not scripts: {items}. Rojo serve creates these.", { items }),
    (l) => !refusedFile(l));
  line("inline_script", withHoldings, (items) => translate(
    "scripts written inside the project file, which code sync cannot send: {items}. Rojo serve creates these.", { items },
  ));
  line("properties", withProperties, (items) => translate(
    "properties the project file sets, which code sync does not send: {items}. Rojo serve sets these.", { items },
  ));
  // What the lines leave to Rojo serve reaches Studio only with a Rojo that runs.
  const toRojo = left.some((l) => ROJO_MAKES.has(l.kind) && !refusedFile(l));
  const missing = rojoMissing(rojo);
  if (toRojo && missing) lines.push({ kind: "rojo", text: missing, rest: [], unlisted: 0, unlistedAtLeast: false });
  return lines;
}

/** The kinds code sync leaves to Rojo serve. */
const ROJO_MAKES: ReadonlySet<LeftOutKind> = new Set(["dot_name", "instance_file", "not_script", "inline_script", "properties"]);

/**
 * What stops Rojo from running here, with how to mend it: none on this
 * computer, or one that could not start. Empty when Rojo is there, or when
 * nothing is known of it yet.
 */
export function rojoMissing(rojo: RojoStatus | null): string {
  if (!rojo) return "";
  if (!rojo.executable) return translate("Rojo is not on this computer, so nothing makes these in Studio yet. Install it from https://rojo.space, or with Aftman, Foreman or Rokit: Quorvane finds it by itself.");
  if (rojo.state === "error" && rojo.error) return translate("Rojo could not start, so nothing makes these in Studio yet: {error}", { error: rojo.error });
  return "";
}
