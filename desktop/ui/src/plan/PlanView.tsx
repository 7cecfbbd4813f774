// The Plan tab: the project's latest game plan (its loop, critique, systems,
// scope, the work it implies and its architecture), the model passes the user
// may ask for, a check of what an addition would cost, and the start of an
// agent team built from the plan.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Badge, EmptyState, ErrorBanner, Icon, Spinner } from "../components";
import { isOne, translate } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { inspectHierarchy } from "../lib/studio";
import type {
  BuildStart, ConceptRequest, GamePlan, ProjectScan, ProjectWorkPlan, ScopeChangeAssessment, SuggestionStatus,
} from "../lib/records";
import {
  BURDEN_TONE, PLAN_TABS, PRESSURE_TONE, PRIORITY_TONE, STRENGTH_TONE, VERDICT_CLASS, firstImplication,
  milestoneItems, needsFirst, planningBadge, rangeText, scopeLanes, type PlanTabId,
} from "./logic";
import { scanSentence, scanSystem } from "./scan";
import "./plan.css";

export interface PlanViewProps {
  project: { id: string };
  onOpenTeam: () => void;
  onOpenDoctor: () => void;
  /** Logs the message and shows it as a toast. */
  onToast: (message: string) => void;
}

type ModelPass = "concept" | "plan";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card plan-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function Fact({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="plan-fact">
      <span className="fact-label">{label}</span>
      <span>{value}</span>
    </div>
  );
}

// A project without a plan (a linked game): what its place already has, and
// a plan made from an idea, in Quorvane's quick mode.
function NoPlanYet({ projectId, onPlan, onError }: {
  projectId: string;
  onPlan: (p: GamePlan) => Promise<void>;
  onError: (message: string) => void;
}) {
  const [scan, setScan] = useState<ProjectScan | null>(null);
  const [reading, setReading] = useState(false);
  const [idea, setIdea] = useState("");
  const [planning, setPlanning] = useState(false);

  // The bridge's graph holds only what Studio has sent, so a connected place
  // is asked for its hierarchy first; without Studio the scan says so itself.
  const read = async () => {
    setReading(true);
    onError("");
    try {
      const before = await api.getRobloxBridgeStatus();
      if (before?.state === "connected") {
        let why = "";
        const log = (level: string, message: string) => {
          if (level === "error") why = message;
        };
        if (!(await inspectHierarchy({ log }, before))) {
          onError(why);
          return;
        }
      }
      const found = await api.readExistingProject();
      setScan(found);
      // The reading arrives whole, so no region of its own would be read out.
      announce(scanSentence(found.summary));
    } catch (e) {
      onError(errorText(e));
    } finally {
      setReading(false);
    }
  };
  const plan = async () => {
    if (!idea.trim() || planning) return;
    setPlanning(true);
    onError("");
    try {
      const read = await api.startGamePlan(projectId, idea.trim(), "quick");
      const made = await api.generateGamePlan(projectId, read.intent);
      await api.applyPlanToBlueprint(projectId);
      await onPlan(made);
      announce(translate("Game plan made for {name}.", { name: made.intent.projectName }));
    } catch (e) {
      onError(errorText(e));
      setPlanning(false);
    }
  };

  return (
    <div className="plan-start-existing">
      <Section title={translate("What this place already has")}>
        <p className="muted small">{translate("Quorvane reads the scripts in Workspace, ReplicatedStorage, ServerScriptService, StarterPlayer and StarterGui of the place open in Roblox Studio and names the systems it recognises. Nothing is changed.")}</p>
        <button type="button" className="btn" disabled={reading} onClick={() => void read()}>
          {reading ? <Spinner /> : <Icon as="search" size={14} />}
          <span>{translate("Read the place in Studio")}</span>
        </button>
        {scan ? (
          <div className="plan-scan" data-testid="plan-scan">
            <p>{scanSentence(scan.summary)}</p>
            {scan.observedSystems.length ? (
              <div className="chips">{scan.observedSystems.map((s) => <Badge key={s}>{scanSystem(s)}</Badge>)}</div>
            ) : null}
            {scan.gaps.length ? <ul className="muted small">{scan.gaps.map((g, i) => <li key={i}>{scanSentence(g)}</li>)}</ul> : null}
          </div>
        ) : null}
      </Section>
      <Section title={translate("Plan from an idea")}>
        <p className="muted small">{translate("Describe the game this project is becoming. Quorvane decides everything and you edit the plan afterwards.")}</p>
        <textarea
          className="input idea-box"
          rows={3}
          value={idea}
          aria-label={translate("Describe your game idea…")}
          placeholder={translate("Describe your game idea…")}
          onChange={(e) => setIdea(e.target.value)}
        />
        <button type="button" className="btn btn-primary" disabled={!idea.trim() || planning} onClick={() => void plan()}>
          {planning ? <Spinner /> : <Icon as="sparkles" size={14} />}
          <span>{translate("Create game plan")}</span>
        </button>
      </Section>
    </div>
  );
}

