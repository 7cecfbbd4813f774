// The page of one open project: header and tabs, explorer, the centre view,
// the bottom panel and the drawers. It owns the project's life in the UI:
// marking it open, the Studio bridge and Rojo, the polls, the activity log.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { turnStatusLabel, useChatController, type BridgeStatus as ChatBridge, type ChangeSet as ChatChangeSet, type MemorySuggestion } from "../agent";
import { inspectHierarchy, readRelatedScripts, readSource } from "../agent/studio";
import { Icon } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { readKey, writeKey } from "../prefs/storage";
import { lastAppliedFileChangeSet, mergeChangeSet, pendingProposal, reviewActions, reviewCommands, type ChangeSet, type LogLevel as ReviewLevel } from "../review";
import { pollWhileVisible, type Project } from "../lib/format";
import { backgroundLevel, useActivity } from "./activity";
import { AgentWindowsGrid, AiNoticeDialog } from "./AgentWindowsGrid";
import { BottomPanel } from "./BottomPanel";
import { checklistComplete, studioChecklist, type BridgeStatus, type ChecklistStep, type RojoStatus } from "./checklist";
import { CommandPalette } from "./CommandPalette";
import { FileViewer } from "./FileViewer";
import { Glyph } from "./glyphs";
import type { FileEntry } from "./files";
import { paletteEntries } from "./palette";
import { EngineStatusPanel, localizePresence, PresencePills, presenceToast, type Presence } from "./presence";
import { ProjectExplorer } from "./ProjectExplorer";
import { tabLabel, TABS, type TabDef, type TabId } from "./tabs";
import { ToastHost } from "./ToastHost";
import { AgentPanel, NotBuiltView, StudioConnectionPanel, type ViewInput } from "./views";
import { useAgentWindows, type AgentTool, type SavedWindow } from "./windows";
import { AgentStrip, TabRow, TopRow, WorkBar } from "./WorkspaceHeader";
import "./workspace.css";

const SIDEBAR_KEY = "quorvane.sidebar.collapsed";
const SIMPLE_KEY = "quorvane.ui.simple";

/** The two stored view preferences; anything unreadable gives the defaults. */
export function readViewPrefs(): { panelsHidden: boolean; simple: boolean } {
  return { panelsHidden: readKey(SIDEBAR_KEY) !== "0", simple: readKey(SIMPLE_KEY) !== "0" };
}

