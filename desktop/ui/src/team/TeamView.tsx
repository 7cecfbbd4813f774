// The AI Team tab: the setup form without a team, the team workspace with
// one. Every action goes to the workspace's team controller; a failed action
// shows its error in the banner, which the next action clears.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Badge, ErrorBanner } from "../components";
import { translate } from "../i18n";
import { errorText } from "../lib/command";
import { focusFell, focusView } from "../lib/focusView";
import { DEMO_RESULT_NOTE, isDemo } from "../lib/format";
import type { TeamMode, TeamStateView } from "../lib/records";
import { PresencePills } from "../workspace/presence";
import type { TeamViewProps } from "./controller";
import {
  MODE_CHOICES, PRESETS, ROLE_LABELS, agentLimit, agentSummaries, attentionCount, counted, createBlocker,
  feedEvents, hasChangeToIntegrate, modeBadge, pickAgent, presetAgents, readMode, roleText, rollUp, shownPanels, stuckTeam, writeMode, type DraftAgent,
  type WorkspaceMode,
} from "./logic";
import { AddAgentForm, type Act } from "./forms";
import { AgentPanel, AgentStrip, Feed, OverviewCard } from "./panels";
import { PromptDialog } from "./PromptDialog";
import { DetailTabs, StuckBanner } from "./details";
import "./team.css";

/** The role labels; also the roles offered when an agent is added. */
export const roleLabel = ROLE_LABELS;

export default function TeamView(props: TeamViewProps) {
  const { controller } = props;
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const [error, setError] = useState<string | null>(null);
  // The team may have been made elsewhere (Start building in the Plan tab): the tab reads it when shown,
  // and offers the setup form only once it knows there is no team.
  useEffect(() => {
    void controller.refresh();
  }, [controller]);
  const act: Act = (run) => {
    setError(null);
    run().catch((e: unknown) => setError(errorText(e)));
  };
  // The setup form giving way to the team it made is a view of its own
  // opening: the focus goes where it begins, its heading, not to whatever
  // control comes first in it.
  const root = useRef<HTMLDivElement>(null);
  const hadForm = useRef(false);
  const formShown = !state.view && state.read;
  useLayoutEffect(() => {
    if (hadForm.current && state.view && focusFell()) focusView(root.current?.querySelector(".team-workspace"));
    hadForm.current = formShown;
  }, [formShown, state.view]);
  return (
    <div className="team-view" ref={root}>
      {state.view ? (
        <TeamWorkspace {...props} view={state.view} act={act} error={error} onDismiss={() => setError(null)} />
      ) : !state.read ? (
        <p className="muted" role="status">{translate("Reading the team…")}</p>
      ) : (
        <>
          <ErrorBanner message={error} onDismiss={() => setError(null)} />
          <SetupForm {...props} act={act} />
        </>
      )}
    </div>
  );
}

// ---- setup ----

function SetupForm({ controller, project, providers, settings, act }: TeamViewProps & { act: Act }) {
  const [name, setName] = useState(translate("{name} team", { name: project.name }));
  const [mode, setMode] = useState<"team" | "studio">("team");
  const [agents, setAgents] = useState<DraftAgent[]>([]);
  const [adding, setAdding] = useState(false);
  const limit = agentLimit(mode, settings?.team?.agentLimit);
  const blocker = createBlocker(agents);
  return (
    <section className="card team-setup" aria-label={translate("AI Team")}>
      <h2>{translate("AI Team")}</h2>
      <p className="muted">
        {translate(
          "Several agents work on this project as a coordinated team: Quorvane owns task status, dependencies, ownership and budgets; agents only propose ChangeSets. TEAM = 2–3 agents, STUDIO = up to 6. The single-agent workflow stays available in the Agent tab.",
        )}
      </p>
      <label className="field">
        <span>{translate("Team name")}</span>
        <input value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="field" role="group" aria-label={translate("Mode")}>
        <span>{translate("Mode")}</span>
        <div className="team-choice">
          <button type="button" className={mode === "team" ? "btn btn-primary" : "btn"} aria-pressed={mode === "team"} onClick={() => setMode("team")}>
            {translate("TEAM (2–3)")}
          </button>
          <button type="button" className={mode === "studio" ? "btn btn-primary" : "btn"} aria-pressed={mode === "studio"} onClick={() => setMode("studio")}>
            {translate("STUDIO (≤6)")}
          </button>
        </div>
      </div>
      <div className="team-presets">
        <span>{translate("Presets:")}</span>
        {PRESETS.map((p) => (
          <button key={p.label} type="button" className="btn btn-small" onClick={() => {
            setMode(p.mode);
            setAgents(presetAgents(p, providers));
          }}>
            {translate(p.label)}
          </button>
        ))}
      </div>
      <ul className="team-draft" aria-label={translate("Agents")}>
        {agents.map((a, i) => (
          <li key={`${a.name}-${i}`}>
            <strong>{a.name}</strong> <span>{roleText(a.role)}</span> <span className="muted">{a.providerId}</span>{" "}
            <span className="muted">{a.model}</span>{" "}
            <button type="button" className="link" aria-label={translate("Remove {name}", { name: a.name })}
              onClick={() => setAgents(agents.filter((_, j) => j !== i))}>
              {translate("remove")}
            </button>
          </li>
        ))}
      </ul>
      {adding ? (
        <AddAgentForm providers={providers} settings={settings} onCancel={() => setAdding(false)} onAdd={(a) => {
          setAgents([...agents, a]);
          setAdding(false);
        }} />
      ) : agents.length < limit ? (
        <button type="button" className="btn btn-small" onClick={() => setAdding(true)}>
          {translate("+ Add agent ({n}/{limit})", { n: agents.length, limit })}
        </button>
      ) : null}
      <div className="team-actions">
        <button type="button" className="btn btn-primary" disabled={blocker !== null} title={blocker ? translate(blocker) : undefined}
          onClick={() => act(() => controller.create(name.trim(), mode as TeamMode, agents))}>
          {translate("Create team")}
        </button>
        {blocker ? <span className="muted small">{translate(blocker)}</span> : null}
      </div>
    </section>
  );
}