export function PlanView({ project, onOpenTeam, onOpenDoctor, onToast }: PlanViewProps) {
  const [plan, setPlan] = useState<GamePlan | null>(null);
  const [work, setWork] = useState<ProjectWorkPlan | null>(null);
  const [concept, setConcept] = useState<ConceptRequest | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [passing, setPassing] = useState<ModelPass | null>(null);
  const [refused, setRefused] = useState<string[]>([]);
  const [started, setStarted] = useState<BuildStart | null>(null);
  const [tab, setTab] = useState<PlanTabId>("overview");
  const [openSystem, setOpenSystem] = useState<string | null>(null);
  const [change, setChange] = useState("");
  const [checking, setChecking] = useState(false);
  const [assessment, setAssessment] = useState<ScopeChangeAssessment | null>(null);
  const [error, setError] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // What hangs off a plan: the work it implies and whether a model could read
  // the idea better. Neither is worth a banner when it cannot be had.
  const follow = useCallback(async (p: GamePlan) => {
    const [w, c] = await Promise.all([
      api.projectWorkPlan(project.id).catch(() => null),
      api.compileConceptRequest(project.id).catch(() => null),
    ]);
    if (!live.current) return;
    setWork(w);
    setConcept(c);
    setPlan(p);
  }, [project.id]);

  useEffect(() => {
    setLoading(true);
    setError("");
    api.gamePlan(project.id)
      .then(async (p) => {
        if (p) await follow(p);
        else if (live.current) setPlan(null);
      })
      .catch((e) => live.current && setError(errorText(e)))
      .finally(() => live.current && setLoading(false));
  }, [project.id, follow]);

  const startBuilding = async () => {
    setBusy(true);
    setError("");
    try {
      const b = await api.startBuilding(project.id);
      if (!live.current) return;
      setStarted(b);
      onToast(translate(isOne(b.tasks.length) ? "Team assembled: {roles}. {n} task queued." : "Team assembled: {roles}. {n} task(s) queued.", {
        roles: b.roles.map((r) => r.role).join(", "), n: b.tasks.length,
      }));
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const resolve = async (suggestionId: string, status: SuggestionStatus) => {
    setError("");
    try {
      const p = await api.resolvePlanSuggestion(project.id, suggestionId, status);
      if (live.current) setPlan(p);
    } catch (e) {
      if (live.current) setError(errorText(e));
    }
  };

  const check = async () => {
    const request = change.trim();
    if (!request) return;
    setChecking(true);
    setError("");
    try {
      const a = await api.assessScopeChange(project.id, request);
      if (live.current) setAssessment(a);
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setChecking(false);
    }
  };

  // Sends the idea (or the plan) to the default model; only ever on the user's click.
  const modelPass = async (pass: ModelPass) => {
    setPassing(pass);
    setError("");
    setRefused([]);
    try {
      // Without a captured answer the refinement asks the model itself.
      const [p, outcome] = pass === "concept"
        ? await api.refineGameConcept(project.id, null)
        : await api.refineGamePlan(project.id, null);
      if (!live.current) return;
      setRefused(outcome.rejected);
      await follow(p);
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setPassing(null);
    }
  };

  if (loading) {
    return (
      <div className="plan-view">
        <p className="muted row gap-sm">
          <Spinner />
          {translate("Loading the plan…")}
        </p>
      </div>
    );
  }
  if (!plan) {
    return (
      <div className="plan-view">
        <ErrorBanner message={error} onDismiss={() => setError("")} />
        <EmptyState title={translate("This project has no game plan")}>
          {translate("A plan describes the loop, the systems and the first thing worth building. Projects started from an idea get one automatically.")}
        </EmptyState>
        <NoPlanYet projectId={project.id} onPlan={follow} onError={setError} />
      </div>
    );
  }

  const badge = planningBadge(plan.planningMode);
  const critique = [...plan.critique.notes, ...plan.critique.strengths];

  return (
    <div className="plan-view">
      <ErrorBanner message={error} onDismiss={() => setError("")} />
      <div className="plan-top">
        <section className="card plan-summary">
          <div className="row gap-sm plan-title">
            <h2>{plan.intent.projectName}</h2>
            <Badge tone={badge.tone} title={badge.tooltip && translate(badge.tooltip)}>
              {translate(badge.label)}
            </Badge>
            {concept ? (
              <button type="button" className="btn btn-sm" title={concept.why} disabled={passing !== null}
                onClick={() => void modelPass("concept")}>
                {passing === "concept" ? <Spinner /> : <Icon as="sparkles" size={14} />}
                <span>{translate("Ask a model to read your idea")}</span>
              </button>
            ) : null}
          </div>
          {plan.intent.shortPitch ? <p className="plan-pitch">{plan.intent.shortPitch}</p> : null}
          <ol className="plan-loop" aria-label={translate("Core loop")}>
            {plan.coreLoop.steps.map((s, i) => (
              <li key={i} title={s.detail}>
                {i > 0 ? <span className="plan-arrow" aria-hidden="true">→</span> : null}
                <span className="plan-step">{s.label}</span>
              </li>
            ))}
          </ol>
          <div className="plan-facts">
            <Fact label={translate("First playable")} value={translate("{n} core systems", { n: plan.firstPlayable.systems.length })} />
            <Fact label={translate("Target")} value={plan.intent.targetPlatform === "mobile" ? translate("Mobile + PC") : translate("PC")} />
            <Fact label={translate("Sessions")} value={plan.session?.label || plan.intent.sessionLength} />
            <Fact label={translate("Style")} value={plan.artDirection.visualStyle} />
          </div>
          {refused.length ? (
            <ul className="plan-refused muted small" aria-label={translate("Left out of the model's answer")}>
              {refused.map((r, i) => <li key={i}>{r}</li>)}
            </ul>
          ) : null}
        </section>
        <section className="card plan-start">
          {started ? (
            <>
              <strong>{translate("{agents}, {tasks} queued", {
                agents: translate(isOne(started.roles.length) ? "{n} agent" : "{n} agents", { n: started.roles.length }),
                tasks: translate(isOne(started.tasks.length) ? "{n} task" : "{n} tasks", { n: started.tasks.length }),
              })}</strong>
              <ul className="plan-roles">
                {started.roles.map((r) => (
                  <li key={r.role}>
                    <span>{r.role} — {r.reason}</span>
                    {r.tasks.length ? <div className="muted small">{r.tasks.join(" · ")}</div> : null}
                  </li>
                ))}
              </ul>
              <div className="row gap-sm">
                <button type="button" className="btn btn-primary" onClick={onOpenTeam}>{translate("Open the team")}</button>
                <button type="button" className="btn" onClick={onOpenDoctor}>{translate("Check the project")}</button>
              </div>
            </>
          ) : (
            <>
              <button type="button" className="btn btn-primary btn-lg" disabled={busy} onClick={() => void startBuilding()}>
                {busy ? <Spinner /> : <Icon as="rocket" />}
                <span>{translate("Start building")}</span>
              </button>
              {plan.firstPlayable.summary ? (
                <p className="muted small">{translate("Next: {summary}", { summary: plan.firstPlayable.summary })}</p>
              ) : null}
            </>
          )}
        </section>
      </div>

      {critique.length ? (
        <section className="plan-critique">
          <div className="plan-critique-cards">
            {critique.map((n, i) => (
              <article key={i} className={`plan-note ${VERDICT_CLASS[n.verdict] ?? "minor"}`}>
                <strong>{n.title}</strong>
                {n.area ? <span className="muted small">{n.area}</span> : null}
                {n.evidence ? <p className="small">{n.evidence}</p> : null}
                {n.suggestion ? <p className="small muted">{n.suggestion}</p> : null}
              </article>
            ))}
          </div>
          {plan.critique.disclaimer ? <p className="muted small">{plan.critique.disclaimer}</p> : null}
        </section>
      ) : null}

      <div className="plan-tabs row gap-sm" role="tablist">
        {PLAN_TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id}
            className={`chip${tab === id ? " selected" : ""}`} onClick={() => setTab(id)}>
            {translate(label)}
          </button>
        ))}
      </div>

      <div className="plan-panel" role="tabpanel">
        {tab === "overview" ? <Overview plan={plan} /> : null}
        {tab === "systems" ? (
          <Systems plan={plan} open={openSystem} onToggle={(k) => setOpenSystem((o) => (o === k ? null : k))} />
        ) : null}
        {tab === "scope" ? <Scope plan={plan} /> : null}
        {tab === "build" ? <Work work={work} /> : null}
        {tab === "advanced" ? (
          <>
            <Advanced plan={plan} onResolve={(id, status) => void resolve(id, status)} />
            <Section title={translate("Thinking of adding something?")}>
              <p className="muted">{translate("Quorvane will say what it would cost before you commit.")}</p>
              <div className="row gap-sm">
                <input className="input" value={change} placeholder={translate("e.g. pets that follow the player")}
                  aria-label={translate("Thinking of adding something?")} onChange={(e) => setChange(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void check();
                  }} />
                <button type="button" className="btn" disabled={!change.trim() || checking} onClick={() => void check()}>
                  {checking ? <Spinner /> : null}
                  {translate("Check")}
                </button>
              </div>
              {assessment ? (
                <div className={`plan-verdict ${assessment.isMajor ? "warning" : "info"}`} role="status">
                  <div>
                    <strong>{assessment.recommendation}</strong> {assessment.reason}
                    {assessment.affects.length ? (
                      <div className="small">{translate("Touches: {list}.", { list: assessment.affects.join(", ") })}</div>
                    ) : null}
                  </div>
                </div>
              ) : null}
            </Section>
            <Section title={translate("This plan")}>
              <div className="plan-facts">
                <Fact label={translate("Version")} value={`v${plan.version}`} />
                <Fact label={translate("Written")} value={plan.modelAssisted ? translate("With a model's help") : translate("Locally, no model")} />
                <Fact label={translate("Fantasy")} value={plan.intent.coreFantasy} />
                {plan.concept ? <Fact label={translate("You play")} value={plan.concept.playerRole} /> : null}
              </div>
              <div>
                <button type="button" className="btn" disabled={passing !== null} onClick={() => void modelPass("plan")}>
                  {passing === "plan" ? <Spinner /> : <Icon as="sparkles" size={14} />}
                  <span>{translate("Improve with a model")}</span>
                </button>
              </div>
            </Section>
          </>
        ) : null}
      </div>
    </div>
  );
}