export default function ProjectWorkspace({
  project, openPlan = false, restoreWindows, settingsVersion, onHome, onNewProject, onSwitch, onSettings,
}: {
  project: Project;
  openPlan?: boolean;
  restoreWindows?: unknown;
  settingsVersion: number;
  onHome: () => void;
  onNewProject: () => void;
  onSwitch: (p: Project) => void;
  onSettings: () => void;
}) {
  const roblox = project.engine === "roblox_studio";
  const { entries, toasts, log, toast, dismiss, clear } = useActivity();
  const [prefs, setPrefs] = useState(readViewPrefs);
  const [tab, setTabState] = useState<TabId>(openPlan ? "plan" : "windows");
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [filesLoading, setFilesLoading] = useState(true);
  const [filesVersion, setFilesVersion] = useState(0);
  const [pinned, setPinned] = useState<string[]>([]);
  const [openFile, setOpenFile] = useState<string | null>(null);
  const [agent, setAgent] = useState<any>(null);
  const [providers, setProviders] = useState<any[]>([]);
  const [settings, setSettings] = useState<any>(null);
  const [tools, setTools] = useState<AgentTool[]>([]);
  const [changesets, setChangesets] = useState<ChangeSet[]>([]);
  const [reviewId, setReviewId] = useState<string | null>(null);
  const [bridge, setBridge] = useState<BridgeStatus | null>(null);
  const [rojo, setRojo] = useState<RojoStatus | null>(null);
  const [presence, setPresence] = useState<Presence[]>([]);
  const [, setResources] = useState<unknown>(null);
  const [drawer, setDrawer] = useState<"agent" | "studio" | null>(null);
  const [palette, setPalette] = useState(false);
  const [doctorErrors, setDoctorErrors] = useState(0);
  const [labAlerts, setLabAlerts] = useState(0);
  const live = useRef(true);
  const bridgeRef = useRef<BridgeStatus | null>(null);

  const setTab = useCallback((t: TabId) => setTabState(t), []);

  // ---- files and history ----
  const reloadFiles = useCallback(async () => {
    setFilesLoading(true);
    try {
      const list: FileEntry[] = (await api.listProjectFiles(project.id)) ?? [];
      if (!live.current) return;
      setFiles(list);
      setFilesVersion((v) => v + 1);
      const known = new Set(list.map((f) => f.path));
      setPinned((p) => p.filter((x) => known.has(x)));
    } catch (e) {
      if (live.current) log(backgroundLevel(e), translate("Could not list files: {error}", { error: errorText(e) }));
    } finally {
      if (live.current) setFilesLoading(false);
    }
  }, [project.id, log]);

  // The change-set list marks the Review tab and enables undo; the Review
  // view hands its own lists back while it is shown.
  const reloadHistory = useCallback(async () => {
    try {
      const c = await api.listChangesets(project.id);
      if (live.current) setChangesets(c ?? []);
    } catch (e) {
      if (live.current) log(backgroundLevel(e), translate("Could not load history: {error}", { error: errorText(e) }));
    }
  }, [project.id, log]);

  // ---- the bridge status handler: every bridge reply passes through here ----
  const onBridge = useCallback((s: BridgeStatus | null | undefined) => {
    if (!s || !live.current) return;
    const prev = bridgeRef.current;
    bridgeRef.current = s;
    setBridge(s);
    if (prev && prev.state !== s.state) {
      if (s.state === "connected") log("info", translate("Roblox Studio connected ({place}).", { place: s.studio?.placeName || translate("unsaved place") }));
      else if (s.state === "connecting") {
        log("info", prev.state === "connected"
          ? translate("Roblox Studio disconnected. Waiting for the plugin.")
          : translate("Roblox bridge listening on 127.0.0.1:{port}.", { port: s.port ?? "?" }));
      } else if (s.state === "error") log("error", translate("Roblox bridge error: {error}", { error: s.error || translate("unknown") }));
      else log("info", translate("Roblox bridge stopped."));
    }
    const report = s.sync?.lastReport;
    if (report?.at && report.at !== prev?.sync?.lastReport?.at) {
      const errors = report.errors ?? [];
      const total = (report.created ?? 0) + (report.updated ?? 0) + (report.removed ?? 0);
      if (errors.length > 0) log("warn", translate("Code sync: {error}", { error: errors[0] }));
      else if (total > 0) {
        log("info", translate("Code synced to Studio: {created} created, {updated} updated, {removed} removed.", {
          created: report.created ?? 0, updated: report.updated ?? 0, removed: report.removed ?? 0,
        }));
      }
    }
  }, [log]);

  // The chat's conversation lives here so that a run survives a tab change.
  const chat = useChatController(project.id);
  // The chat view hands these to the controller again at each render.
  const chatHooks = {
    log,
    onShowChat: () => setTab("agent"),
    onBridgeStatus: onBridge as (s: ChatBridge) => void,
    onChangeset: (cs: ChatChangeSet) => setChangesets((l) => mergeChangeSet(l, cs as unknown as ChangeSet)),
  };
  chat.setOptions(chatHooks);
  // A decision taken in the Review tab reaches the chat turn that proposed the change set.
  const changeSetsSeen = useCallback((list: ChangeSet[]) => {
    setChangesets(list);
    const held = new Map(chat.snapshot().turns.flatMap((t) => (t.changeset ? [[t.changeset.id, t.changeset.status] as const] : [])));
    for (const cs of list) if (held.has(cs.id) && held.get(cs.id) !== cs.status) chat.mergeChangeset(cs as unknown as ChatChangeSet);
  }, [chat]);
  const chatState = useSyncExternalStore(chat.subscribe, chat.snapshot);
  const running = chatState.running;
  const turns = chatState.turns;
  const reviewLog = useCallback((level: ReviewLevel, message: string) =>
    log(level === "success" ? "info" : level === "warning" ? "warn" : level, message), [log]);
  // Decisions taken from the workspace itself (the palette's undo) go through the Review's actions.
  const review = useMemo(() => reviewActions({
    projectId: project.id, commands: reviewCommands, confirm: confirmDialog, log: reviewLog,
    setLists: (list) => live.current && changeSetsSeen(list),
    merge: (many) => {
      setChangesets((list) => many.reduce(mergeChangeSet, list));
      for (const cs of many) chat.mergeChangeset(cs as unknown as ChatChangeSet);
    },
    filesChanged: () => void reloadFiles(),
  }), [project.id, reviewLog, chat, reloadFiles, changeSetsSeen]);
  const wins = useAgentWindows({
    projectId: project.id, tools, settings, setSettings, restore: restoreWindows as SavedWindow[] | undefined, tab, setTab, toast,
  });

  // ---- opening and leaving ----
  useEffect(() => {
    live.current = true;
    api.setOpenProject(project.id).catch(() => {});
    reloadFiles();
    reloadHistory();
    api.getAgent(project.id).then((a: any) => live.current && setAgent(a), (e: unknown) => live.current && log(backgroundLevel(e), errorText(e)));
    log("info", translate("Opened {name} ({path})", { name: project.name, path: project.rootPath }));
    return () => {
      live.current = false;
      api.setOpenProject(null).catch(() => {});
      api.closeProjectAgentWindows(project.id).catch(() => {});
      api.releaseRobloxBridge(project.id).catch(() => {});
      if (roblox) api.stopRojo(project.id).catch(() => {});
    };
    // The workspace is keyed by project: these run once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    api.listProviders().then((l: any[]) => live.current && setProviders(l), () => {});
    api.getSettings().then((s: any) => live.current && setSettings(s), () => {});
    api.listAgentTools().then((t: AgentTool[]) => live.current && setTools(t ?? []), () => {});
  }, [settingsVersion]);

  // The bridge and Rojo, for Roblox projects.
  useEffect(() => {
    if (!roblox) return;
    api.startRobloxBridge(project.id).then(onBridge, (e: unknown) => live.current && log(backgroundLevel(e), errorText(e)));
    const pollBridge = () => api.getRobloxBridgeStatus().then(onBridge, () => {});
    const pollRojo = () => api.rojoStatus(project.id).then((r: RojoStatus) => live.current && setRojo(r), () => {});
    pollBridge();
    pollRojo();
    const stopA = pollWhileVisible(pollBridge, 2000);
    const stopB = pollWhileVisible(pollRojo, 3000);
    return () => {
      stopA();
      stopB();
    };
  }, [roblox, project.id, onBridge, log]);

  const autoServe = roblox && !!settings?.rojoAutoServe && settings?.studioCodeSync === false;
  useEffect(() => {
    if (!autoServe) return;
    let current = true;
    api.startRojo(project.id).then(
      (r: RojoStatus) => {
        if (!current || !live.current) {
          api.stopRojo(project.id).catch(() => {});
          return;
        }
        setRojo(r);
        if (r?.state === "starting" || r?.state === "running") log("info", translate("Code sync started (Rojo, port {port}).", { port: r.port ?? "?" }));
        else if (r?.error) log("warn", r.error);
      },
      (e: unknown) => current && live.current && log("warn", translate("Code sync not started: {error}", { error: errorText(e) })),
    );
    return () => {
      current = false;
    };
  }, [autoServe, project.id, log]);

  // Engine presence, with a toast when a target changes state.
  const presenceRef = useRef<Map<string, Presence> | null>(null);
  useEffect(() => {
    const read = () =>
      api.enginePresence(project.id).then((list: Presence[]) => {
        if (!live.current || !Array.isArray(list)) return;
        const shown = list.map(localizePresence);
        const before = presenceRef.current;
        if (before) {
          for (const p of shown) {
            const t = presenceToast(before.get(p.target), p);
            if (t) toast(t.title, t.body, t.tone);
          }
        }
        presenceRef.current = new Map(shown.map((p) => [p.target, p]));
        setPresence(shown);
      }, () => {});
    read();
    return pollWhileVisible(read, 2500);
  }, [project.id, toast]);

  // The resource snapshot: faster while something runs.
  const busy = running;
  useEffect(() => {
    const read = () => api.getResourceSnapshot().then((s: unknown) => live.current && setResources(s), () => {});
    read();
    return pollWhileVisible(read, busy ? 3000 : 10000);
  }, [busy]);

  // Ctrl+K / Cmd+K anywhere in the workspace.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        setPalette((o) => !o);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  // ---- Studio callbacks for the drawers ----
  const startBridge = useCallback(() => {
    api.startRobloxBridge(project.id).then(onBridge, (e: unknown) => log("error", translate("Could not start the Roblox bridge: {error}", { error: errorText(e) })));
  }, [project.id, onBridge, log]);
  const stopBridge = useCallback(() => {
    api.stopRobloxBridge().then(onBridge, (e: unknown) => log("error", errorText(e)));
  }, [onBridge, log]);
  const setAutoServe = useCallback(async (on: boolean) => {
    try {
      setSettings(await api.setRojoAutoServe(on));
      log("info", on ? translate("The code sync will start by itself when a project opens.") : translate("The code sync will only start when you ask."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [log]);
  const setBuiltInSync = useCallback(async (on: boolean) => {
    try {
      setSettings(await api.setStudioCodeSync(project.id, on));
      onBridge(await api.getRobloxBridgeStatus());
      log("info", on ? translate("Quorvane now mirrors your scripts into Studio by itself.") : translate("Your Roblox projects now sync with Rojo."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [project.id, onBridge, log]);
  const setAutoConnect = useCallback(async (on: boolean) => {
    try {
      onBridge(await api.setStudioAutoConnect(on));
      log("info", on ? translate("Roblox Studio will connect automatically.") : translate("Automatic Studio pairing disabled; use the pairing code."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [onBridge, log]);
  const setWrites = useCallback(async (on: boolean) => {
    if (on) {
      const ok = await confirmDialog(
        `${translate("Quorvane will only modify selected Roblox scripts after you review and approve a Diff. Each write re-checks that the script did not change in Studio since Quorvane read it.")}\n\n${translate("Enable Studio script writes?")}`,
        { title: translate("Allow Studio script writes"), kind: "warning", okLabel: translate("Enable"), cancelLabel: translate("Cancel") },
      );
      if (!ok) return;
    }
    try {
      onBridge(await api.setStudioWrites(on));
      log("info", on ? translate("Studio script writes enabled for this project.") : translate("Studio script writes disabled."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, [onBridge, log]);

  const reconnect = useCallback((p: Presence) => {
    if (p.target === "roblox_studio") {
      api.startRobloxBridge(project.id).then(onBridge, (e: unknown) => log("error", errorText(e)));
      log("info", translate("Reconnecting to Roblox Studio…"));
    } else if (p.target === "quorvane_3d" || p.target === "quor_core3d") {
      log("info", translate("Set up the 3D engine in Settings → 3D models."));
    } else {
      log("warn", translate("Quorvane has no editor connection for this engine yet."));
    }
  }, [project.id, onBridge, log]);
  const syncStudio = useCallback(() => {
    api.requestStudioHierarchy().then(
      (s: BridgeStatus) => {
        onBridge(s);
        log("info", translate("Requested the Studio hierarchy."));
      },
      (e: unknown) => log("error", errorText(e)),
    );
  }, [onBridge, log]);

  // ---- the agent drawer's own asks ----
  const saveAgent = useCallback(async (a: any) => {
    try {
      const saved = await api.updateAgent(project.id, {
        name: a.name, providerId: a.providerId, model: a.model, instructions: a.instructions, permissions: a.permissions,
      });
      setAgent(saved ?? a);
      log("info", translate("Agent updated: {name} · {model}", { name: a.name, model: a.model }));
      return saved;
    } catch (e) {
      log("error", errorText(e));
      return null;
    }
  }, [project.id, log]);
  const studioDeps = { log, onStatus: onBridge };

  // ---- derived ----
  const lastApplied = lastAppliedFileChangeSet(changesets);
  const awaiting = pendingProposal(changesets);
  const lastTurn = turns[turns.length - 1] ?? null;
  const runChip = running && lastTurn ? turnStatusLabel(lastTurn) : awaiting ? translate("Awaiting approval") : null;
  const steps: ChecklistStep[] = useMemo(
    () => studioChecklist(bridge, rojo, settings ? settings.studioCodeSync !== false : true),
    [bridge, rojo, settings],
  );
  const provider = providers.find((p) => p.id === agent?.providerId) ?? null;
  const windowWorking = wins.windows.some((w) => w.status === "running" && w.activity === "working");
  const alerts: Partial<Record<TabId, boolean>> = {
    windows: windowWorking && tab !== "windows",
    doctor: doctorErrors > 0,
    lab: labAlerts > 0,
    history: !!awaiting,
  };

  const toggleView = () => {
    const simple = !prefs.simple;
    writeKey(SIMPLE_KEY, simple ? "1" : "0");
    setPrefs((p) => ({ ...p, simple }));
  };
  const togglePanels = () => {
    const panelsHidden = !prefs.panelsHidden;
    writeKey(SIDEBAR_KEY, panelsHidden ? "1" : "0");
    setPrefs((p) => ({ ...p, panelsHidden }));
  };
  const openFileTab = (path: string) => {
    setOpenFile(path);
    setTab("file");
  };
  const togglePin = (path: string) => setPinned((l) => (l.includes(path) ? l.filter((p) => p !== path) : [...l, path]));

  const paletteList = paletteEntries({
    simple: prefs.simple, panelsHidden: prefs.panelsHidden, canUndo: !!lastApplied, running,
    robloxEngine: roblox, openTab: setTab, openAgentSettings: () => setDrawer("agent"), undo: () => void review.undo(),
    reconnectStudio: () => reconnect({ target: "roblox_studio" } as Presence), syncStudio,
    openStudioDrawer: () => setDrawer("studio"), toggleView, togglePanels, openSettings: onSettings, newProject: onNewProject, home: onHome,
  });

  const viewInput: ViewInput = {
    project, log, settings, openTab: setTab, onDoctorErrors: setDoctorErrors, onLabAlerts: setLabAlerts,
    openChatWithPrompt: (prompt) => {
      chat.setPrompt(prompt);
      setTab("agent");
    },
    presence, bridgeStatus: bridge, providers,
    chat: {
      project, controller: chat, ...chatHooks, agent, providers, settings, pinned, simple: prefs.simple,
      bridge: roblox ? (bridge as ChatBridge | null) : undefined,
      onUnpin: (path) => setPinned((l) => l.filter((p) => p !== path)),
      onOpenChangeset: (cs) => {
        setReviewId(cs.id);
        setTab("history");
      },
      onAgentChange: setAgent,
      onOpenSettings: onSettings,
      onConnectStudio: () => setDrawer("studio"),
      onDesignFirst: () => setTab("ui"),
    },
    review: {
      project, changesetId: reviewId, onLog: reviewLog, onFilesChanged: () => void reloadFiles(),
      onChangeSets: changeSetsSeen, onHistoryCleared: () => chat.clearTurns(),
      onTeamApplied: () => setTab("team"),
      onMemorySuggestions: (cs, found) => chat.addSuggestions(cs.id, found as MemorySuggestion[]),
    },
  };

  const tabDef: TabDef = TABS.find((t) => t.id === tab)!;
  const center =
    tab === "windows" ? null
    : tab === "file" && openFile ? (
      <FileViewer
        projectId={project.id}
        path={openFile}
        entry={files.find((f) => f.path === openFile)}
        pinned={pinned.includes(openFile)}
        filesVersion={filesVersion}
        onTogglePin={() => togglePin(openFile)}
        onClose={() => {
          setOpenFile(null);
          setTab("agent");
        }}
      />
    ) : tabDef.view ? (
      <Suspense fallback={null}>
        <tabDef.view.View input={viewInput} />
      </Suspense>
    ) : <NotBuiltView label={tabLabel(tabDef, openFile)} />;

  const doneSteps = steps.filter((s) => s.status === "done").length;

  return (
    <div className="page workspace">
      <header className="ws-header">
        <TopRow
          project={project}
          running={running}
          runChip={runChip}
          simple={prefs.simple}
          presence={<PresencePills entries={presence} onClick={() => {}} />}
          statusPanel={
            <EngineStatusPanel
              entries={presence}
              onReconnect={reconnect}
              onOpen={(p) => (p.target === "roblox_studio" ? setDrawer("studio") : setTab("threed"))}
              onSync={(p) => p.target === "roblox_studio" && syncStudio()}
            />
          }
          resource={null}
          onHome={onHome}
          onSwitch={onSwitch}
          onNewProject={onNewProject}
          onToggleView={toggleView}
          onPalette={() => setPalette(true)}
          onSettings={onSettings}
        />
        <TabRow
          simple={prefs.simple}
          tab={tab}
          openFile={openFile}
          alerts={alerts}
          tools={tools}
          running={running}
          agentStrip={<AgentStrip agent={agent} provider={provider} running={running} onOpen={() => setTab("agent")} />}
          onTab={setTab}
          onLaunch={(toolId) => wins.open({ toolId })}
          onStop={() => chat.stop()}
        />
      </header>
      <div className="ws-body">
        {prefs.panelsHidden ? null : (
          <ProjectExplorer
            projectId={project.id}
            files={files}
            loading={filesLoading}
            pinned={pinned}
            onOpen={openFileTab}
            onTogglePin={togglePin}
            onRefresh={reloadFiles}
          />
        )}
        <main className="ws-centre">
          <div className="work-bar-row">
            <button
              type="button"
              className="btn-icon"
              aria-label={prefs.panelsHidden ? translate("Show side panels") : translate("Hide side panels")}
              title={prefs.panelsHidden ? translate("Show side panels") : translate("Hide side panels")}
              aria-pressed={!prefs.panelsHidden}
              onClick={togglePanels}
            >
              <Glyph as="panel-left" size={15} />
            </button>
            <span className="ws-view-title">{tabLabel(tabDef, openFile)}</span>
            <span className="spacer" />
            <WorkBar
              roblox={roblox}
              checklistDone={doneSteps}
              checklistComplete={checklistComplete(steps)}
              simple={prefs.simple}
              onStudio={() => setDrawer("studio")}
              onPalette={() => setPalette(true)}
              onAgentSettings={() => setDrawer((d) => (d === "agent" ? null : "agent"))}
            />
          </div>
          <div className="ws-view" hidden={tab !== "windows"}>
            <AgentWindowsGrid projectId={project.id} tools={tools} w={wins} />
          </div>
          {tab !== "windows" ? <div className="ws-view">{center}</div> : null}
        </main>
      </div>
      {prefs.simple ? null : <BottomPanel entries={entries} turns={turns} onClear={clear} />}

      {drawer ? (
        <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && setDrawer(null)}>
          <aside className="drawer" role="dialog" aria-label={drawer === "agent" ? translate("Agent settings") : translate("Roblox Studio")}>
            <div className="drawer-head">
              <h2>{drawer === "agent" ? translate("Agent settings") : translate("Roblox Studio")}</h2>
              <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={() => setDrawer(null)}>
                <Icon as="x" />
              </button>
            </div>
            <div className="drawer-body">
              {drawer === "agent" ? (
                <AgentPanel
                  agent={agent}
                  providers={providers}
                  settings={settings}
                  fileCount={files.length}
                  lastTurn={lastTurn}
                  running={running}
                  bridgeStatus={bridge}
                  onSaveAgent={saveAgent}
                  onStartBridge={startBridge}
                  onStopBridge={stopBridge}
                  onInspectHierarchy={() => inspectHierarchy(studioDeps, bridgeRef.current as ChatBridge | null)}
                  onReadSource={() => readSource(studioDeps, bridgeRef.current as ChatBridge | null)}
                  onReadRelated={(paths) => readRelatedScripts(studioDeps, bridgeRef.current as ChatBridge | null, paths)}
                  onShareLoadedSources={() => {
                    chat.setShare("source", true);
                    log("info", translate("Loaded Studio sources will be shared with the next prompt."));
                  }}
                  onToggleWrites={setWrites}
                  onToggleAutoConnect={setAutoConnect}
                />
              ) : (
                <>
                  <ol className="checklist">
                    {steps.map((s) => (
                      <li key={s.id} className={`check-step step-${s.status}`}>
                        <span className="step-mark">
                          <Icon as={s.status === "done" ? "check" : s.status === "problem" ? "triangle-alert" : "circle"} size={13} />
                        </span>
                        <span>
                          <span className="step-title">{s.title}</span>
                          <span className="muted small step-detail">{s.detail}</span>
                        </span>
                      </li>
                    ))}
                  </ol>
                  <StudioConnectionPanel
                    projectId={project.id}
                    bridgeStatus={bridge}
                    rojoStatus={rojo}
                    autoServe={settings ? !!settings.rojoAutoServe : true}
                    setRojoStatus={setRojo}
                    onAutoServe={setAutoServe}
                    onBuiltInSync={setBuiltInSync}
                    onRetry={startBridge}
                    onAdvanced={() => setDrawer("agent")}
                  />
                </>
              )}
            </div>
          </aside>
        </div>
      ) : null}
      {palette ? <CommandPalette entries={paletteList} onClose={() => setPalette(false)} /> : null}
      {wins.waiting ? (
        <AiNoticeDialog autonomous={!!settings?.aiAutonomous} onAccept={wins.acceptNotice} onCancel={wins.cancelNotice} />
      ) : null}
      <ToastHost toasts={toasts} onDismiss={dismiss} />
    </div>
  );
}