// ---- the team workspace ----

const TEAM_TONES: Record<string, string> = { running: "active", completed: "success", awaiting_approval: "warning" };
const NO_RUN = ["completed", "cancelled", "awaiting_approval", "integrating"];

function TeamWorkspace(props: TeamViewProps & { view: TeamStateView; act: Act; error: string | null; onDismiss: () => void }) {
  const { controller, view, act, providers, settings, project } = props;
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const [mode, setModeState] = useState<WorkspaceMode>(() => readMode(project.id));
  const [picked, setPicked] = useState<string[]>([]);
  const [prompt, setPrompt] = useState(false);
  const [addingAgent, setAddingAgent] = useState(false);
  const summaries = useMemo(() => agentSummaries(view, providers), [view, providers]);
  const feed = useMemo(() => feedEvents(view.timeline), [view.timeline]);
  const roll = rollUp(view.graph.tasks);
  const stuck = useMemo(() => stuckTeam(view), [view]);
  const attention = attentionCount(feed);
  const status = view.team.status;
  const shown = shownPanels(mode, picked, summaries);

  const setMode = (m: WorkspaceMode) => {
    setModeState(m);
    writeMode(project.id, m);
  };
  const pick = (id: string) => {
    const next = pickAgent(mode, shown, id);
    if (next.mode !== mode) setMode(next.mode);
    setPicked(next.picked);
  };
  const canRun = roll.total > 0 && !NO_RUN.includes(status);
  // Offered once a done task proposed a change: an integration of nothing is no step to take.
  const canPrepare = (status === "integrating" || status === "running") && hasChangeToIntegrate(view.graph.tasks);
  const panelProps = { controller, view, act, providers };

  let body: ReactNode;
  if (mode === "overview") {
    body = (
      <>
        <div className="team-cards">
          {summaries.map((s) => <OverviewCard key={s.id} summary={s} lines={state.consoles[s.id] ?? []} onOpen={() => pick(s.id)} />)}
        </div>
        <Feed events={feed} view={view} onOpen={pick} />
        <DetailTabs {...props} state={state} />
      </>
    );
  } else {
    const count = mode === "split" ? 2 : 1;
    const panels: ReactNode[] = [];
    for (let i = 0; i < count; i++) {
      const s = summaries.find((x) => x.id === shown[i]);
      panels.push(s ? (
        <AgentPanel key={s.id} {...panelProps} summary={s} lines={state.consoles[s.id] ?? []}
          onClose={mode === "split" ? () => setPicked(shown.filter((x) => x !== s.id)) : undefined} />
      ) : (
        <div key={`empty-${i}`} className="team-panel team-panel-empty">
          {i > 0 ? (
            <>
              <strong>{translate("Pick a second agent")}</strong>
              <p className="muted">{translate("Choose one from the strip above to compare or coordinate two agents.")}</p>
            </>
          ) : (
            <>
              <strong>{translate("No agent selected")}</strong>
              <p className="muted">{translate("Pick an agent from the strip above to work with it.")}</p>
            </>
          )}
        </div>
      ));
    }
    body = (
      <>
        <div className={`team-body team-body-${mode}`}>
          <div className="team-panels">{panels}</div>
          <Feed events={feed} view={view} onOpen={pick} compact={mode === "split"} />
        </div>
        <DetailTabs {...props} state={state} />
      </>
    );
  }

  return (
    <div className="team-workspace">
      <header className="team-header">
        <h2>{view.team.name}</h2>
        <Badge>{modeBadge(view.team.mode)}</Badge>
        {/* A team whose tasks are over with no change made has nothing to integrate: it is done, not "integrating". */}
        {status === "integrating" && !hasChangeToIntegrate(view.graph.tasks) ? (
          <Badge tone="success">{translate("done")}</Badge>
        ) : (
          <Badge tone={TEAM_TONES[status] ?? "neutral"}>{translate(status.replace(/_/g, " "))}</Badge>
        )}
        {stuck ? <Badge tone="warning">{translate("stuck")}</Badge> : null}
        {roll.total > 0 ? (
          <span className="team-roll">
            {translate("{done}/{total} tasks · {running} running", roll)}
            {roll.blocked > 0 ? <span className="team-warning">{counted(" · {n} blocked", roll.blocked, { n: roll.blocked }, "task")}</span> : null}
            {roll.failed > 0 ? <span className="team-failed">{counted(" · {n} failed", roll.failed, { n: roll.failed }, "task")}</span> : null}
          </span>
        ) : null}
        {view.deadlock && view.deadlock.length > 0 ? (
          <Badge tone="error">{translate("Deadlock — escalate to the Lead or decide manually")}</Badge>
        ) : null}
        {props.presence ? <PresencePills entries={[props.presence]} onClick={() => {}} /> : null}
        <div className="team-choice" role="group" aria-label={translate("Workspace mode")}>
          {MODE_CHOICES.map(([m, label, hint]) => (
            <button key={m} type="button" className={mode === m ? "btn btn-small btn-primary" : "btn btn-small"} aria-pressed={mode === m}
              title={translate(hint)} onClick={() => setMode(m)}>
              {translate(label)}
            </button>
          ))}
        </div>
        <button type="button" className="btn btn-small" onClick={() => setPrompt(true)}>{translate("Team prompt")}</button>
        {canRun ? (
          <button type="button" className="btn btn-small btn-primary" onClick={() => (state.runnerOn ? controller.pause() : controller.setRunner(true))}>
            {translate(state.runnerOn ? "Pause team" : "Run team")}
          </button>
        ) : null}
        {canPrepare ? (
          <button type="button" className="btn btn-small" title={translate("Merge the finished tasks into one integrated ChangeSet for your review")}
            onClick={() => act(() => controller.prepare())}>
            {translate("Prepare integration")}
          </button>
        ) : null}
      </header>
      <ErrorBanner message={props.error} onDismiss={props.onDismiss} />
      {stuck ? <StuckBanner stuck={stuck} view={view} act={act} controller={controller} /> : null}
      {/* No live region: a rejected plan is said once, by the controller, in the page's own. */}
      {view.planWarnings.length > 0 ? <div className="banner banner-warning">{view.planWarnings.map((w) => translate(w)).join(" · ")}</div> : null}
      {roll.total > 0 && view.agents.some((a) => isDemo(a.providerId)) ? <p className="muted small">{translate(DEMO_RESULT_NOTE)}</p> : null}
      <AgentStrip summaries={summaries} onPick={pick}
        onAdd={view.agents.length < view.team.maxAgents && status === "setup" ? () => setAddingAgent(true) : undefined} />
      {addingAgent ? (
        <AddAgentForm providers={providers} settings={settings} onCancel={() => setAddingAgent(false)} onAdd={(a) => {
          setAddingAgent(false);
          act(() => controller.addAgent(a));
        }} />
      ) : null}
      {state.planning ? <p className="team-planning" role="status">{translate("The Lead is decomposing the request…")}</p> : null}
      {body}
      <footer className="team-footer">
        {attention > 0 ? (
          <span className="team-warning">
            {translate(attention === 1 ? "{n} event needs attention" : "{n} events need attention", { n: attention })}
          </span>
        ) : null}
        {status !== "completed" && status !== "cancelled" ? (
          <button type="button" className="btn btn-small" onClick={() => act(() => controller.cancelTeam())}>{translate("Cancel team")}</button>
        ) : null}
        {status === "completed" || status === "cancelled" || roll.total === 0 ? (
          <button type="button" className="btn btn-small" onClick={() => act(() => controller.dissolve())}>{translate("Dissolve team")}</button>
        ) : null}
      </footer>
      {prompt ? <PromptDialog controller={controller} view={view} planning={state.planning} act={act} onClose={() => setPrompt(false)} /> : null}
    </div>
  );
}
