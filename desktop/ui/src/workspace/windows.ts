// The AI windows of the workspace: opening behind the AI notice, restoring
// after a crash, and the tool update check.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { isOne, translate } from "../i18n";
import { requestUserAttention } from "../ipc/plugins";
import { setLiveWindows } from "../lib/liveWindows";
import { readKey, writeKey } from "../prefs/storage";
import type { AgentTool } from "../lib/records";
import type { ToastTone } from "./activity";
import { guideChanges, rememberTold, trackedToSay, type GuideFileChange } from "./guideChanges";
import type { TabId } from "./tabs";

export type { AgentTool } from "../lib/records";

export interface AgentWindow {
  key: string;
  toolId: string;
  name: string;
  number: number;
  status: "starting" | "running" | "ended" | "failed";
  message?: string;
  resume: boolean;
  firstMessage: string | null;
  sessionId: string | null;
  activity?: string;
  refreshPending?: boolean;
  /** The user let the agents' own settings list this project's folder as trusted. */
  trustProject?: boolean | null;
  /** What the page says before the window's opening writes in the project's folder. */
  before?: Promise<void>;
}
export interface SavedWindow {
  projectId?: string;
  toolId: string;
  sessionId?: string | null;
}
export interface OpenRequest {
  toolId: string;
  firstMessage?: string | null;
  resume?: boolean;
}

