// The workspace's header: the top row, the tab row and the work bar.
import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { Icon, Spinner, plainOfCode } from "../components";
import { translate, translateIn } from "../i18n";
import { counted } from "../team/logic";
import { NotificationBell } from "../prefs/NotificationBell";
import { ReportProblemButton } from "../prefs/ReportProblem";
import { focusFell, focusView } from "../lib/focusView";
import { useInWindow } from "../lib/inWindow";
import { ENGINE_LABELS, TARGET_LABELS } from "../lib/format";
import type { Project, ProviderEntry, TeamAgent, TeamTask } from "../lib/records";
import { providerState } from "./providerState";
import { Glyph } from "./glyphs";
import { MoreMenu } from "./MoreMenu";
import { tabElementId, tabKeyTarget, tabLabel, tabPanelId, TABS, type TabDef, type TabId } from "./tabs";
import { taskMark, taskStatusText, teamTaskLine } from "./teamTasks";
import type { AgentTool } from "./windows";

/** A panel under its button; with `focusDialog`, the dialog it holds takes the focus as it opens. */
function Popover({ open, onClose, focusDialog, children }: { open: boolean; onClose: () => void; focusDialog?: boolean; children: ReactNode }) {
  const root = useRef<HTMLDivElement>(null);
  // What had the focus as it opened (the button that opens it), which gets
  // back the focus the popover had when it closes.
  const opener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (open) {
      opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      if (focusDialog) root.current?.querySelector<HTMLElement>('[role="dialog"]')?.focus();
      return;
    }
    if (opener.current && focusFell()) opener.current.focus();
    opener.current = null;
  }, [open, focusDialog]);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => !root.current?.parentElement?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open, onClose]);
  useInWindow(root, open);
  return open ? <div ref={root} className="popover">{children}</div> : null;
}

/** The menu that moves to another project; the shell hands it over, as it owns the pages it moves between. */
export interface ProjectSwitcherProps {
  project: Project;
  disabled?: boolean;
  onSwitch: (p: Project) => void;
  onNew: () => void;
  onHome: () => void;
}

