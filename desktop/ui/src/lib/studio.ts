// Fetching Studio context (for the agent, the Studio drawer and the Plan
// tab): ask the plugin through the bridge, then poll the bridge status until
// the answer is in. Each request answers whether it succeeded and logs what
// happened.
import { translate } from "../i18n";
import { api } from "./api";
import { errorText } from "./command";
import type { BridgeStatus } from "./records";

export type Log = (level: "info" | "warn" | "error", message: string) => void;

export const POLL_MS = 500;
export const SCRIPT_CLASSES = new Set(["Script", "LocalScript", "ModuleScript"]);
export const MAX_SCRIPTS = 5;

export interface StudioDeps {
  log: Log;
  /** Every bridge reply goes through the workspace's status handler. */
  onStatus?: (s: BridgeStatus) => void;
  /**
   * Says an exchange's result, for a request the user made: Studio's side of
   * it (the bridge busy, then free again) is not said, only what came back.
   */
  say?: (text: string) => void;
  wait?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function poll(
  deps: StudioDeps, times: number, done: (s: BridgeStatus) => boolean,
): Promise<BridgeStatus | null> {
  const wait = deps.wait ?? sleep;
  for (let i = 0; i < times; i++) {
    await wait(POLL_MS);
    const s: BridgeStatus = await api.getRobloxBridgeStatus();
    deps.onStatus?.(s);
    if (done(s)) return s;
  }
  return null;
}

/**
 * Asks Studio for its hierarchy and waits for it; `requested` is the line
 * logged once asked.
 */
export async function inspectHierarchy(
  deps: StudioDeps, before: BridgeStatus | null,
  requested = translate("Requested a read-only hierarchy snapshot from Roblox Studio."),
): Promise<boolean> {
  const last = before?.hierarchyCapturedAt ?? null;
  try {
    const reply = await api.requestStudioHierarchy();
    if (reply && typeof reply === "object" && "state" in reply) deps.onStatus?.(reply as BridgeStatus);
    deps.log("info", requested);
    const s = await poll(deps, 40, (x) => !x.hierarchyPending);
    if (!s) {
      deps.log("error", translate("Timed out waiting for the Roblox Studio hierarchy."));
      return false;
    }
    if (s.hierarchyCapturedAt && s.hierarchyCapturedAt !== last) {
      const n = s.hierarchyNodeCount ?? 0;
      const got = s.hierarchyTruncated
        ? translate("Hierarchy snapshot received ({n} nodes, truncated by limits).", { n })
        : translate("Hierarchy snapshot received ({n} nodes).", { n });
      deps.log("info", got);
      deps.say?.(got);
      return true;
    }
    deps.log("error", translate("Roblox Studio could not send the hierarchy (limits exceeded or plugin error)."));
    return false;
  } catch (e) {
    deps.log("error", errorText(e));
    return false;
  }
}

/** The scripts a read brought, each with its lines: "Lava (1 line), Tool (3 lines)". */
export function sourceList(scripts: readonly { name: string; lines: number }[]): string {
  return scripts
    .map((x) => translate(x.lines === 1 ? "{name} ({lines} line)" : "{name} ({lines} lines)", { name: x.name, lines: x.lines }))
    .join(", ");
}

/**
 * How many of the scripts selected in Studio the last read brought and why
 * not the rest (Studio gives at most 5 at a time, and 400,000 characters in
 * all); none when it brought them all. A selection longer than the plugin
 * lists counts every selected instance.
 */
export function sourceShortfall(status: BridgeStatus): string | null {
  const read = status.source ?? [];
  const items = status.selection?.items ?? [];
  const listedScripts = items.filter((i) => SCRIPT_CLASSES.has(i.className)).length;
  const selected = (status.selection?.total ?? 0) > items.length ? status.selection!.total : listedScripts;
  if (read.length === 0 || read.length >= selected) return null;
  const values = { n: read.length, m: selected };
  if (read.length >= MAX_SCRIPTS) return translate("Read {n} of {m}: at most 5 at a time.", values);
  if (read.some((x) => x.truncated)) return translate("Read {n} of {m}: at most 400,000 characters of source at a time.", values);
  return translate("Read {n} of {m}: Studio did not give the source of the others.", values);
}

/** What a read of the selected scripts brought, and of how many. */
export function sourceLoadedText(status: BridgeStatus): string {
  const got = translate("Script source loaded: {list}.", { list: sourceList(status.source ?? []) });
  const short = sourceShortfall(status);
  return short ? `${got} ${short}` : got;
}

export async function readSource(deps: StudioDeps, before: BridgeStatus | null): Promise<boolean> {
  const last = before?.sourceCapturedAt ?? null;
  try {
    await api.requestStudioScriptSource();
    deps.log("info", translate("Requested the source of the selected Roblox script(s)."));
    const s = await poll(deps, 40, (x) => !x.sourcePending);
    if (!s) {
      deps.log("error", translate("Timed out waiting for the script source."));
      return false;
    }
    if (s.sourceCapturedAt && s.sourceCapturedAt !== last) {
      const got = sourceLoadedText(s);
      deps.log("info", got);
      deps.say?.(got);
      return true;
    }
    deps.log("error", translate("Roblox Studio could not send the script source (limits exceeded or selection changed)."));
    return false;
  } catch (e) {
    deps.log("error", errorText(e));
    return false;
  }
}

/** The selected scripts plus the given paths, without repeats. */
export function scriptsToRead(status: BridgeStatus | null, paths: string[]): string[] {
  const selected = (status?.selection?.items ?? []).filter((i) => SCRIPT_CLASSES.has(i.className)).map((i) => i.path);
  return [...new Set([...selected, ...paths])];
}

export async function readRelatedScripts(deps: StudioDeps, before: BridgeStatus | null, paths: string[]): Promise<boolean> {
  const wanted = scriptsToRead(before, paths);
  if (wanted.length > MAX_SCRIPTS) {
    deps.log("error", translate("At most 5 scripts can be read per task. Untick some related scripts."));
    return false;
  }
  try {
    await api.requestStudioSelect(wanted);
    const s = await poll(deps, 20, (x) => {
      const have = new Set((x.selection?.items ?? []).map((i) => i.path));
      return wanted.every((p) => have.has(p));
    });
    if (!s) {
      deps.log("error", translate("Roblox Studio did not select the requested scripts (renamed or moved?)."));
      return false;
    }
    return readSource(deps, s);
  } catch (e) {
    deps.log("error", errorText(e));
    return false;
  }
}