function Overview({ plan }: { plan: GamePlan }) {
  const fp = plan.firstPlayable;
  const v = plan.loopValidation;
  const c = plan.concept;
  const implication = firstImplication(plan);
  return (
    <>
      <Section title={translate("The first playable")}>
        <p>{fp.summary}</p>
        <ol>{fp.steps.map((s, i) => <li key={i}>{s}</li>)}</ol>
        {fp.definitionOfDone.length ? (
          <>
            <h4>{translate("Done when")}</h4>
            <ul>{fp.definitionOfDone.map((d, i) => <li key={i}>{d}</li>)}</ul>
          </>
        ) : null}
      </Section>
      {v ? (
        <Section title={translate("Does the loop hold up?")}>
          <p className="row gap-sm">
            <Badge tone={STRENGTH_TONE[v.strength]}>{v.strength}</Badge>
            <span>{v.summary}</span>
          </p>
          <ul className="plan-checks">
            {v.checks.map((k, i) => (
              <li key={i} className={k.present ? "present" : "missing"}>
                <Icon as={k.present ? "check" : "x"} size={14} />
                <span>{k.what} — {k.detail}</span>
              </li>
            ))}
          </ul>
        </Section>
      ) : null}
      {plan.onboarding.beats.length ? (
        <Section title={translate("The first few minutes")}>
          <ul className="plan-beats">
            {plan.onboarding.beats.map((b, i) => (
              <li key={i}>
                <strong>{b.window}</strong> {b.whatHappens} <span className="muted">{b.why}</span>
              </li>
            ))}
          </ul>
          {plan.onboarding.note ? <p className="muted small">{plan.onboarding.note}</p> : null}
        </Section>
      ) : null}
      {c && c.novelty.points.length ? (
        <Section title={translate("What is yours about this")}>
          <ul>{c.novelty.points.map((p, i) => <li key={i}>{p}</li>)}</ul>
          {implication ? <p className="muted">{implication}</p> : null}
        </Section>
      ) : null}
      {c && c.unknowns.length ? (
        <Section title={translate("Still open")}>
          <p className="muted">{translate("Quorvane did not guess at these. Everything stays editable.")}</p>
          <ul>{c.unknowns.map((u, i) => <li key={i}>{u}</li>)}</ul>
        </Section>
      ) : null}
    </>
  );
}