export function TopRow(p: {
  project: Project;
  ProjectSwitcher: ComponentType<ProjectSwitcherProps>;
  running: boolean;
  runChip: string | null;
  simple: boolean;
  /** The engines' pills, told whether the status panel they open is open. */
  presence: (expanded: boolean) => ReactNode;
  statusPanel: ReactNode;
  resource: ReactNode;
  onHome: () => void;
  onSwitch: (p: Project) => void;
  onNewProject: () => void;
  onToggleView: () => void;
  onPalette: () => void;
  onSettings: () => void;
}) {
  const [statusOpen, setStatusOpen] = useState(false);
  return (
    <div className={`ws-top${p.simple ? "" : " ws-top-full"}`}>
      <button type="button" className="btn btn-ghost btn-sm home-button" title={translate("All projects")} onClick={p.onHome}>
        <Icon as="house" />
        <span className="fold-label">{translate("Home")}</span>
      </button>
      <h1 className="ws-title">
        <p.ProjectSwitcher project={p.project} disabled={p.running} onSwitch={p.onSwitch} onNew={p.onNewProject} onHome={p.onHome} />
      </h1>
      <span className="dim small ws-engine">
        {`${translate(ENGINE_LABELS[p.project.engine] ?? p.project.engine)} · ${translate(TARGET_LABELS[p.project.target] ?? p.project.target)}`}
      </span>
      {p.runChip ? (
        <span className="run-chip">
          {p.running ? <Spinner /> : <Icon as="circle-dot" size={12} />}
          {p.runChip}
        </span>
      ) : null}
      {/* The pills toggle the panel from their own click, never from a capture
          around the panel: in a browser the capture's re-render lands between
          the click's phases and unmounts the panel's button before it hears it. */}
      <span className="ws-presence">
        <span className="ws-presence-pills" onClick={() => setStatusOpen((o) => !o)}>{p.presence(statusOpen)}</span>
        <Popover open={statusOpen} onClose={() => setStatusOpen(false)} focusDialog>{p.statusPanel}</Popover>
      </span>
      {/* The tools at the right end go to a line of their own together, still at the right, when the row wraps. */}
      <span className="ws-top-end">
        {p.simple ? null : p.resource}
        {/* Named for what it does, after the view it reads. */}
        <button
          type="button"
          className="btn btn-ghost btn-sm view-toggle"
          title={p.simple ? translate("Show every tool and panel") : translate("Show only the essentials")}
          aria-label={p.simple ? translate("Simple: show every tool and panel") : translate("Advanced: show only the essentials")}
          onClick={p.onToggleView}
        >
          <Icon as="sliders-horizontal" size={13} />
          {p.simple ? translate("Simple") : translate("Advanced")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm search-button" title={translate("Search commands (Ctrl+K)")} onClick={p.onPalette}>
          <Icon as="search" size={13} />
          <span className="fold-label">{translate("Search commands")}</span>
        </button>
        <NotificationBell />
        <ReportProblemButton />
        <button type="button" className="btn-icon" title={translate("Settings")} aria-label={translate("Settings")} onClick={p.onSettings}>
          <Icon as="settings" size={16} />
        </button>
      </span>
    </div>
  );
}

export function TabRow(p: {
  simple: boolean;
  tab: TabId;
  openFile: string | null;
  alerts: Partial<Record<TabId, boolean>>;
  tools: AgentTool[];
  running: boolean;
  agentStrip: ReactNode;
  onTab: (t: TabId) => void;
  onLaunch: (toolId: string) => void;
  onStop: () => void;
}) {
  const tabs = TABS.filter((t) => t.id !== "file" || p.openFile);
  const button = (t: TabDef, withLabel: boolean) => {
    const label = tabLabel(t, p.openFile);
    return (
      <button
        key={t.id}
        type="button"
        role="tab"
        id={tabElementId(t.id)}
        aria-selected={p.tab === t.id}
        // Only the shown view and the AI windows, which stay mounted while hidden, are on the page to point at.
        aria-controls={p.tab === t.id || t.id === "windows" ? tabPanelId(t.id) : undefined}
        // One Tab stop: the arrows move between the tabs, Enter or Space opens one.
        tabIndex={p.tab === t.id ? 0 : -1}
        aria-label={withLabel ? undefined : label}
        title={withLabel ? undefined : label}
        className={`ws-tab${p.tab === t.id ? " active" : ""}${withLabel ? "" : " icon-only"}`}
        onClick={() => p.onTab(t.id)}
      >
        <Glyph as={t.icon} size={14} />
        {withLabel ? <span>{label}</span> : null}
        {p.alerts[t.id] ? <span className="alert-dot" aria-hidden="true" /> : null}
      </button>
    );
  };

  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=tab]")];
    const to = tabKeyTarget(e.key, row.indexOf(e.target as HTMLElement), row.length);
    if (to === null) return;
    e.preventDefault();
    row[to].focus();
  };
  const tablist = (children: ReactNode) => (
    <div className="ws-tablist" role="tablist" aria-label={translate("Workspace tabs")} onKeyDown={onKey}>
      {children}
    </div>
  );

  // Right after the tabs, drawn only while it has the focus: from a view's tab
  // straight to the view, past the header's other controls and the work bar.
  const shownTab = tabs.find((t) => t.id === p.tab);
  const skip = shownTab ? (
    <a
      className="skip-link"
      href={`#${tabPanelId(p.tab)}`}
      onClick={(e) => {
        e.preventDefault();
        focusView(document.getElementById(tabPanelId(p.tab)));
      }}
    >
      {translate("Skip to {view}", { view: tabLabel(shownTab, p.openFile) })}
    </a>
  ) : null;

  // The launch pills and Stop keep together at the row's right end, wrapping to a line of their own as one.
  const rest = (
    <span className="ws-launch">
      {p.tools.map((t) => (
        <button
          key={t.id}
          type="button"
          className={`launch-pill${t.installed ? "" : " needs-setup"}`}
          title={t.installed ? translate("Open {name} in a new window", { name: t.name }) : plainOfCode(t.installHint ?? "")}
          onClick={() => p.onLaunch(t.id)}
        >
          {`+ ${t.name}`}
        </button>
      ))}
      {p.running ? (
        <button type="button" className="btn btn-sm stop-button" title={translate("Stop the running task")} onClick={p.onStop}>
          <Icon as="square" size={12} />
          {translate("Stop")}
        </button>
      ) : null}
    </span>
  );

  if (p.simple) {
    const shown = tabs.filter((t) => t.primary || t.id === p.tab);
    const more = tabs.filter((t) => !shown.includes(t));
    return (
      <div className="ws-tabs">
        {tablist(shown.map((t) => button(t, true)))}
        {skip}
        <MoreMenu tabs={more} alerts={p.alerts} openFile={p.openFile} onTab={p.onTab} />
        {rest}
      </div>
    );
  }
  return (
    <div className="ws-tabs">
      {tablist(
        <>
          {tabs.filter((t) => t.labelled).map((t) => button(t, true))}
          <span className="tab-sep" aria-hidden="true" />
          {tabs.filter((t) => !t.labelled).map((t) => button(t, false))}
        </>,
      )}
      {skip}
      <span className="tab-sep" aria-hidden="true" />
      {p.agentStrip}
      {rest}
    </div>
  );
}

const MARK_ICONS = { done: "check", problem: "triangle-alert", running: "circle-dot", other: "circle" } as const;

