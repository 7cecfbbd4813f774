// The page of one open project: header and tabs, explorer, the centre view,
// the bottom panel and the drawers. It owns the project's life in the UI;
// each concern (files, change sets, the agent's setup, the Studio bridge and
// Rojo, the polls, the palette key) is a hook of its own under hooks/.
import { Suspense, type ComponentType, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { turnStatusLabel, useChatController, type BridgeStatus as ChatBridge, type ChangeSet as ChatChangeSet, type MemorySuggestion } from "../agent";
import { SCRIPT_CLASSES, inspectHierarchy, readRelatedScripts, readSource } from "../lib/studio";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { focusView } from "../lib/focusView";
import type { Project } from "../lib/records";
import { useLive } from "../lib/useLive";
import { pendingProposal, suggestionsWaitText, undoableHere } from "../review";
import { stuckTeam, useTeamController } from "../team";
import { handDesignRequest, uiDesignController } from "../ui-design/controller";
import { useActivity } from "./activity";
import { AgentWindowsGrid, AiNoticeDialog, TrustFolderDialog } from "./AgentWindowsGrid";
import { BottomPanel } from "./BottomPanel";
import { checklistComplete, checklistCount, studioChecklist, syncLeftOutGroups, type ChecklistStep } from "./checklist";
import { CommandPalette } from "./CommandPalette";
import { Drawer } from "./Drawer";
import { FileViewer } from "./FileViewer";
import { Glyph } from "./glyphs";
import { useAgentSetup } from "./hooks/useAgentSetup";
import { useChangeSets } from "./hooks/useChangeSets";
import { useConflictSaid } from "./hooks/useConflictSaid";
import { useManifestWatch } from "./hooks/useManifestWatch";
import { useStudioSaid } from "./hooks/useStudioSaid";
import { SyncLeftOutList } from "./SyncLeftOut";
import { useEnginePresence } from "./hooks/useEnginePresence";
import { usePaletteKey } from "./hooks/usePaletteKey";
import { useProjectFiles } from "./hooks/useProjectFiles";
import { useProjectOpening } from "./hooks/useProjectOpening";
import { useResourceSnapshot } from "./hooks/useResourceSnapshot";
import { PerformancePanel } from "./PerformancePanel";
import { ResourceIndicator } from "./ResourceIndicator";
import { useRojo } from "./hooks/useRojo";
import { useStudioActions } from "./hooks/useStudioActions";
import { useStudioBridge } from "./hooks/useStudioBridge";
import { StudioSteps } from "./StudioSteps";
import { StudioWritesSwitch } from "./StudioWritesSwitch";
import { useViewPrefs } from "./hooks/useViewPrefs";
import { paletteEntries } from "./palette";
import { EngineStatusPanel, PresencePills, type Presence } from "./presence";
import { ProjectExplorer } from "./ProjectExplorer";
import { tabElementId, tabLabel, tabPanelId, TABS, type TabDef, type TabId } from "./tabs";
import { ToastHost } from "./ToastHost";
import { AgentPanel, NotBuiltView, StudioConnectionPanel, type ViewInput } from "./views";
import { RobloxKeyPrompt } from "./RobloxKey";
import { ModelProposalHost } from "../workshop/ModelProposal";
import { AnimationProposalHost } from "../workshop/animation/AnimationProposal";
import { BlenderPrompt } from "../workshop/BlenderPrompt";
import { useAgentWindows, type SavedWindow } from "./windows";
import { AgentStrip, TabRow, TopRow, WorkBar, type ProjectSwitcherProps } from "./WorkspaceHeader";
import "./workspace.css";

/** The tab to open on: the Plan tab after a plan was built, the one asked for, else AI windows. */
export function firstTab(openPlan: boolean, initialTab: string | undefined, draft: string | undefined): TabId {
  if (openPlan) return "plan";
  if (draft) return "agent";
  const asked = TABS.find((t) => t.id === initialTab && t.id !== "file");
  return asked ? asked.id : "windows";
}

export default function ProjectWorkspace({
  project, openPlan = false, restoreWindows, initialTab, draft, onTab, settingsVersion, onHome, onNewProject, onSwitch, onOpenFolder,
  onSettings, onFolderChanged, ProjectSwitcher,
}: {
  project: Project;
  ProjectSwitcher: ComponentType<ProjectSwitcherProps>;
  openPlan?: boolean;
  restoreWindows?: unknown;
  initialTab?: string;
  /** An unsent prompt to put back in the composer. */
  draft?: string;
  onTab?: (tab: TabId) => void;
  settingsVersion: number;
  onHome: () => void;
  onNewProject: () => void;
  onSwitch: (p: Project) => void;
  /** Opens the project at another folder, asking about it as the switcher and "Link existing" do; rejects with the failure. */
  onOpenFolder?: (folder: string) => Promise<void>;
  onSettings: () => void;
  /** The project's folder no longer holds its manifest: what it is now is asked of the user. */
  onFolderChanged?: () => void;
}) {
  const roblox = project.engine === "roblox_studio";
  // The hooks run their effects in call order: opening, the agent's setup, the windows, the bridge, Rojo, the polls.
  const live = useLive();
  const { entries, toasts, log, toast, dismiss, clear } = useActivity();
  const { prefs, toggleView, togglePanels } = useViewPrefs();
  // A creation that made the project but could not save all of its registration says what is missing.
  const creationWarning = (project as { warning?: string }).warning;
  useEffect(() => {
    if (!creationWarning) return;
    log("warn", creationWarning);
    toast(translate("{name} was created", { name: project.name }), creationWarning, "warning");
  }, [creationWarning, log, toast, project.name]);
  const [tab, setTabState] = useState<TabId>(() => firstTab(openPlan, initialTab, draft));
  const [openFile, setOpenFile] = useState<string | null>(null);
  const [reviewId, setReviewId] = useState<string | null>(null);
  const [drawer, setDrawer] = useState<"agent" | "studio" | null>(null);
  // The agent panel's say on closing its drawer: its unsaved choice is kept, or asked about.
  const agentClosing = useRef<(() => boolean | Promise<boolean>) | null>(null);
  const closingNow = useRef(false);
  const closeDrawer = useCallback(() => {
    if (closingNow.current) return;
    const may = agentClosing.current?.() ?? true;
    if (may === true) return setDrawer(null);
    if (may === false) return;
    closingNow.current = true;
    void may.then((ok) => ok && setDrawer(null)).finally(() => {
      closingNow.current = false;
    });
  }, []);
  const [doctorErrors, setDoctorErrors] = useState(0);
  const [labAlerts, setLabAlerts] = useState(0);
  const setTab = useCallback((t: TabId) => setTabState(t), []);
  // A view an outcome opens in place of the one shown is said, as a tab chosen from "More" is.
  const shownTab = useRef(tab);
  shownTab.current = tab;
  const openSaying = useCallback((t: TabId, why = "") => {
    if (shownTab.current !== t) {
      const opened = translate("{tab} opened.", { tab: tabLabel(TABS.find((d) => d.id === t)!, null) });
      announce(why ? `${opened} ${why}` : opened);
    }
    setTabState(t);
  }, []);
  // A view the user chose (a tab, "More", the command search, a view's own
  // button that leads to another) is said by its name, and the focus lands
  // where it begins as it is drawn, in the same change: no landing still
  // waiting from before can take it, and a focus set later stays.
  const landIn = useRef<TabId | null>(null);
  const [choices, setChoices] = useState(0);
  const openFileNow = useRef(openFile);
  openFileNow.current = openFile;
  const openView = useCallback((t: TabId) => {
    announce(translate("{tab} opened.", { tab: tabLabel(TABS.find((d) => d.id === t)!, openFileNow.current) }));
    landIn.current = t;
    setTabState(t);
    setChoices((n) => n + 1);
  }, []);
  // Review opened any other way than from a chat card's button (its tab,
  // "More", the search) comes back to the card pressed before only while
  // its change set can still be acted on (approved, or undone); a set
  // rejected or undone since gives way to the first proposal.
  const reviewChoice = useRef<{ id: string | null; sets: { id: string; status: string }[] }>({ id: null, sets: [] });
  const chooseView = useCallback((t: TabId) => {
    const { id, sets } = reviewChoice.current;
    const chosen = id ? sets.find((c) => c.id === id) : undefined;
    if (t === "history" && id && !(chosen && (chosen.status === "proposed" || chosen.status === "applied"))) setReviewId(null);
    openView(t);
  }, [openView]);
  useLayoutEffect(() => {
    if (landIn.current !== tab) return;
    landIn.current = null;
    focusView(document.getElementById(tabPanelId(tab)));
  }, [tab, choices]);
  useEffect(() => {
    onTab?.(tab);
    // the callback changes with every render of the frame; the tab is what matters
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab]);

  const files = useProjectFiles(project.id, log, live);
  // The chat's conversation lives here so that a run survives a tab change.
  const chat = useChatController(project.id);
  // The team's loop goes on while another tab is shown.
  const team = useTeamController({ projectId: project.id, log, refreshChangesets: () => void history.reload() });
  const history = useChangeSets({
    projectId: project.id, chat, log, live, reloadFiles: files.reload,
    teamApplied: (id) => void team.afterTeamApplied(id),
    undone: (ids) => team.withdrawSuggestions(ids),
    uiDesignChanged: () => void uiDesignController(project.id).refresh(),
  });
  useProjectOpening(project, { log, reloadFiles: files.reload, reloadHistory: history.reload });
  reviewChoice.current = { id: reviewId, sets: history.changesets };
  const setup = useAgentSetup(project.id, settingsVersion, log, live);
  const { agent, setAgent, providers, setProviders, settings, setSettings, tools } = setup;
  const wins = useAgentWindows({
    projectId: project.id, tools, settings, setSettings, restore: restoreWindows as SavedWindow[] | undefined, tab, setTab, toast,
  });
  const { bridge, bridgeRef, onBridge } = useStudioBridge(project.id, roblox, log, live);
  useManifestWatch(project, bridge, log, onFolderChanged);
  const { rojo, setRojo } = useRojo({ projectId: project.id, roblox, settings, log, live });
  const bridgeNow = useCallback(() => bridgeRef.current, [bridgeRef]);
  const studio = useStudioActions({ projectId: project.id, onBridge, bridgeNow, setSettings, log });
  const presence = useEnginePresence(project.id, toast, live);

  // The chat view hands these to the controller again at each render.
  const chatHooks = {
    log,
    onShowChat: () => setTab("agent"),
    onBridgeStatus: onBridge as (s: ChatBridge) => void,
    onChangeset: (cs: ChatChangeSet) => {
      history.mergeFromChat(cs);
      // A new proposal is what Review opens on now, not a card pressed before it.
      if (cs.status === "proposed") setReviewId((asked) => (asked === cs.id ? asked : null));
    },
  };
  chat.setOptions(chatHooks);
  useEffect(() => {
    if (draft && chat.snapshot().prompt === "") chat.setPrompt(draft);
    // once per opening, as the workspace is keyed by project
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const chatState = useSyncExternalStore(chat.subscribe, chat.snapshot);
  const teamState = useSyncExternalStore(team.subscribe, team.snapshot);
  const uiDesign = uiDesignController(project.id);
  const uiRunning = useSyncExternalStore(uiDesign.subscribe, uiDesign.snapshot).running !== null;
  const running = chatState.running;
  const turns = chatState.turns;
  // The machine is watched closely while anything of the project's AI works.
  const resources = useResourceSnapshot(running || teamState.runnerOn || uiRunning, live);
  const [perfOpen, setPerfOpen] = useState(false);
  const [palette, setPalette] = usePaletteKey();
  // What the user asks of Studio here is said by what comes back.
  const studioDeps = { log, onStatus: onBridge, say: announce };

  // ---- derived ----
  // An undo the backend would refuse here (the change is another folder's) is not offered.
  const lastApplied = undoableHere(history.changesets, project.rootPath);
  const awaiting = pendingProposal(history.changesets);
  const lastTurn = turns[turns.length - 1] ?? null;
  const runChip = running && lastTurn ? turnStatusLabel(lastTurn) : awaiting ? translate("Awaiting approval") : null;
  const steps: ChecklistStep[] = useMemo(
    () => studioChecklist(bridge, rojo, settings ? settings.studioCodeSync !== false : true),
    [bridge, rojo, settings],
  );
  useConflictSaid(steps);
  useStudioSaid(steps, bridge);
  const windowWorking = wins.windows.some((w) => w.status === "running" && w.activity === "working");
  const alerts: Partial<Record<TabId, boolean>> = {
    windows: windowWorking && tab !== "windows",
    doctor: doctorErrors > 0,
    lab: labAlerts > 0,
    history: !!awaiting,
    ui: uiRunning && tab !== "ui",
    team: teamState.view?.team.status === "running" || teamState.view?.team.status === "planning",
  };

  const openFileTab = useCallback((path: string) => {
    setOpenFile(path);
    setTab("file");
  }, [setTab]);

  const paletteList = paletteEntries({
    simple: prefs.simple, panelsHidden: prefs.panelsHidden, canUndo: !!lastApplied, running,
    robloxEngine: roblox, openFile, openTab: chooseView, openAgentSettings: () => setDrawer("agent"), undo: () => void history.review.undo(),
    reconnectStudio: () => studio.reconnect({ target: "roblox_studio" } as Presence), syncStudio: studio.syncStudio,
    openStudioDrawer: () => setDrawer("studio"), toggleView, togglePanels, openSettings: onSettings, newProject: onNewProject, home: onHome,
  });

  const viewInput: ViewInput = {
    project, log, settings, openTab: openView,
    toast: (message) => {
      log("info", message);
      toast(message, undefined, "success");
    }, onDoctorErrors: setDoctorErrors, onLabAlerts: setLabAlerts,
    openChatWithPrompt: (prompt) => {
      chat.setPrompt(prompt);
      openView("agent");
    },
    presence, bridgeStatus: bridge, providers,
    team, changesetActions: history.review, lastAppliedId: lastApplied?.id ?? null,
    readStudioSources: () => {
      const now = bridgeRef.current as ChatBridge | null;
      const scripts = (now?.selection?.items ?? []).some((i) => SCRIPT_CLASSES.has(i.className));
      // A step of the Doctor's scan, which says its own outcome.
      return now?.state === "connected" && scripts ? readSource({ log, onStatus: onBridge }, now) : Promise.resolve(false);
    },
    chat: {
      project, controller: chat, ...chatHooks, agent, providers, settings, pinned: files.pinned, simple: prefs.simple,
      bridge: roblox ? (bridge as ChatBridge | null) : undefined,
      onUnpin: files.unpin,
      onOpenChangeset: (cs) => {
        setReviewId(cs.id);
        openView("history");
      },
      onAgentChange: setAgent,
      onProvidersChange: setProviders,
      onOpenSettings: onSettings,
      onConnectStudio: () => setDrawer("studio"),
      onDesignFirst: (prompt) => {
        handDesignRequest(project.id, prompt);
        openView("ui");
      },
    },
    review: {
      project, changesetId: reviewId, onLog: history.reviewLog, onFilesChanged: () => void files.reload(), onOpenFolder,
      onChangeSets: history.seen, onHistoryCleared: () => chat.clearTurns(),
      onTeamApplied: (id) => {
        void team.afterTeamApplied(id);
        openSaying("team");
      },
      // The user asked to apply, not to leave Review: the suggestions wait in the chat, and Review says so.
      onMemorySuggestions: (cs, found) => {
        void chat.addSuggestions(cs as unknown as ChatChangeSet, found as MemorySuggestion[]);
        toast(suggestionsWaitText(found.length), undefined, "info");
      },
    },
  };

  const tabDef: TabDef = TABS.find((t) => t.id === tab)!;
  const center =
    tab === "windows" ? null
    : tab === "file" && openFile ? (
      <FileViewer
        projectId={project.id}
        path={openFile}
        entry={files.files.find((f) => f.path === openFile)}
        pinned={files.pinned.includes(openFile)}
        filesVersion={files.version}
        onTogglePin={() => files.togglePin(openFile)}
        onClose={() => {
          setOpenFile(null);
          openView("agent");
        }}
      />
    ) : tabDef.view ? (
      // One boundary per tab: a tab left while another's code still loads is
      // not kept hidden and shown again as it was, but drawn afresh.
      <Suspense key={tab} fallback={<div className="lazy-loading" />}>
        <tabDef.view.View input={viewInput} />
      </Suspense>
    ) : <NotBuiltView label={tabLabel(tabDef, openFile)} />;

  const stepCount = checklistCount(steps);
  const leftOut = syncLeftOutGroups(bridge, rojo);

  return (
    <div className="page workspace">
      <header className="ws-header">
        <TopRow
          project={project}
          ProjectSwitcher={ProjectSwitcher}
          running={running}
          runChip={runChip}
          simple={prefs.simple}
          presence={(expanded) => <PresencePills entries={presence} onClick={() => {}} expanded={expanded} />}
          statusPanel={
            <EngineStatusPanel
              entries={presence}
              onReconnect={studio.reconnect}
              onOpen={(p) => (p.target === "roblox_studio" ? setDrawer("studio") : openView("threed"))}
              onSync={(p) => p.target === "roblox_studio" && studio.syncStudio()}
            />
          }
          resource={<ResourceIndicator snapshot={resources} open={perfOpen} onToggle={() => setPerfOpen((o) => !o)} />}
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
          agentStrip={
            <AgentStrip
              agent={agent} providers={providers} running={running} onOpen={() => openView("agent")}
              teamAgents={teamState.view?.agents ?? []} onOpenTeam={() => openView("team")}
            />
          }
          onTab={chooseView}
          onLaunch={(toolId) => wins.open({ toolId })}
          onStop={() => chat.stop()}
        />
      </header>
      <div className="ws-body">
        {prefs.panelsHidden ? null : (
          <ProjectExplorer
            projectId={project.id}
            files={files.files}
            loading={files.loading}
            pinned={files.pinned}
            onOpen={openFileTab}
            onTogglePin={files.togglePin}
            onRefresh={files.reload}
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
              teamTasks={teamState.view?.graph.tasks}
              teamStuck={teamState.view ? stuckTeam(teamState.view) !== null : false}
              roblox={roblox}
              checklistDone={stepCount.done}
              checklistTotal={stepCount.total}
              checklistComplete={checklistComplete(steps)}
              simple={prefs.simple}
              onStudio={() => setDrawer("studio")}
              onPalette={() => setPalette(true)}
              onAgentSettings={() => setDrawer((d) => (d === "agent" ? null : "agent"))}
            />
          </div>
          {/* In the centre's flow, under its bar: a toast takes room of its
              own and never lies over a control (the chat's Send, Review's
              Approve); the views keep their bottom edge where it was. */}
          <ToastHost toasts={toasts} onDismiss={dismiss} />
          <div className="ws-view" hidden={tab !== "windows"} role="tabpanel" id={tabPanelId("windows")} aria-labelledby={tabElementId("windows")}>
            <AgentWindowsGrid projectId={project.id} tools={tools} toolsNote={setup.toolsNote} w={wins} studioLinked={!roblox || bridge?.port != null} />
          </div>
          {tab !== "windows" ? (
            <div className="ws-view" role="tabpanel" id={tabPanelId(tab)} aria-labelledby={tabElementId(tab)}>
              {center}
            </div>
          ) : null}
        </main>
      </div>
      {prefs.simple ? null : <BottomPanel entries={entries} turns={turns} onClear={clear} />}

      {drawer ? (
        // Keyed, so that going from one drawer to the other gives the focus to the new one.
        <Drawer key={drawer} title={drawer === "agent" ? translate("Agent settings") : translate("Roblox Studio")} onClose={closeDrawer}>
          {drawer === "agent" ? (
            <AgentPanel
              agent={agent}
              providers={providers}
              settings={settings}
              fileCount={files.files.length}
              lastTurn={lastTurn}
              running={running}
              bridgeStatus={bridge}
              onSaveAgent={setup.saveAgent}
              closing={agentClosing}
              onStartBridge={studio.startBridge}
              onStopBridge={studio.stopBridge}
              onInspectHierarchy={() => inspectHierarchy(studioDeps, bridgeRef.current as ChatBridge | null)}
              onReadSource={() => readSource(studioDeps, bridgeRef.current as ChatBridge | null)}
              onReadRelated={(paths) => readRelatedScripts(studioDeps, bridgeRef.current as ChatBridge | null, paths)}
              onShareLoadedSources={() => {
                chat.setShare("source", true);
                log("info", translate("Loaded Studio sources will be shared with the next prompt."));
              }}
              onToggleWrites={studio.setWrites}
              onToggleAutoConnect={studio.setAutoConnect}
            />
          ) : (
            <>
              <StudioSteps steps={steps} project={project} bridge={bridge} onBridge={onBridge} log={log} />
              <SyncLeftOutList groups={leftOut} />
              <StudioWritesSwitch bridge={bridge} onToggle={studio.setWrites} />
              <StudioConnectionPanel
                projectId={project.id}
                bridgeStatus={bridge}
                rojoStatus={rojo}
                autoServe={settings ? !!settings.rojoAutoServe : true}
                builtInSync={settings ? settings.studioCodeSync !== false : undefined}
                log={log}
                setRojoStatus={setRojo}
                onAutoServe={studio.setAutoServe}
                onBuiltInSync={studio.setBuiltInSync}
                onRetry={studio.startBridge}
                onAdvanced={() => setDrawer("agent")}
              />
            </>
          )}
        </Drawer>
      ) : null}
      <ModelProposalHost projectId={project.id} notify={toast} />
      <AnimationProposalHost projectId={project.id} notify={toast} />
      <BlenderPrompt projectId={project.id} notify={toast} />
      {/* Last, so that the short key question sits above a proposal. */}
      {roblox ? <RobloxKeyPrompt projectId={project.id} notify={(title, body) => toast(title, body, "success")} /> : null}
      {perfOpen ? (
        <Drawer title={translate("Performance")} onClose={() => setPerfOpen(false)}>
          <PerformancePanel />
        </Drawer>
      ) : null}
      {palette ? <CommandPalette entries={paletteList} onClose={() => setPalette(false)} /> : null}
      {/* Each question waits for what the window writes, which it names. */}
      {wins.trustAsked && wins.guide !== undefined ? <TrustFolderDialog changes={wins.guide} onAnswer={wins.answerTrust} /> : null}
      {wins.waiting && wins.guide !== undefined ? (
        <AiNoticeDialog
          autonomous={!!settings?.aiAutonomous} asksTrust={wins.noticeAsksTrust} changes={wins.guide}
          onAccept={wins.acceptNotice} onCancel={wins.cancelNotice}
        />
      ) : null}
    </div>
  );
}