function Systems({ plan, open, onToggle }: { plan: GamePlan; open: string | null; onToggle: (kind: string) => void }) {
  const graph = plan.concept?.verbGraph;
  const edges = graph?.edges.slice(0, 6) ?? [];
  const unused = graph?.unusedOutputs ?? [];
  return (
    <>
      <Section title={translate("What has to be built")}>
        <p className="muted">{translate("Every system here is in the plan because something in your idea needs it. Ask any of them why.")}</p>
        <ul className="plan-systems">
          {plan.systems.systems.map((s) => {
            const opened = open === s.kind;
            const needs = needsFirst(plan, s);
            return (
              <li key={s.kind}>
                <div className="row gap-sm">
                  <strong>{s.label}</strong>
                  <Badge tone={PRIORITY_TONE[s.priority]}>{s.priority}</Badge>
                  <button type="button" className="btn btn-ghost btn-sm" aria-expanded={opened} onClick={() => onToggle(s.kind)}>
                    {opened ? translate("Hide") : translate("Why?")}
                  </button>
                </div>
                {opened ? (
                  <div className="plan-reason">
                    <p>{s.reason}</p>
                    {s.drivenBy.length ? <p className="muted small">{translate("Asked for by: {list}", { list: s.drivenBy.join(", ") })}</p> : null}
                    {needs.length ? <p className="muted small">{translate("Needs first: {list}", { list: needs.join(", ") })}</p> : null}
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      </Section>
      {edges.length || unused.length ? (
        <Section title={translate("How it fits together")}>
          <ul>{edges.map((e, i) => <li key={i}>{e.explanation}</li>)}</ul>
          {unused.length ? (
            <p className="muted">{translate("Nothing uses what the loop produces: {list}.", { list: unused.join(", ") })}</p>
          ) : null}
        </Section>
      ) : null}
    </>
  );
}

function Lane({ title, entries }: { title: string; entries: string[] }) {
  return (
    <div className="plan-lane">
      <h4>{title}</h4>
      {entries.length ? <ul>{entries.map((e, i) => <li key={i}>{e}</li>)}</ul> : <p className="muted small">{translate("Nothing yet")}</p>}
    </div>
  );
}

function Scope({ plan }: { plan: GamePlan }) {
  const lanes = scopeLanes(plan);
  const a = plan.scopeAssessment;
  return (
    <>
      <Section title={translate("Now, next, later")}>
        <div className="plan-lanes">
          <Lane title={translate("Now")} entries={lanes.now} />
          <Lane title={translate("Next")} entries={lanes.next} />
          <Lane title={translate("Later")} entries={lanes.later} />
        </div>
      </Section>
      {a ? (
        <Section title={translate("How big is this?")}>
          <p className="row gap-sm">
            <Badge tone={PRESSURE_TONE[a.pressure]}>{a.pressure}</Badge>
            <span>{a.summary}</span>
          </p>
          <ul>{a.drivers.map((d, i) => <li key={i}>{d.what} — {d.detail}</li>)}</ul>
          {a.cuts.length ? (
            <>
              <h4>{translate("What could wait")}</h4>
              <ul>{a.cuts.map((c, i) => <li key={i}>{c.what} — {c.whySafe}</li>)}</ul>
            </>
          ) : null}
        </Section>
      ) : null}
      <Section title={translate("Things to make, not build")}>
        {plan.content.note ? <p className="muted">{plan.content.note}</p> : null}
        <ul className="plan-content">
          {plan.content.lines.map((l, i) => (
            <li key={i} className="row gap-sm">
              <span className="mono">{rangeText(l.firstVersion)}</span>
              <span>{l.label.toLowerCase()}</span>
              <Badge tone={BURDEN_TONE[l.burden]}>{l.burden}</Badge>
              <span className="muted small">{l.because}</span>
            </li>
          ))}
        </ul>
      </Section>
      <Section title={translate("In the first version")}>
        <ul>{plan.mvp.included.map((e, i) => <li key={i}>{e}</li>)}</ul>
        {plan.mvp.rationale ? <p className="muted">{plan.mvp.rationale}</p> : null}
      </Section>
    </>
  );
}

function Work({ work }: { work: ProjectWorkPlan | null }) {
  if (!work) return <p className="muted">{translate("The work could not be derived from this plan.")}</p>;
  return (
    <>
      <Section title={translate("Who would be assembled")}>
        <p className="muted">{translate("An agent is only here because a task below needs it.")}</p>
        <ul className="plan-roles">
          {work.roles.map((r) => (
            <li key={r.role}>
              <strong>{r.label || r.role}</strong> <span>{r.reason}</span>{" "}
              <span className="muted small">
                {translate(r.taskIds.length === 1 ? "{n} task" : "{n} tasks", { n: r.taskIds.length })}
              </span>
            </li>
          ))}
        </ul>
      </Section>
      {work.milestones.map((m, i) => (
        <section key={i} className="card plan-section">
          <h3>{m.name}</h3>
          <p className="muted">{m.goal}</p>
          <ol className="plan-items">
            {milestoneItems(work, m.itemIds).map((item) => (
              <li key={item.id}>
                <div className="row gap-sm">
                  <strong>{item.title}</strong>
                  <Badge>{"agent" in item.executor ? item.executor.agent : translate("You ({what})", { what: item.executor.manual })}</Badge>
                </div>
                <div className="small">{item.purpose}</div>
                <div className="muted small">{translate("Done when: {text}", { text: item.definitionOfDone })}</div>
              </li>
            ))}
          </ol>
        </section>
      ))}
    </>
  );
}

function Advanced({ plan, onResolve }: { plan: GamePlan; onResolve: (id: string, status: SuggestionStatus) => void }) {
  const open = plan.suggestions.filter((s) => s.status === "open");
  const { responsibilities: owners, architecture: arch } = plan;
  return (
    <>
      <Section title={translate("Who owns what")}>
        <ul>
          {owners.entries.map((e, i) => (
            <li key={i}><strong>{e.owner}</strong> {e.responsibleFor}</li>
          ))}
        </ul>
        {owners.warnings.length ? (
          <ul className="plan-warnings">{owners.warnings.map((w, i) => <li key={i}>{w}</li>)}</ul>
        ) : null}
      </Section>
      <Section title={translate("Where the values go")}>
        <ul>
          {plan.dataFlows.map((f, i) => (
            <li key={i}>
              <strong>{f.name}</strong> <span>{f.steps.join(" → ")}</span>
              {f.trustBoundary ? <div className="muted small">{f.trustBoundary}</div> : null}
            </li>
          ))}
        </ul>
      </Section>
      <Section title={translate("Where things live")}>
        <ul>{arch.locations.map((l, i) => <li key={i}><span className="mono">{l.container}</span> {l.holds}</li>)}</ul>
      </Section>
      <Section title={translate("What the server must check")}>
        <ul>
          {arch.contracts.map((c, i) => (
            <li key={i}><strong>{c.request}</strong> {c.serverValidates.join("; ")}</li>
          ))}
        </ul>
      </Section>
      <Section title={translate("Roadmap")}>
        <ol className="plan-roadmap">
          {plan.roadmap.milestones.map((m, i) => (
            <li key={m.id || i} className={i === 0 ? "current" : ""} aria-current={i === 0 ? "step" : undefined}>
              <strong>{m.title}</strong> <span className="muted">{m.goal}</span>
            </li>
          ))}
        </ol>
      </Section>
      {open.length ? (
        <Section title={translate("Worth knowing")}>
          <ul className="plan-suggestions">
            {open.map((s) => (
              <li key={s.id}>
                <strong>{s.headline}</strong>
                <p className="small">{s.why}</p>
                <p className="small muted">{s.suggestion}</p>
                <div className="row gap-sm">
                  <button type="button" className="btn btn-sm" onClick={() => onResolve(s.id, "applied")}>{translate("Noted")}</button>
                  <button type="button" className="btn btn-sm btn-ghost" onClick={() => onResolve(s.id, "ignored")}>{translate("Not an issue")}</button>
                </div>
              </li>
            ))}
          </ul>
        </Section>
      ) : null}
    </>
  );
}