/** The AI team's task line and its "Tasks" popover; nothing while the team has no tasks. */
function TeamTasks({ tasks, stuck }: { tasks: TeamTask[]; stuck: boolean }) {
  const [open, setOpen] = useState(false);
  const line = teamTaskLine(tasks);
  if (!line) return null;
  return (
    <span className="ws-presence">
      <button
        type="button"
        className={`chip team-task-line${line.running ? " pulse" : ""}`}
        title={translate("Show task detail")}
        onClick={() => setOpen((o) => !o)}
      >
        <span>{line.text}</span>
        {line.blocked > 0 ? <span className="badge badge-error">{counted("{n} blocked", line.blocked, { n: line.blocked }, "task")}</span> : null}
        {line.failed > 0 ? <span className="badge badge-error">{counted("{n} failed", line.failed, { n: line.failed }, "task")}</span> : null}
        {stuck ? <span className="badge badge-warning">{translate("stuck")}</span> : null}
      </button>
      <Popover open={open} onClose={() => setOpen(false)}>
        <div className="menu status-panel team-tasks" role="dialog" aria-label={translate("Tasks")}>
          <div className="menu-title">{`${translate("Tasks")} · ${line.done}/${line.total}`}</div>
          <ul className="team-task-list">
            {tasks.map((t) => (
              <li key={t.id} className={`team-task mark-${taskMark(t.status)}`}>
                <Icon as={MARK_ICONS[taskMark(t.status)]} size={12} />
                <span className="team-task-title">{t.title}</span>
                <span className="dim small">{translateIn(taskStatusText(t.status), "task")}</span>
              </li>
            ))}
          </ul>
        </div>
      </Popover>
    </span>
  );
}

export function WorkBar(p: {
  /** The AI team's tasks (none without a team). */
  teamTasks?: TeamTask[];
  /** Whether the team cannot go on by itself. */
  teamStuck?: boolean;
  roblox: boolean;
  checklistDone: number;
  /** The steps that apply to this project. */
  checklistTotal: number;
  checklistComplete: boolean;
  simple: boolean;
  onStudio: () => void;
  onPalette: () => void;
  onAgentSettings: () => void;
}) {
  return (
    <div className="work-bar">
      <TeamTasks tasks={p.teamTasks ?? []} stuck={!!p.teamStuck} />
      {p.roblox ? (
        <button type="button" className={`chip studio-chip${p.checklistComplete ? " ok" : ""}`} title={translate("Roblox Studio connection and code sync")} onClick={p.onStudio}>
          <span className="dot" />
          {p.checklistComplete ? translate("Studio connected") : translate("Connect Studio · {done}/{total}", { done: p.checklistDone, total: p.checklistTotal })}
        </button>
      ) : null}
      {p.simple ? null : (
        <button type="button" className="key-hint" title={translate("Search every command")} aria-label={translate("Search commands (Ctrl+K)")}
          aria-keyshortcuts="Control+K" onClick={p.onPalette}>
          <kbd>Ctrl</kbd>
          <kbd>K</kbd>
        </button>
      )}
      <button type="button" className="btn btn-ghost btn-sm" title={translate("Agent settings: model, role, permissions, Studio bridge")} onClick={p.onAgentSettings}>
        <Icon as="bot" size={13} />
        {translate("Agent settings")}
      </button>
    </div>
  );
}

// The status words of a team agent's pill; another status is shown as it is.
const TEAM_AGENT_STATUS: Record<string, string> = {
  idle: "Idle", planning: "Planning", working: "Working", waiting: "Waiting", blocked: "Blocked",
  reviewing: "Reviewing", done: "Done", failed: "Failed", paused: "Paused",
};
const MAX_PILLS = 6;

export function teamAgentStatusText(a: Pick<TeamAgent, "status">): string {
  const label = TEAM_AGENT_STATUS[a.status];
  return label ? translate(label) : a.status;
}

export function AgentStrip({ agent, providers, running, onOpen, teamAgents = [], onOpenTeam }: {
  agent: any; providers: ProviderEntry[]; running: boolean; onOpen: () => void;
  teamAgents?: TeamAgent[]; onOpenTeam?: () => void;
}) {
  const team = teamAgents.slice(0, agent ? MAX_PILLS - 1 : MAX_PILLS).map((a) => {
    const provider = providers.find((p) => p.id === a.providerId)?.displayName ?? a.providerId;
    const status = teamAgentStatusText(a);
    const busy = a.status === "working" || a.status === "planning" || a.status === "reviewing";
    const problem = a.status === "blocked" || a.status === "failed" || !!a.failure;
    return (
      <button
        key={a.id}
        type="button"
        className={`agent-pill${busy ? " pulse" : ""}${problem ? " problem" : ""}`}
        title={[a.name, provider, status].filter(Boolean).join(" · ")}
        onClick={onOpenTeam}
      >
        <Icon as="bot" size={13} />
        <span>{a.name}</span>
        <span className="small">{status}</span>
      </button>
    );
  });
  if (!agent) return team.length ? <>{team}</> : null;
  // What the provider list says, not a plain "Ready": a provider without its key cannot run.
  const state = providerState(agent, providers);
  const status = running ? translate("Working") : state.tone === "missing" ? translate("Not connected") : state.tone === "ready" ? translate("Ready") : "";
  const sub = state.name || agent.model || "";
  return (
    <>
      <button type="button" className={`agent-pill${running ? " pulse" : ""}${state.tone === "missing" ? " problem" : ""}`} title={[agent.name, sub, status].filter(Boolean).join(" · ")} onClick={onOpen}>
        <Icon as="bot" size={13} />
        <span>{agent.name}</span>
        <span className="dim small">{sub}</span>
        <span className="small">{status}</span>
      </button>
      {team}
    </>
  );
}