const uuid = () =>
  typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`;

/** n columns for 1 to 3 windows, 2 for 4, else 3; the grid scrolls past 2 rows. */
export function gridShape(n: number): { columns: number; rows: number; scrolls: boolean } {
  const columns = n <= 3 ? Math.max(1, n) : n === 4 ? 2 : 3;
  const rows = Math.ceil(n / columns);
  return { columns, rows, scrolls: rows > 2 };
}

export function newWindow(list: AgentWindow[], tool: AgentTool | undefined, r: OpenRequest): AgentWindow {
  const toolId = r.toolId;
  const failed = tool !== undefined && !tool.installed;
  return {
    key: uuid(), toolId, name: tool?.name || toolId,
    number: 1 + list.filter((w) => w.toolId === toolId).length,
    status: failed ? "failed" : "starting",
    ...(failed ? { message: tool?.installHint ?? "" } : {}),
    resume: !!r.resume, firstMessage: r.firstMessage ?? null,
    sessionId: toolId === "claude-code" ? uuid() : null,
  };
}

/** The windows to reopen after a crash; at most one Codex window without a session resumes. */
export function restoredWindows(saved: SavedWindow[], projectId: string, tools: AgentTool[]): AgentWindow[] {
  const out: AgentWindow[] = [];
  let codexResumed = false;
  for (const s of saved) {
    if (s.projectId && s.projectId !== projectId) continue;
    const tool = tools.find((t) => t.id === s.toolId);
    if (!tool?.installed) continue;
    let resume = !!s.sessionId;
    if (s.toolId === "codex") {
      if (!s.sessionId) resume = !codexResumed;
      if (resume) codexResumed = true;
    }
    out.push({
      key: uuid(), toolId: s.toolId, name: tool.name || s.toolId,
      number: 1 + out.filter((w) => w.toolId === s.toolId).length,
      status: "starting", resume, firstMessage: null, sessionId: s.sessionId ?? null,
    });
  }
  return out;
}

/** The user's answer, per project, to letting the agents trust its folder: none until asked. */
const trustKey = (projectId: string) => `quorvane.agentTrust.${projectId}`;
export function projectTrust(projectId: string): boolean | null {
  const v = readKey(trustKey(projectId));
  return v === "yes" ? true : v === "no" ? false : null;
}
export function rememberProjectTrust(projectId: string, trusted: boolean): void {
  writeKey(trustKey(projectId), trusted ? "yes" : "no");
}

export function useAgentWindows(input: {
  projectId: string;
  tools: AgentTool[];
  settings: any;
  setSettings: (s: any) => void;
  restore?: SavedWindow[];
  tab: TabId;
  setTab: (t: TabId) => void;
  toast: (title: string, body?: string, tone?: ToastTone) => void;
}) {
  const ref = useRef(input);
  ref.current = input;
  const [windows, setWindows] = useState<AgentWindow[]>([]);
  const [waiting, setWaiting] = useState<OpenRequest | null>(null);
  const [trustAsked, setTrustAsked] = useState<OpenRequest | null>(null);
  // What the window a question is open for writes in the project's folder:
  // undefined while it is asked (the question waits for it), null when the
  // backend could not say.
  const [guide, setGuide] = useState<GuideFileChange[] | null | undefined>(undefined);
  const [updating, setUpdating] = useState(false);
  const restored = useRef(false);

  const askGuide = useCallback(() => {
    setGuide(undefined);
    void guideChanges(ref.current.projectId).then(setGuide);
  }, []);

  // A window opened without a question says, before its opening writes,
  // each file git tracks that it changes and the user was not told of yet.
  const sayTracked = useCallback(async () => {
    const { projectId } = ref.current;
    const changes = await guideChanges(projectId);
    const said = changes ? trackedToSay(projectId, changes) : null;
    if (said) ref.current.toast(said[0], said[1], "info");
  }, []);

  const addCard = useCallback((r: OpenRequest, trust: boolean | null, before?: Promise<void>) => {
    const tool = ref.current.tools.find((t) => t.id === r.toolId);
    setWindows((l) => [...l, { ...newWindow(l, tool, r), trustProject: trust, ...(before ? { before } : {}) }]);
    ref.current.setTab("windows");
  }, []);

  // Whether opening this window first asks if the agents may trust the project's folder.
  const trustDue = useCallback((r: OpenRequest) => {
    const tool = ref.current.tools.find((t) => t.id === r.toolId);
    return projectTrust(ref.current.projectId) === null && (tool === undefined || tool.installed);
  }, []);

  // The first window of a project asks whether the agents may trust its folder.
  const add = useCallback((r: OpenRequest) => {
    if (trustDue(r)) {
      askGuide();
      setTrustAsked(r);
    } else {
      // A tool that is not installed fails at once and writes nothing.
      const tool = ref.current.tools.find((t) => t.id === r.toolId);
      addCard(r, projectTrust(ref.current.projectId), tool && !tool.installed ? undefined : sayTracked());
    }
  }, [addCard, trustDue, askGuide, sayTracked]);

  const answerTrust = useCallback((trusted: boolean) => {
    const r = trustAsked;
    rememberProjectTrust(ref.current.projectId, trusted);
    if (guide) rememberTold(ref.current.projectId, guide);
    setTrustAsked(null);
    if (r) addCard(r, trusted);
  }, [trustAsked, addCard, guide]);

  const open = useCallback((r: OpenRequest) => {
    if (!ref.current.settings?.aiNoticeAccepted) {
      askGuide();
      setWaiting(r);
    } else {
      add(r);
    }
  }, [add, askGuide]);

  // The first window ever asks both at once, so that one answer opens it:
  // `trusted` is the notice's answer for the project's folder when it asked.
  const acceptNotice = useCallback(async (autonomous: boolean, trusted?: boolean) => {
    const r = waiting;
    try {
      const base = ref.current.settings ?? (await api.getSettings());
      const stored = await api.updateSettings({ ...base, aiNoticeAccepted: true, aiAutonomous: autonomous });
      ref.current.setSettings(stored);
      if (trusted !== undefined) rememberProjectTrust(ref.current.projectId, trusted);
      if (guide) rememberTold(ref.current.projectId, guide);
      setWaiting(null);
      if (r) add(r);
    } catch (e) {
      setWaiting(null);
      ref.current.toast(translate("Something went wrong"), errorText(e), "error");
    }
  }, [waiting, add, guide]);

  const close = useCallback((key: string) => setWindows((l) => l.filter((w) => w.key !== key)), []);
  const update = useCallback((key: string, patch: Partial<AgentWindow>) => {
    setWindows((l) => l.map((w) => (w.key === key ? { ...w, ...patch } : w)));
  }, []);

  const finished = useCallback((key: string) => {
    const w = windows.find((x) => x.key === key);
    if (!w) return;
    if (w.refreshPending) {
      update(key, { key: uuid(), resume: true, firstMessage: null, refreshPending: false, status: "starting", activity: undefined, message: undefined });
    }
    if (document.visibilityState === "hidden" || ref.current.tab !== "windows") {
      ref.current.toast(translate("{name} has finished", { name: `${w.name} #${w.number}` }), translate("Its answer is waiting in AI windows."), "info");
      void requestUserAttention();
    }
  }, [windows, update]);

  // What leaving the project or reloading the page would end.
  useEffect(() => {
    setLiveWindows(windows.filter((w) => w.status === "starting" || w.status === "running").map((w) => `${w.name} #${w.number}`));
  }, [windows]);
  useEffect(() => () => setLiveWindows([]), []);

  // Restoring after a crash, once, when the tools are known.
  useEffect(() => {
    const { restore, tools, projectId } = ref.current;
    if (restored.current || !restore?.length || tools.length === 0) return;
    restored.current = true;
    const trust = projectTrust(projectId);
    const before = sayTracked();
    const list = restoredWindows(restore, projectId, tools).map((w) => ({ ...w, trustProject: trust, before }));
    if (list.length === 0) return;
    setWindows(list);
    ref.current.setTab("windows");
    ref.current.toast(translate("Picked up where you left off"), translate(isOne(list.length) ? "{count} AI window reopened on its conversation." : "{count} AI window(s) reopened on their conversations.", { count: list.length }), "success");
  }, [input.tools]);

  // Tool updates run when the user asks for them, never behind their back.
  const updateTools = useCallback(async () => {
    setUpdating(true);
    try {
      const updates = (await api.updateAgentTools()) ?? [];
      let any = false;
      for (const u of updates) {
        if (!u.updated) continue;
        any = true;
        const name = ref.current.tools.find((t) => t.id === u.toolId)?.name ?? u.toolId;
        setWindows((l) => l.map((w) => (w.toolId === u.toolId && w.status !== "ended" ? { ...w, refreshPending: true } : w)));
        ref.current.toast(translate("{name} updated to {version}", { name, version: u.after ?? "" }), translate("Its windows switch to the new version when their current task ends."), "info");
      }
      const failed = updates.filter((u) => !u.updated && u.error);
      if (!any && failed.length === 0) ref.current.toast(translate("The AI tools are up to date"), undefined, "success");
      for (const u of failed) {
        const name = ref.current.tools.find((t) => t.id === u.toolId)?.name ?? u.toolId;
        ref.current.toast(translate("{name} could not be updated", { name }), u.error ?? undefined, "error");
      }
    } catch (e) {
      ref.current.toast(translate("Something went wrong"), errorText(e), "error");
    } finally {
      setUpdating(false);
    }
  }, []);

  return {
    windows, waiting, noticeAsksTrust: waiting !== null && trustDue(waiting), guide,
    open, add, close, update, finished, acceptNotice, cancelNotice: () => setWaiting(null),
    trustAsked, answerTrust, updating, updateTools,
  };
}

export type AgentWindows = ReturnType<typeof useAgentWindows>;
